// SPDX-License-Identifier: MIT
#pragma once
// One shared store per utility per process, and one set of host event registrations for all the
// add-ons of the framework in it. A named 8-byte mapping holds the address of the header; the
// earliest still-attached add-on (the owner) has its handlers registered, for every event that
// any attached add-on needs.
// - Everything but OpenRegistry's creation step runs unlocked: only attach entries call it, and
//   the system loader runs entry points one at a time.
// - Header, nodes and store are never freed. A module gives back its view and mapping handle when
//   it unloads, except the module that made the header: its handle keeps the mapping, and with
//   it the way to the store, for the rest of the process (a later add-on finds the store even
//   when none was attached meanwhile), without a view or handle per load.
// - The objects' names end in this module's layout tag (layout_tag.h): add-ons whose containers
//   are laid out differently never open each other's registries. Each such group has its own
//   header, store and owner, and registers its own handlers.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <exception>
#include <new>

#include "utils/common/host.h"
#include "platform/os/os.h"
#include "platform/reshade/api.h"
#include "platform/reshade/events.h"
#include "utils/cross_addon/layout_tag.h"

namespace brelmo::utils::cross_addon {

using EventFn = void (*)(void* callback);

struct CrossAddonHandler {
  std::uint32_t event;
  std::uint32_t reserved;
  void* callback;
  EventFn register_fn;
  EventFn unregister_fn;
  CrossAddonHandler* next;
  std::uint8_t wanted;
  std::uint8_t registered;
  std::uint8_t reserved2[6];
};
static_assert(sizeof(CrossAddonHandler) == 48);
static_assert(offsetof(CrossAddonHandler, callback) == 8 && offsetof(CrossAddonHandler, register_fn) == 16 &&
              offsetof(CrossAddonHandler, unregister_fn) == 24 && offsetof(CrossAddonHandler, next) == 32 &&
              offsetof(CrossAddonHandler, wanted) == 40 && offsetof(CrossAddonHandler, registered) == 41);

struct CrossAddonInstance {
  const void* token;
  CrossAddonHandler* handlers;
  CrossAddonInstance* next;
  std::uint64_t id;
  std::uint32_t use_count;
  std::uint8_t active;
  std::uint8_t reserved[3];
};
static_assert(sizeof(CrossAddonInstance) == 40);
static_assert(offsetof(CrossAddonInstance, handlers) == 8 && offsetof(CrossAddonInstance, next) == 16 &&
              offsetof(CrossAddonInstance, id) == 24 && offsetof(CrossAddonInstance, use_count) == 32 &&
              offsetof(CrossAddonInstance, active) == 36);

struct CrossAddonHeader {
  void* store;
  CrossAddonInstance* instances;
  CrossAddonInstance* owner;
  std::uint64_t next_id;
};
static_assert(sizeof(CrossAddonHeader) == 32);
static_assert(offsetof(CrossAddonHeader, instances) == 8 && offsetof(CrossAddonHeader, owner) == 16 &&
              offsetof(CrossAddonHeader, next_id) == 24);

inline constexpr std::size_t OBJECT_NAME_LENGTH = 128;
inline constexpr std::uint32_t MAPPING_SIZE = 8;

namespace detail {
// Its address identifies this module in every registry.
inline const std::uint32_t module_token = 0;
}  // namespace detail

inline const void* ModuleToken() { return &detail::module_token; }

// "Local\Brelmo.CrossAddon.<pid>.<kind>.<GUID in hex>", then "." and the layout tag unless the
// tag is empty, into a zero-filled buffer.
inline void PrintObjectName(wchar_t (&name)[OBJECT_NAME_LENGTH], const wchar_t* kind, const reshade::api::guid& guid,
                            const wchar_t* layout_tag = L"") {
  for (wchar_t& c : name) c = 0;
  const bool tagged = layout_tag != nullptr && layout_tag[0] != 0;
  std::swprintf(name, OBJECT_NAME_LENGTH,
                L"Local\\Brelmo.CrossAddon.%lu.%ls.%08lX%04hX%04hX%02X%02X%02X%02X%02X%02X%02X%02X%ls%ls",
                static_cast<unsigned long>(os::GetCurrentProcessId()), kind, static_cast<unsigned long>(guid.data1),
                static_cast<unsigned short>(guid.data2), static_cast<unsigned short>(guid.data3),
                static_cast<unsigned>(guid.data4[0]), static_cast<unsigned>(guid.data4[1]),
                static_cast<unsigned>(guid.data4[2]), static_cast<unsigned>(guid.data4[3]),
                static_cast<unsigned>(guid.data4[4]), static_cast<unsigned>(guid.data4[5]),
                static_cast<unsigned>(guid.data4[6]), static_cast<unsigned>(guid.data4[7]), tagged ? L"." : L"",
                tagged ? layout_tag : L"");
}

// A handler's event is needed when any active instance wants that event number.
inline bool IsEventNeeded(const CrossAddonHeader* header, std::uint32_t event) {
  for (const CrossAddonInstance* i = header->instances; i != nullptr; i = i->next) {
    if (i->active == 0) continue;
    for (const CrossAddonHandler* h = i->handlers; h != nullptr; h = h->next) {
      if (h->event == event && h->wanted != 0) return true;
    }
  }
  return false;
}

inline void SyncRegistrations(CrossAddonHeader* header) {
  CrossAddonInstance* owner = header->owner;
  if (owner == nullptr || owner->active == 0) return;
  for (CrossAddonHandler* h = owner->handlers; h != nullptr; h = h->next) {
    if (IsEventNeeded(header, h->event)) {
      if (h->registered == 0 && h->register_fn != nullptr) {
        h->register_fn(h->callback);
        h->registered = 1;
      }
    } else if (h->registered != 0 && h->unregister_fn != nullptr) {
      h->unregister_fn(h->callback);
      h->registered = 0;
    }
  }
}

// The owner and the instances' active flags are written on the loader's thread and read by render
// threads (IsOwner): those accesses are atomic, on the shared layout's own fields.
inline void SetActive(CrossAddonInstance* instance, std::uint8_t active) {
  std::atomic_ref<std::uint8_t>(instance->active).store(active, std::memory_order_release);
}

// True while the instance of this module's `token` owns the registry; safe on any thread.
inline bool IsOwner(const CrossAddonHeader* header, const void* token) {
  if (header == nullptr) return false;
  auto& owner_field = const_cast<CrossAddonInstance*&>(header->owner);
  const CrossAddonInstance* owner = std::atomic_ref<CrossAddonInstance*>(owner_field).load(std::memory_order_acquire);
  if (owner == nullptr || owner->token != token) return false;
  auto& active = const_cast<std::uint8_t&>(owner->active);
  return std::atomic_ref<std::uint8_t>(active).load(std::memory_order_acquire) != 0;
}

inline void ElectOwner(CrossAddonHeader* header) {
  CrossAddonInstance* chosen = nullptr;
  for (CrossAddonInstance* i = header->instances; i != nullptr; i = i->next) {
    if (i->active != 0 && (chosen == nullptr || i->id < chosen->id)) chosen = i;
  }
  if (chosen == header->owner) return;
  if (CrossAddonInstance* current = header->owner) {
    for (CrossAddonHandler* h = current->handlers; h != nullptr; h = h->next) {
      if (h->registered != 0 && h->unregister_fn != nullptr) {
        h->unregister_fn(h->callback);
        h->registered = 0;
      }
    }
  }
  std::atomic_ref<CrossAddonInstance*>(header->owner).store(chosen, std::memory_order_release);
  SyncRegistrations(header);
}

// The module-local handle on one utility's registry; Store is the utility's shared store, whose
// size is part of the layout every add-on of the process agrees on. The layout tag is this
// module's; a test plays an add-on of another layout by giving one.
template <typename Store>
class CrossAddonRegistry {
 public:
  explicit constexpr CrossAddonRegistry(const reshade::api::guid& guid, const wchar_t* layout_tag = LAYOUT_TAG.data())
      : guid_(guid), layout_tag_(layout_tag) {}
  ~CrossAddonRegistry() {
    if (view_base_ != nullptr) os::UnmapView(view_base_);
    if (mapping_ != nullptr && !made_header_) os::CloseNamedHandle(mapping_);
  }
  CrossAddonRegistry(const CrossAddonRegistry&) = delete;
  CrossAddonRegistry& operator=(const CrossAddonRegistry&) = delete;

