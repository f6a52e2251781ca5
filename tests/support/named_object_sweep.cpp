// SPDX-License-Identifier: MIT
// The suite's last step on Linux: removes the named objects that the suite's ended processes
// left (each process keeps its registries' mappings to its end), and fails when one is left.
// Objects of processes still running, this suite's or another's, stay.
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/os/os.h"

int main() {
  const std::size_t removed = brelmo::os::RemoveStaleNamedObjects();
  const std::string suffix = ".ns" + brelmo::os::detail::PidNamespace();
  std::size_t live = 0;
  std::size_t ended = 0;
  if (DIR* dir = opendir("/dev/shm")) {
    while (dirent* entry = readdir(dir)) {
      const std::string file = entry->d_name;
      const std::string prefix = brelmo::os::detail::OBJECT_PREFIX;
      if (file.rfind(prefix, 0) != 0 || file.size() <= suffix.size() ||
          file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0) {
        continue;
      }
      const unsigned long long pid = std::strtoull(file.c_str() + prefix.size(), nullptr, 10);
      const std::string proc = "/proc/" + std::to_string(pid);
      if (DIR* p = opendir(proc.c_str())) {
        closedir(p);
        ++live;
      } else {
        ++ended;
        std::printf("left behind: %s\n", file.c_str());
      }
    }
    closedir(dir);
  }
  std::printf("named objects: %zu of ended processes removed, %zu of running processes kept, %zu left behind\n",
              removed, live, ended);
  return ended == 0 ? 0 : 1;
}
