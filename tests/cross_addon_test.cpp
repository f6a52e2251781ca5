// SPDX-License-Identifier: MIT
// The cross-add-on registry, driven by two loaded add-on modules that share one registry.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cwchar>
#include <cwctype>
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
  std::size_t (*handler_nodes)(bool declared_only) = nullptr;

  static Probe Load(const std::string& path) {
    Probe p;
    p.module = sim::LoadAddon(path).module;
    if (p.module == nullptr) return p;
    auto get = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(const_cast<void*>(sim::FindExport(p.module, name)));
    };
    get(p.attach, "ProbeAttach");
    get(p.detach, "ProbeDetach");
    get(p.set_handler, "ProbeSetHandler");
    get(p.withdraw_handler, "ProbeWithdrawHandler");
    get(p.callback, "ProbeCallbackAddress");
    get(p.instance_id, "ProbeInstanceId");
    get(p.owner_token, "ProbeOwnerToken");
    get(p.token, "ProbeToken");
    get(p.store_value, "ProbeStoreValue");
    get(p.handler_nodes, "ProbeHandlerNodes");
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
  constexpr reshade::api::guid PIPELINE_UTIL = {
      0xA92DFF63, 0xBB92, 0x4543, {0x80, 0xAA, 0x39, 0x48, 0xB0, 0x89, 0xF9, 0x64}};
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