  const reshade::api::guid& guid() const { return guid_; }
  const wchar_t* layout_tag() const { return layout_tag_; }
  Store* store() const { return store_; }
  CrossAddonHeader* header() const { return header_; }
  CrossAddonInstance* instance() const { return instance_; }
  // Where this module keeps the header once the registry is open.
  constexpr CrossAddonHeader* const* header_slot() const { return &header_; }

  // The header, creating header and store if this is the first open in the process; null on
  // failure (a later call tries again).
  CrossAddonHeader* OpenRegistry() {
    if (header_ != nullptr) return header_;
    wchar_t mapping_name[OBJECT_NAME_LENGTH];
    wchar_t mutex_name[OBJECT_NAME_LENGTH];
    PrintObjectName(mapping_name, L"Mapping", guid_, layout_tag_);
    PrintObjectName(mutex_name, L"Mutex", guid_, layout_tag_);

    os::Handle mutex = os::CreateNamedMutex(mutex_name);
    if (mutex == nullptr) return nullptr;
    const std::uint32_t wait = os::WaitForMutex(mutex);
    if (wait != os::WAIT_ACQUIRED && wait != os::WAIT_WAS_ABANDONED) {
      os::CloseNamedHandle(mutex);
      return nullptr;
    }
    os::Handle mapping = os::CreatePagefileMapping(mapping_name, MAPPING_SIZE);
    void* view_base = nullptr;
    if (mapping != nullptr) {
      view_base = os::MapWholeView(mapping, MAPPING_SIZE);
      if (view_base == nullptr) {
        os::CloseNamedHandle(mapping);
        mapping = nullptr;
      }
    }
    auto* view = static_cast<CrossAddonHeader**>(view_base);
    bool made_header = false;
    if (view != nullptr && *view == nullptr) {
      CreateHeaderAndStore(view);
      made_header = *view != nullptr;
    }
    os::ReleaseNamedMutex(mutex);
    os::CloseNamedHandle(mutex);

    if (view == nullptr || *view == nullptr) {
      if (view_base != nullptr) os::UnmapView(view_base);
      if (mapping != nullptr) os::CloseNamedHandle(mapping);
      return nullptr;
    }
    made_header_ = made_header;
    view_ = view;
    view_base_ = view_base;
    mapping_ = mapping;
    header_ = *view;
    store_ = static_cast<Store*>(header_->store);
    return header_;
  }

