// SPDX-License-Identifier: MIT
// The cross-add-on registry, driven by two loaded add-on modules that share one registry.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cwchar>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "host/host.h"
#include "host/loader.h"
#include "platform/os/os.h"
#include "tests/support/test_support.h"
#include "utils/cross_addon/registry.h"

namespace brelmo::test {
namespace {

using reshade::addon_event;
using sim::Host;

// The exports of one loaded probe module.
struct Probe {
  os::ModuleHandle module = nullptr;
  bool (*attach)() = nullptr;
  void (*detach)() = nullptr;
  void (*set_handler)(std::uint32_t, bool) = nullptr;
  void (*withdraw_handler)(std::uint32_t) = nullptr;
  void* (*callback)() = nullptr;
  std::uint64_t (*instance_id)() = nullptr;
  const void* (*owner_token)() = nullptr;
  const void* (*token)() = nullptr;
  std::uint64_t* (*store_value)() = nullptr;

  static Probe Load(const std::string& path) {
    Probe p;
    p.module = sim::LoadAddon(path).module;
    if (p.module == nullptr) return p;
    auto get = [&](auto& fn, const char* name) { fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(const_cast<void*>(sim::FindExport(p.module, name))); };
    get(p.attach, "ProbeAttach");
    get(p.detach, "ProbeDetach");
    get(p.set_handler, "ProbeSetHandler");
    get(p.withdraw_handler, "ProbeWithdrawHandler");
    get(p.callback, "ProbeCallbackAddress");
    get(p.instance_id, "ProbeInstanceId");
    get(p.owner_token, "ProbeOwnerToken");
    get(p.token, "ProbeToken");
    get(p.store_value, "ProbeStoreValue");
    return p;
  }
  bool IsOwner() const { return owner_token() == token(); }
};

std::string ProbePath(const std::string& suffix) {
  std::string path = NativePath(BRELMO_PROBE_PATH);
  return suffix.empty() ? path : CopyModule(path, suffix);
}

std::vector<void*> Registered(addon_event ev) { return Host::Get().Callbacks(ev); }

class CrossAddonRegistryTest : public HostTest {};

// The shared maps' locks: writers exclude everyone, readers only writers, and every thread that
// had to wait is woken (a lost wake-up hangs the test).
TEST(SrwLock, WritersExcludeEveryoneAndNoWaiterIsLeftAsleep) {
  constexpr int THREADS = 4;
  constexpr int ROUNDS = 20000;
  constexpr int HOLD_EVERY = 1000;
  constexpr auto HOLD = std::chrono::microseconds(300);
  os::SrwLock lock;
  std::uint64_t first = 0;  // guarded: writers change both, readers must see them equal
  std::uint64_t second = 0;
  std::atomic<int> torn{0};
  std::atomic<int> readers_inside{0};
  std::atomic<int> writer_saw_reader{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < ROUNDS; ++i) {
        lock.lock();
        if (readers_inside.load() != 0) writer_saw_reader.fetch_add(1);
        ++first;
        if (i % HOLD_EVERY == 0) std::this_thread::sleep_for(HOLD);  // long enough to make others sleep
        ++second;
        lock.unlock();
      }
    });
    threads.emplace_back([&] {
      for (int i = 0; i < ROUNDS; ++i) {
        lock.lock_shared();
        readers_inside.fetch_add(1);
        if (first != second) torn.fetch_add(1);
        if (i % HOLD_EVERY == 0) std::this_thread::sleep_for(HOLD);
        readers_inside.fetch_sub(1);
        lock.unlock_shared();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(first, std::uint64_t{THREADS} * ROUNDS);
  EXPECT_EQ(second, first);
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(writer_saw_reader.load(), 0);
  EXPECT_TRUE(lock.try_lock()) << "free after the last unlock";
  EXPECT_FALSE(lock.try_lock_shared());
  lock.unlock();
  EXPECT_TRUE(lock.try_lock_shared());
  EXPECT_FALSE(lock.try_lock());
  lock.unlock_shared();
}

TEST_F(CrossAddonRegistryTest, ObjectNamesCarryProcessKindAndGuid) {
  constexpr reshade::api::guid PIPELINE_UTIL = {0xA92DFF63, 0xBB92, 0x4543, {0x80, 0xAA, 0x39, 0x48, 0xB0, 0x89, 0xF9, 0x64}};
  wchar_t name[utils::cross_addon::OBJECT_NAME_LENGTH];
  utils::cross_addon::PrintObjectName(name, L"Mapping", PIPELINE_UTIL);
  wchar_t expected[128];
  std::swprintf(expected, 128, L"Local\\Brelmo.CrossAddon.%lu.Mapping.A92DFF63BB92454380AA3948B089F964",
                static_cast<unsigned long>(os::GetCurrentProcessId()));
  EXPECT_EQ(std::wstring(name), std::wstring(expected));
  utils::cross_addon::PrintObjectName(name, L"Mutex", PIPELINE_UTIL);
  EXPECT_NE(std::wstring(name).find(L".Mutex.A92DFF63BB92454380AA3948B089F964"), std::wstring::npos);
  // The rest of the buffer stays zero.
  EXPECT_EQ(name[127], L'\0');
}

TEST_F(CrossAddonRegistryTest, FirstAddonCreatesStoreBecomesOwnerAndRegistersWantedHandlers) {
  Probe a = Probe::Load(ProbePath(""));
  ASSERT_NE(a.module, nullptr);
  EXPECT_TRUE(a.attach());
  EXPECT_FALSE(a.attach()) << "a second attach of an active instance is no new activation";
  EXPECT_EQ(a.instance_id(), 1u);
  EXPECT_TRUE(a.IsOwner());
  a.set_handler(52, true);
  a.set_handler(54, false);
  ASSERT_EQ(Registered(addon_event::draw).size(), 1u);
  EXPECT_EQ(Registered(addon_event::draw)[0], a.callback());
  EXPECT_TRUE(Registered(addon_event::dispatch).empty());
  // Updating the need takes the registration back.
  a.set_handler(52, false);
  EXPECT_TRUE(Registered(addon_event::draw).empty());
  a.set_handler(52, true);
  a.withdraw_handler(52);
  EXPECT_TRUE(Registered(addon_event::draw).empty());
  a.detach();
  sim::UnloadAddon(a.module);
}

TEST_F(CrossAddonRegistryTest, LaterAddonsNeedIsServedByTheOwnersHandler) {
  Probe a = Probe::Load(ProbePath(""));
  Probe b = Probe::Load(ProbePath("b"));
  ASSERT_NE(a.module, nullptr);
  ASSERT_NE(b.module, nullptr);
  a.attach();
  a.set_handler(54, false);
  b.attach();
  EXPECT_EQ(b.instance_id(), 2u);
  EXPECT_TRUE(a.IsOwner());
  EXPECT_FALSE(b.IsOwner());
  b.set_handler(54, true);
  ASSERT_EQ(Registered(addon_event::dispatch).size(), 1u);
  EXPECT_EQ(Registered(addon_event::dispatch)[0], a.callback()) << "only the owner's code is registered";
  // An event only the non-owner declares is registered by nobody.
  b.set_handler(53, true);
  EXPECT_TRUE(Registered(addon_event::draw_indexed).empty());
  b.detach();
  a.detach();
  sim::UnloadAddon(b.module);
  sim::UnloadAddon(a.module);
}

TEST_F(CrossAddonRegistryTest, OwnerUnloadHandsRegistrationsAndStoreToTheNext) {
  Probe a = Probe::Load(ProbePath(""));
  Probe b = Probe::Load(ProbePath("b"));
  ASSERT_NE(a.module, nullptr);
  ASSERT_NE(b.module, nullptr);
  a.attach();
  a.set_handler(52, true);
  b.attach();
  b.set_handler(52, true);
  *a.store_value() = 0xC0FFEE;
  ASSERT_EQ(Registered(addon_event::draw).size(), 1u);
  EXPECT_EQ(Registered(addon_event::draw)[0], a.callback());

  const void* a_token = a.token();
  a.detach();
  sim::UnloadAddon(a.module);
  EXPECT_TRUE(b.IsOwner());
  ASSERT_EQ(Registered(addon_event::draw).size(), 1u);
  EXPECT_EQ(Registered(addon_event::draw)[0], b.callback());
  EXPECT_EQ(*b.store_value(), 0xC0FFEEu);

  b.detach();
  EXPECT_TRUE(Registered(addon_event::draw).empty()) << "the last add-on leaves no registration";
  EXPECT_EQ(b.owner_token(), nullptr);
  sim::UnloadAddon(b.module);

  // A later add-on finds the store with its contents. Loaded where the first one was, it is that
  // instance again (id 1); anywhere else it is a new one with a larger id.
  Probe c = Probe::Load(ProbePath("c"));
  ASSERT_NE(c.module, nullptr);
  EXPECT_TRUE(c.attach());
  EXPECT_EQ(*c.store_value(), 0xC0FFEEu);
  if (c.token() == a_token) {
    EXPECT_EQ(c.instance_id(), 1u);
  } else {
    EXPECT_GT(c.instance_id(), 2u);
  }
  EXPECT_TRUE(c.IsOwner());
  c.detach();
  sim::UnloadAddon(c.module);
}

TEST_F(CrossAddonRegistryTest, ReattachOfTheSameModuleReusesItsInstance) {
  Probe a = Probe::Load(ProbePath(""));
  ASSERT_NE(a.module, nullptr);
  a.attach();
  a.set_handler(52, true);
  const std::uint64_t id = a.instance_id();
  a.detach();
  EXPECT_EQ(a.instance_id(), 0u) << "detach forgets the cached instance";
  EXPECT_TRUE(Registered(addon_event::draw).empty());
  a.detach();  // a second detach finds nothing to do
  EXPECT_TRUE(a.attach());
  EXPECT_EQ(a.instance_id(), id);
  // The handler node stayed, with wanted cleared by the release.
  EXPECT_TRUE(Registered(addon_event::draw).empty());
  a.set_handler(52, true);
  EXPECT_EQ(Registered(addon_event::draw).size(), 1u);
  a.detach();
  sim::UnloadAddon(a.module);
}

}  // namespace
}  // namespace brelmo::test

#if !defined(_WIN32)
namespace brelmo::test::named_objects {

std::string FileOf(const wchar_t* name) { return "/dev/shm" + os::detail::ObjectName(name); }
bool Exists(const std::string& file) { return std::filesystem::exists(file); }

// A child process opens an object under its own id and ends in the way given, then the parent
// sweeps: what an ended process left goes, what a live one holds stays.
pid_t ChildWithObject(bool stay_alive, int ready_pipe) {
  const pid_t child = fork();
  if (child != 0) return child;
  wchar_t name[128];
  std::swprintf(name, 128, L"Local\\Brelmo.CrossAddon.%lu.Mapping.SWEEPTEST", static_cast<unsigned long>(getpid()));
  os::Handle mapping = os::CreatePagefileMapping(name, 8);
  const char ok = mapping != nullptr && os::MapWholeView(mapping, 8) != nullptr ? 1 : 0;
  (void)!write(ready_pipe, &ok, 1);
  if (stay_alive) pause();  // killed by the parent
  _exit(0);                  // ends without closing anything, as a crash would
}

TEST(NamedObjects, AnObjectGoesWithItsLastUserAndAnEndedProcessesObjectsAreSwept) {
  // Within the process: the last handle or view to go removes the name; a view outlives its handle.
  wchar_t own[128];
  std::swprintf(own, 128, L"Local\\Brelmo.CrossAddon.%lu.Mapping.LIFETIMETEST", static_cast<unsigned long>(getpid()));
  os::Handle first = os::CreatePagefileMapping(own, 8);
  ASSERT_NE(first, nullptr);
  void* view = os::MapWholeView(first, 8);
  ASSERT_NE(view, nullptr);
  os::Handle second = os::CreatePagefileMapping(own, 8);
  ASSERT_NE(second, nullptr);
  const std::string file = FileOf(own);
  EXPECT_NE(file.find(".ns" + os::detail::PidNamespace()), std::string::npos) << "names carry the pid namespace";
  os::CloseNamedHandle(first);
  os::CloseNamedHandle(second);
  EXPECT_TRUE(Exists(file)) << "the view still uses it";
  *static_cast<std::uint64_t*>(view) = 42;  // still mapped
  os::UnmapView(view);
  EXPECT_FALSE(Exists(file)) << "the last user removed it";
  os::Handle mutex = os::CreateNamedMutex(own);
  ASSERT_NE(mutex, nullptr);
  os::CloseNamedHandle(mutex);
  EXPECT_FALSE(Exists(file));

  // Across processes: an ended process's object is swept, a live one's stays.
  struct Case {
    const char* name;
    bool alive;
  };
  for (const Case c : {Case{"ended", false}, Case{"alive", true}}) {
    SCOPED_TRACE(c.name);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = ChildWithObject(c.alive, ready[1]);
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    close(ready[0]);
    close(ready[1]);
    ASSERT_EQ(ok, 1);
    if (!c.alive) waitpid(child, nullptr, 0);
    wchar_t child_name[128];
    std::swprintf(child_name, 128, L"Local\\Brelmo.CrossAddon.%lu.Mapping.SWEEPTEST", static_cast<unsigned long>(child));
    const std::string child_file = FileOf(child_name);
    ASSERT_TRUE(Exists(child_file));
    os::RemoveStaleNamedObjects();
    EXPECT_EQ(Exists(child_file), c.alive);
    if (c.alive) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
      os::RemoveStaleNamedObjects();
      EXPECT_FALSE(Exists(child_file)) << "swept once its process ended";
    }
  }
}

}  // namespace brelmo::test::named_objects
#endif