// Tags of the layouts of other toolchains, and the keys made from them.
TEST(LayoutTag, TheTagNamesLibraryInterfacePointerSizeAndLayoutSumAndMakesKeysOfItsOwn) {
  using utils::cross_addon::ContainerAbi;
  using utils::cross_addon::StandardLibrary;
  struct Case {
    ContainerAbi abi;
    const wchar_t* tag;
  };
  const Case cases[] = {
      {{StandardLibrary::MSVC_STL, 0, 8, 0x12345678}, L""},  // the layout the stores were laid out for
      {{StandardLibrary::MSVC_STL, 2, 8, 0x12345678}, L"msvc2_64_12345678"},
      {{StandardLibrary::MSVC_STL, 0, 4, 0x12345678}, L"msvc0_32_12345678"},
      {{StandardLibrary::LIBSTDCXX, 1, 8, 0xDEADBEEF}, L"gnu1_64_DEADBEEF"},
      {{StandardLibrary::LIBSTDCXX, 3, 8, 0xDEADBEEF}, L"gnu3_64_DEADBEEF"},
      {{StandardLibrary::LIBCXX, 2, 8, 0xF}, L"llvm2_64_0000000F"},
      {{StandardLibrary::OTHER, 0, 8, 0xABCDEF01}, L"std0_64_ABCDEF01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.tag)));
    EXPECT_EQ(std::wstring(utils::cross_addon::MakeLayoutTag(c.abi).data()), std::wstring(c.tag));
  }

  // This build's tag: its library, 64-bit, eight hex digits of its layout sum.
  const std::wstring own = utils::cross_addon::LAYOUT_TAG.data();
  const ContainerAbi abi = utils::cross_addon::ThisContainerAbi();
  EXPECT_EQ(abi.pointer_size, sizeof(void*));
#if defined(__GLIBCXX__)
  EXPECT_EQ(abi.library, StandardLibrary::LIBSTDCXX);
  EXPECT_EQ(own.rfind(L"gnu", 0), 0u) << testing::PrintToString(own);
#endif
  EXPECT_EQ(own, std::wstring(utils::cross_addon::MakeLayoutTag(abi).data()));
  EXPECT_FALSE(own.empty()) << "this library's containers are not laid out as the stores were";
  for (const wchar_t c : own)
    EXPECT_TRUE(std::iswalnum(static_cast<std::wint_t>(c)) || c == L'_') << "only letters, digits and '_' in names";
  EXPECT_EQ(own.size(), own.find_last_of(L'_') + 9) << "eight hex digits at the end";

  // Private-data keys: the key itself for the reference layout, one key per tag otherwise, and
  // only the trailing bytes change.
  constexpr reshade::api::guid KEY = {0x69CC992C, 0x1DE8, 0x424C, {0x82, 0xA6, 0x72, 0x3F, 0x25, 0x16, 0x5A, 0x7B}};
  using utils::cross_addon::KeyForLayout;
  EXPECT_EQ(KeyForLayout(KEY, L""), KEY);
  EXPECT_EQ(KeyForLayout(KEY, nullptr), KEY);
  const reshade::api::guid ours = utils::cross_addon::KeyForThisLayout(KEY);
  const reshade::api::guid other = KeyForLayout(KEY, L"msvc2_64_0BADF00D");
  EXPECT_FALSE(ours == KEY);
  EXPECT_FALSE(other == KEY);
  EXPECT_FALSE(other == ours);
  EXPECT_EQ(KeyForLayout(KEY, own.c_str()), ours) << "the same tag makes the same key";
  EXPECT_EQ(ours.data1, KEY.data1);
  EXPECT_EQ(ours.data2, KEY.data2);
  EXPECT_EQ(ours.data3, KEY.data3);
}

// The registry's objects are found under the names with its tag, and only there.
TEST_F(CrossAddonRegistryTest, ARegistrysObjectsAreNamedWithItsLayoutTag) {
  constexpr reshade::api::guid PIPELINE_UTIL = {
      0xA92DFF63, 0xBB92, 0x4543, {0x80, 0xAA, 0x39, 0x48, 0xB0, 0x89, 0xF9, 0x64}};
  wchar_t name[utils::cross_addon::OBJECT_NAME_LENGTH];
  utils::cross_addon::PrintObjectName(name, L"Mapping", PIPELINE_UTIL, L"msvc2_64_0BADF00D");
  wchar_t expected[128];
  std::swprintf(expected, 128,
                L"Local\\Brelmo.CrossAddon.%lu.Mapping.A92DFF63BB92454380AA3948B089F964.msvc2_64_0BADF00D",
                static_cast<unsigned long>(os::GetCurrentProcessId()));
  EXPECT_EQ(std::wstring(name), std::wstring(expected));
  EXPECT_EQ(name[127], L'\0');

  struct Store {
    std::uint64_t value;
  };
  constexpr reshade::api::guid GUID = {0x5E1A7C30, 0x2B4D, 0x4E6F, {0x90, 0x81, 0x72, 0x63, 0x54, 0x45, 0x36, 0x27}};
  utils::cross_addon::CrossAddonRegistry<Store> ours{GUID};
  utils::cross_addon::CrossAddonRegistry<Store> other{GUID, L"msvc2_64_0BADF00D"};
  ASSERT_NE(ours.OpenRegistry(), nullptr);
  ASSERT_NE(other.OpenRegistry(), nullptr);
  EXPECT_NE(ours.header(), other.header());
  EXPECT_NE(ours.store(), other.store());
  // What each name's mapping holds: the header of the registry of that tag; the untagged name
  // (an add-on of the reference layout) has none.
  struct Look {
    const wchar_t* tag;
    const utils::cross_addon::CrossAddonHeader* header;
  };
  for (const Look look : {Look{utils::cross_addon::LAYOUT_TAG.data(), ours.header()},
                          Look{L"msvc2_64_0BADF00D", other.header()}, Look{L"", nullptr}}) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(look.tag)));
    utils::cross_addon::PrintObjectName(name, L"Mapping", GUID, look.tag);
    os::Handle mapping = os::CreatePagefileMapping(name, utils::cross_addon::MAPPING_SIZE);
    ASSERT_NE(mapping, nullptr);
    void* view = os::MapWholeView(mapping, utils::cross_addon::MAPPING_SIZE);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(*static_cast<utils::cross_addon::CrossAddonHeader**>(view), look.header);
    os::UnmapView(view);
    os::CloseNamedHandle(mapping);
  }
}