  // True only when this call made the module's instance active.
  bool AttachInstance() {
    CrossAddonHeader* header = OpenRegistry();
    if (header == nullptr || header->store == nullptr) return false;
    CrossAddonInstance* instance = FindOrCreateInstance(header);
    if (instance == nullptr) return false;
    bool activated = false;
    if (instance->active == 0) {
      ++instance->use_count;
      SetActive(instance, 1);
      ElectOwner(header);
      activated = true;
    }
    SyncRegistrations(header);
    return activated;
  }

  void SetHandler(std::uint32_t event, void* callback, bool wanted, EventFn register_fn, EventFn unregister_fn) {
    AttachInstance();
    if (header_ == nullptr || instance_ == nullptr || instance_->active == 0) return;
    CrossAddonHandler* node = nullptr;
    for (CrossAddonHandler* h = instance_->handlers; h != nullptr; h = h->next) {
      if (h->event != event) continue;
      if (h->callback == callback) {
        node = h;
        break;
      }
      if (h->callback == nullptr && node == nullptr) node = h;  // left by an earlier attach
    }
    if (node == nullptr) {
      node = static_cast<CrossAddonHandler*>(os::HeapAlloc(sizeof(CrossAddonHandler), true));
      if (node == nullptr) return;
      node->event = event;
      node->next = instance_->handlers;
      instance_->handlers = node;
    }
    node->callback = callback;
    node->wanted = wanted ? 1 : 0;
    node->register_fn = register_fn;
    node->unregister_fn = unregister_fn;
    SyncRegistrations(header_);
  }

