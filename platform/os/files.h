// SPDX-License-Identifier: MIT
#pragma once
// The few file services an add-on that writes files needs: the folder of the program (the
// game's folder) and a file created only when no file (or link) stands at its name.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace brelmo::os {

// The folder of the process's executable; empty when the system does not say.
inline std::filesystem::path ProgramFolder() {
#if defined(_WIN32)
  std::wstring path(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (n == 0 || n >= path.size()) return {};
  path.resize(n);
  return std::filesystem::path(path).parent_path();
#else
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : exe.parent_path();
#endif
}

enum class NewFile : std::uint8_t { WRITTEN, EXISTS, FAILED };

// Creates `path` and writes `bytes` into it, failing with EXISTS when anything (a file, a folder,
// a link, even a dangling one) is there already: an existing name is never written through. A
// file left half-written is removed.
inline NewFile WriteNewFile(const std::filesystem::path& path, const void* bytes, std::size_t size) {
#if defined(_WIN32)
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? NewFile::EXISTS : NewFile::FAILED;
  }
  const auto* p = static_cast<const char*>(bytes);
  bool ok = true;
  while (ok && size > 0) {
    const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD written = 0;
    ok = WriteFile(file, p, chunk, &written, nullptr) != 0 && written == chunk;
    p += written;
    size -= written;
  }
  ok = CloseHandle(file) != 0 && ok;
  if (!ok) DeleteFileW(path.c_str());
  return ok ? NewFile::WRITTEN : NewFile::FAILED;
#else
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return errno == EEXIST ? NewFile::EXISTS : NewFile::FAILED;
  const auto* p = static_cast<const char*>(bytes);
  bool ok = true;
  while (ok && size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) {
      p += n;
      size -= static_cast<std::size_t>(n);
    }
  }
  ok = close(fd) == 0 && ok;
  if (!ok) unlink(path.c_str());
  return ok ? NewFile::WRITTEN : NewFile::FAILED;
#endif
}

}  // namespace brelmo::os