// Add-ons of two layouts in one process: each layout has its own store, owner and
// registrations; add-ons of one layout share as before.
TEST_F(CrossAddonRegistryTest, AddonsOfAnotherLayoutKeepTheirOwnStoreOwnerAndRegistrations) {
  Probe a = Probe::Load(ProbePath(""));
  Probe b = Probe::Load(ProbePath("b"));
  Probe other = Probe::Load(NativePath(BRELMO_OTHER_LAYOUT_PROBE_PATH));
  ASSERT_NE(a.module, nullptr);
  ASSERT_NE(b.module, nullptr);
  ASSERT_NE(other.module, nullptr);

  EXPECT_TRUE(a.attach());
  EXPECT_TRUE(other.attach());
  EXPECT_TRUE(b.attach());
  EXPECT_EQ(a.instance_id(), 1u);
  EXPECT_EQ(b.instance_id(), 2u) << "the same layout: one registry";
  EXPECT_EQ(other.instance_id(), 1u) << "another layout: a registry of its own";
  EXPECT_TRUE(a.IsOwner());
  EXPECT_FALSE(b.IsOwner());
  EXPECT_TRUE(other.IsOwner()) << "the owner of its own registry, though a came first";

  std::uint64_t* shared = a.store_value();
  std::uint64_t* own = other.store_value();
  ASSERT_NE(shared, nullptr);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(b.store_value(), shared);
  EXPECT_NE(own, shared);
  *shared = 7;
  *own = 9;
  EXPECT_EQ(*b.store_value(), 7u);
  EXPECT_EQ(*other.store_value(), 9u);

  // Every layout registers its owner's handler for what its add-ons need.
  auto registered = [](addon_event ev, std::vector<void*> expected) {
    std::vector<void*> got = Registered(ev);
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    return got == expected;
  };
  a.set_handler(52, true);
  b.set_handler(52, true);
  other.set_handler(54, false);
  b.set_handler(54, true);
  EXPECT_TRUE(registered(addon_event::draw, {a.callback()}));
  EXPECT_TRUE(registered(addon_event::dispatch, {})) << "the need of b is served only within its layout";
  other.set_handler(52, true);
  EXPECT_TRUE(registered(addon_event::draw, {a.callback(), other.callback()}));
  other.set_handler(54, true);
  EXPECT_TRUE(registered(addon_event::dispatch, {other.callback()}));

  // The owner of one layout leaves: the next of that layout takes over, the other is untouched.
  a.detach();
  EXPECT_TRUE(b.IsOwner());
  EXPECT_TRUE(other.IsOwner());
  EXPECT_TRUE(registered(addon_event::draw, {b.callback(), other.callback()}));
  EXPECT_TRUE(registered(addon_event::dispatch, {b.callback(), other.callback()}));
  EXPECT_EQ(*b.store_value(), 7u);
  other.detach();
  EXPECT_TRUE(registered(addon_event::draw, {b.callback()}));
  EXPECT_TRUE(registered(addon_event::dispatch, {b.callback()}));
  EXPECT_EQ(*b.store_value(), 7u);
  b.detach();
  EXPECT_TRUE(registered(addon_event::draw, {}));
  // The other layout's store kept its contents for a later attach.
  EXPECT_TRUE(other.attach());
  EXPECT_EQ(*other.store_value(), 9u);
  other.detach();
  sim::UnloadAddon(other.module);
  sim::UnloadAddon(b.module);
  sim::UnloadAddon(a.module);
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
  // The node comes back with its handler nodes but not the earlier attach's function pointers:
  // they were that image's, and an image at the same address may be another add-on (same token).
  const std::size_t nodes = a.handler_nodes(false);
  EXPECT_GE(nodes, 1u);
  EXPECT_EQ(a.handler_nodes(true), 0u);
  EXPECT_TRUE(Registered(addon_event::draw).empty());
  a.set_handler(52, true);
  EXPECT_EQ(a.handler_nodes(false), nodes) << "a handler node is filled again, not added";
  EXPECT_EQ(a.handler_nodes(true), 1u);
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
constexpr reshade::api::guid SWEEP_GUID = {
    0x6D2F0B94, 0x3C5E, 0x4A71, {0x8B, 0x9C, 0xAD, 0xBE, 0xCF, 0xD0, 0xE1, 0xF2}};

// A child process opens an object under its own id and holds it until the parent lets it end,
// by closing `hold_pipe` (the child exits without closing anything, as a crash would) or by a kill.
// Other tests sweep concurrently, so existence is checked only while the child lives.
pid_t ChildWithObject(int ready_pipe, const int hold[2]) {
  const pid_t child = fork();
  if (child != 0) return child;
  close(hold[1]);
  wchar_t name[128];
  std::swprintf(name, 128, L"Local\\Brelmo.CrossAddon.%lu.Mapping.SWEEPTEST", static_cast<unsigned long>(getpid()));
  os::Handle mapping = os::CreatePagefileMapping(name, 8);
  // And a registry's objects, named with the layout tag.
  struct Store {
    std::uint64_t value;
  };
  static utils::cross_addon::CrossAddonRegistry<Store> registry{SWEEP_GUID};
  const char ok =
      mapping != nullptr && os::MapWholeView(mapping, 8) != nullptr && registry.OpenRegistry() != nullptr ? 1 : 0;
  (void)!write(ready_pipe, &ok, 1);
  char byte = 0;
  (void)!read(hold[0], &byte, 1);  // returns when the parent closes its end
  _exit(0);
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

  // Across processes: a live process's objects stay, an ended one's are swept, whether it exited
  // or was killed.
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed" : "exited");
    int ready[2];
    int hold[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(hold), 0);
    const pid_t child = ChildWithObject(ready[1], hold);
    close(hold[0]);
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    close(ready[0]);
    close(ready[1]);
    ASSERT_EQ(ok, 1);
    wchar_t child_name[128];
    std::swprintf(child_name, 128, L"Local\\Brelmo.CrossAddon.%lu.Mapping.SWEEPTEST",
                  static_cast<unsigned long>(child));
    const std::string child_file = FileOf(child_name);
    // The registry's mapping under the child's id, with this module's tag (the child's too).
    std::swprintf(child_name, 128, L"Local\\Brelmo.CrossAddon.%lu.Mapping.6D2F0B943C5E4A718B9CADBECFD0E1F2.%ls",
                  static_cast<unsigned long>(child), utils::cross_addon::LAYOUT_TAG.data());
    const std::string registry_file = FileOf(child_name);
    ASSERT_TRUE(Exists(child_file));
    ASSERT_TRUE(Exists(registry_file)) << registry_file;
    os::RemoveStaleNamedObjects();
    EXPECT_TRUE(Exists(child_file)) << "a live process keeps its objects";
    EXPECT_TRUE(Exists(registry_file)) << "a live process keeps its objects";
    if (killed) kill(child, SIGKILL);
    close(hold[1]);
    waitpid(child, nullptr, 0);
    os::RemoveStaleNamedObjects();
    EXPECT_FALSE(Exists(child_file)) << "swept once its process ended";
    EXPECT_FALSE(Exists(registry_file)) << "swept once its process ended";
  }
}