  // Declares `callback` for `ev`, registered through the host's per-event wrappers.
  template <reshade::addon_event ev>
  void SetHandler(typename reshade::addon_event_traits<ev>::decl callback, bool wanted) {
    SetHandler(static_cast<std::uint32_t>(ev), reinterpret_cast<void*>(callback), wanted, &host::RegisterEventFn<ev>,
               &host::UnregisterEventFn<ev>);
  }

  void WithdrawHandler(std::uint32_t event, void* callback) {
    if (header_ == nullptr || instance_ == nullptr) return;
    for (CrossAddonHandler* h = instance_->handlers; h != nullptr; h = h->next) {
      if (h->event == event && h->callback == callback) {
        h->wanted = 0;
        SyncRegistrations(header_);
        return;
      }
    }
  }

  template <reshade::addon_event ev>
  void WithdrawHandler(typename reshade::addon_event_traits<ev>::decl callback) {
    WithdrawHandler(static_cast<std::uint32_t>(ev), reinterpret_cast<void*>(callback));
  }

  void DetachInstance() {
    if (header_ == nullptr || instance_ == nullptr || header_->store == nullptr) return;
    CrossAddonInstance* instance = instance_;
    if (instance->use_count != 0 && --instance->use_count != 0) return;
    for (CrossAddonHandler* h = instance->handlers; h != nullptr; h = h->next) {
      if (h->registered != 0 && h->unregister_fn != nullptr) {
        h->unregister_fn(h->callback);
        h->registered = 0;
      }
    }
    for (CrossAddonHandler* h = instance->handlers; h != nullptr; h = h->next) h->wanted = 0;
    SetActive(instance, 0);
    ElectOwner(header_);
    SyncRegistrations(header_);
    instance_ = nullptr;
  }

 private:
  void CreateHeaderAndStore(CrossAddonHeader** view) {
    auto* header = static_cast<CrossAddonHeader*>(os::HeapAlloc(sizeof(CrossAddonHeader), true));
    if (header == nullptr) return;
    header->next_id = 1;
    *view = header;
    void* memory = os::HeapAlloc(sizeof(Store), true);
    if (memory != nullptr) {
      // A store that cannot be built leaves every add-on of the process without the utility;
      // there is no state to fall back to, so the process ends.
      ConstructStore(memory);
    }
    header->store = memory;
  }

  static void ConstructStore(void* memory) noexcept { new (memory) Store(); }

  CrossAddonInstance* FindOrCreateInstance(CrossAddonHeader* header) {
    const void* token = ModuleToken();
    if (instance_ != nullptr && instance_->token == token) return instance_;
    for (CrossAddonInstance* i = header->instances; i != nullptr; i = i->next) {
      if (i->token != token) continue;
      // An inactive node's handlers are all withdrawn, and their function pointers belong to the
      // image that declared them: another add-on may now stand at that address with this token.
      // The nodes stay (nothing of a registry is freed) and SetHandler fills them again.
      if (i->active == 0) {
        for (CrossAddonHandler* h = i->handlers; h != nullptr; h = h->next) {
          h->callback = nullptr;
          h->register_fn = nullptr;
          h->unregister_fn = nullptr;
        }
      }
      return instance_ = i;
    }
    auto* node = static_cast<CrossAddonInstance*>(os::HeapAlloc(sizeof(CrossAddonInstance), true));
    if (node == nullptr) return nullptr;
    node->token = token;
    // Readers on the game's threads walk the list when next_id moves: the node is in the list
    // before the id moves.
    const std::uint64_t id = std::atomic_ref<std::uint64_t>(header->next_id).load(std::memory_order_relaxed);
    node->id = id;
    node->next = header->instances;
    std::atomic_ref<CrossAddonInstance*>(header->instances).store(node, std::memory_order_release);
    std::atomic_ref<std::uint64_t>(header->next_id).store(id + 1, std::memory_order_release);
    return instance_ = node;
  }

  reshade::api::guid guid_;
  const wchar_t* layout_tag_;
  Store* store_ = nullptr;
  CrossAddonHeader* header_ = nullptr;
  CrossAddonHeader** view_ = nullptr;
  void* view_base_ = nullptr;
  os::Handle mapping_ = nullptr;
  bool made_header_ = false;
  CrossAddonInstance* instance_ = nullptr;
};

}  // namespace brelmo::utils::cross_addon