// A process that ends normally leaves no named object behind, whether it only opened a registry,
// kept the add-on loaded to its end, or unloaded it first; no later sweep is needed.
TEST(NamedObjects, ANormalExitRemovesTheProcessesObjects) {
  struct Case {
    const char* name;
    bool load_addon;
    bool unload_addon;
  };
  constexpr Case CASES[] = {
      {"a registry opened", false, false},
      {"the add-on loaded to the end", true, false},
      {"the add-on loaded and unloaded", true, true},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    const pid_t child = fork();
    if (child == 0) {
      struct Store {
        std::uint64_t value;
      };
      static utils::cross_addon::CrossAddonRegistry<Store> registry{SWEEP_GUID};
      bool ok = registry.OpenRegistry() != nullptr;
      if (c.load_addon) {
        sim::LoadResult loaded = sim::LoadAddon(AddonPath());
        ok = ok && loaded.module != nullptr;
        if (c.unload_addon) sim::UnloadAddon(loaded.module);
      }
      std::exit(ok ? 0 : 3);  // a normal exit: the runtime's exit steps run
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string mark = std::string(os::detail::OBJECT_PREFIX) + std::to_string(child) + ".";
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
      const std::string file = entry.path().filename().string();
      if (file.rfind(mark, 0) == 0) left.push_back(file);
    }
    EXPECT_EQ(left, std::vector<std::string>{});
  }
}

}  // namespace brelmo::test::named_objects
#endif
