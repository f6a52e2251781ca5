// SPDX-License-Identifier: MIT
#pragma once
// PipelineUtil's handlers and attach entry; included by pipeline.h only.
//
// Index of this file:
//   [SECTION] The store and this module's callbacks
//   [SECTION] Shaders of pipelines being created
//   [SECTION] The change count and the per-thread bound kinds
//   [SECTION] Record copies for binds
//   [SECTION] Callback lists
//   [SECTION] Stage index and retirement of records
//   [SECTION] Options and callback registration
//   [SECTION] Reading and modifying records
//   [SECTION] Pipeline events
//   [SECTION] Device destruction
//   [SECTION] Attach and detach
#include <algorithm>
#include <atomic>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "utils/common/host.h"
#include "platform/os/entry_reason.h"
#include "platform/reshade/events.h"
#include "utils/pipeline/pipeline.h"
#include "utils/common/hash_slot.h"
#include "utils/common/hot_table.h"
#include "utils/common/log.h"
#include "utils/common/per_thread.h"
#include "utils/cross_addon/change_count.h"
#include "utils/cross_addon/store_readers.h"
#include "utils/pipeline/subobject_clone.h"
#include "utils/pipeline/submitted_hashes.h"
#include "utils/common/crc32.h"

// Counts the record lookups of bind_pipeline; tests define it before including this header.
#ifndef BRELMO_PIPELINE_BIND_LOOKUP_HOOK
#define BRELMO_PIPELINE_BIND_LOOKUP_HOOK() ((void)0)
#endif

namespace brelmo::utils::pipeline {

namespace detail {

// -------------------------------------------------------------------------------------------------
// [SECTION] The store and this module's callbacks
// -------------------------------------------------------------------------------------------------
inline cross_addon::CrossAddonRegistry<PipelineStore> registry{REGISTRY_GUID};

struct ModuleOptions {
  bool compute_shader_hashes = false;
  bool retain_destroyed_clones = false;
  bool clone_subobjects = false;
};
inline ModuleOptions options;

// What this module put into the store; only their emptiness decides what this module needs.
inline std::vector<CreatePipelineCallback> create_mirror;
inline std::vector<BindPipelineCallback> bind_mirror;
inline std::vector<BindPipelineReplacer> replacer_mirror;
// This module's own bind listener and its form that takes the thread's block.
inline BindPipelineCallback own_bind_callback = nullptr;
inline BindPipelineInThread own_bind_in_thread = nullptr;

// -------------------------------------------------------------------------------------------------
// [SECTION] Shaders of pipelines being created
// -------------------------------------------------------------------------------------------------
// Bytes of the submitted code kept from each end: code that init_pipeline receives at the same
// address but with other ends is hashed anew.
inline constexpr std::size_t CODE_ENDS = 16;

struct PendingShader {
  std::uint32_t subobject_index;
  std::uint32_t crc32;  // of the code the game submitted
  const void* code;     // after the create callbacks ran
  std::size_t code_size;
  const void* submitted_code;  // before them
  std::size_t submitted_size;
  bool current_known;  // a callback published the hash of the code it swapped in
  std::uint32_t current_crc32;
  std::uint8_t first[CODE_ENDS];  // of the submitted code; fewer when it is shorter
  std::uint8_t last[CODE_ENDS];
};

inline void KeepEnds(PendingShader& shader, const void* code, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(code);
  const std::size_t n = size < CODE_ENDS ? size : CODE_ENDS;
  std::memcpy(shader.first, bytes, n);
  std::memcpy(shader.last, bytes + size - n, n);
}
inline bool SameEnds(const PendingShader& shader, const void* code, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(code);
  const std::size_t n = size < CODE_ENDS ? size : CODE_ENDS;
  return std::memcmp(shader.first, bytes, n) == 0 && std::memcmp(shader.last, bytes + size - n, n) == 0;
}

// Hashed shaders one creation can carry over to its init_pipeline; shaders beyond are recorded
// with the hash of the code init_pipeline receives.
inline constexpr std::size_t MAX_PENDING_SHADERS = 64;

// What create_pipeline learned, for the init_pipeline that follows on the same thread. Kept per
// thread without a thread-local of this size: the module's thread-locals are in the static TLS
// block on ELF systems, which has room for a few pointers only.
struct PendingCreation {
  reshade::api::device* device = nullptr;
  const reshade::api::pipeline_subobject* subobjects = nullptr;
  std::uint32_t count = 0;
  std::uint32_t shader_count = 0;
  PendingShader shaders[MAX_PENDING_SHADERS];
  bool present = false;
  bool reported_change = false;  // a create callback returned true
};
inline utils::PerThread<PendingCreation> pending_creations;

// -------------------------------------------------------------------------------------------------
// [SECTION] The change count and the per-thread bound kinds
// -------------------------------------------------------------------------------------------------
// Changes to records: presence, contents, destroyed mark, replacement decision. Every add-on's
// handlers and writers count them after making them (a store of its own, so that no existing
// store's layout changes); binds keep what they read of records while the count stays.
inline constexpr reshade::api::guid RECORD_CHANGE_GUID = {
    0x5AC2E79D, 0x1F48, 0x4B3E, {0x8D, 0x61, 0xC9, 0x2A, 0x7E, 0x05, 0xB4, 0xF3}};
inline cross_addon::ChangeCount record_changes{RECORD_CHANGE_GUID};

inline void CountRecordChange() { record_changes.Count(); }
// Counts a change when the handler that made it returns, however it returns.
struct RecordChangeCount {
  ~RecordChangeCount() { CountRecordChange(); }
};

// What a bind needs from a record, as this thread last read it under the record's lock: whether
// it is live, its kind and, for replacers, a copy of it.
struct alignas(64) BoundKind {  // 512 bytes: the entry's place is a shift of the slot
  std::uint64_t pipeline = 0;   // 0: a free entry
  bool found = false;
  bool has_copy = false;
  std::uint8_t kind = KIND_UNKNOWN;
  // Without the subobject clone, whose copies the record owns. Kept when the entry moves to
  // another pipeline: its containers' capacity serves the next copy.
  PipelineDetails copy;
};
inline constexpr std::size_t BOUND_KIND_ENTRIES = 64;  // a power of two (HashSlot)
struct BoundKindCache {
  std::uint64_t changes = ~std::uint64_t{0};  // the change count the entries were read under
  BoundKind entries[BOUND_KIND_ENTRIES];
};
inline utils::PerThread<BoundKindCache> bound_kinds;

// This thread's entry for `pipeline`: its copy of the lookup, dropped after any change to a
// record. Without the count (its store could not be opened) nothing is kept.
inline BoundKind& BoundKindEntry(utils::detail::ThreadBlock* block, std::uint64_t pipeline) {
  BoundKindCache& cache = bound_kinds.Get(block);
  std::uint64_t changes = ~std::uint64_t{0};
  const bool counted = record_changes.Read(&changes);
  if (changes != cache.changes || !counted) {
    for (BoundKind& entry : cache.entries) {
      entry.pipeline = 0;
      entry.has_copy = false;
    }
    cache.changes = changes;
  }
  return cache.entries[HashSlot<BOUND_KIND_ENTRIES>(pipeline)];
}

// -------------------------------------------------------------------------------------------------
// [SECTION] Hot records
// -------------------------------------------------------------------------------------------------
// What a steady bind of all stages needs from a record: whether it is live, its kind and this
// module's own replacer's answer (the pipeline to bind instead, or 0); and what the draws after
// it need once the replacement is decided (DrawDetails). A second section is the command-action
// layer's (the pipeline's matches).
inline constexpr std::uint32_t HOT_FOUND = 1;    // a live record
inline constexpr std::uint32_t HOT_DECIDED = 2;  // the replacer answered without asking a second pass
inline constexpr std::uint32_t HOT_DRAW = 4;     // words 1 to 4 hold the draw's details
inline constexpr std::size_t HOT_WORDS = 5;
static_assert(HOT_WORDS == UPPER_HOT_WORDS);
// 64 bytes a section, 32 MB of address space.
inline utils::HotTable<HOT_WORDS, std::size_t{1} << 17, 2> hot_records;

struct HotBind {
  std::uint32_t flags = 0;
  std::uint64_t words[HOT_WORDS] = {};  // the replacer's answer, then the draw's details
};

// The draw's details of a live record whose replacement is decided, into `hot`.
inline void KeepDrawDetails(const PipelineDetails& record, HotBind& hot) {
  const PipelineShaderDetails& details = record.shader_details;
  const ReplacementDecision decision = ReadReplacement(details);
  if (!decision.built || IsDestroyed(details) || details.reserved_flag) return;
  hot.flags |= HOT_DRAW;
  hot.words[1] = decision.pipeline.handle;
  hot.words[2] = decision.replaced_stages | (std::uint64_t{details.injection_push_stages} << 32);
  hot.words[3] = details.injection_layout.handle;
  hot.words[4] = static_cast<std::uint32_t>(details.injection_index) | (std::uint64_t{details.injection_offset} << 32);
}

// -------------------------------------------------------------------------------------------------
// [SECTION] Record copies for binds
// -------------------------------------------------------------------------------------------------
// Copies what replacers read into `to`, reusing its containers' storage (a steady state
// allocates nothing). Every field but the subobject clone: keep in step with the records.
inline void CopyForBinds(const PipelineDetails& from, PipelineDetails& to) {
  static_assert(sizeof(PipelineDetails) == 488 && sizeof(PipelineShaderDetails) == 264,
                "a field was added to the record: copy it here");
  to.pipeline = from.pipeline;
  to.device = from.device;
  to.layout = from.layout;
  to.kind = from.kind;
  to.shader_hashes = from.shader_hashes;
  to.replaced_at_create = from.replaced_at_create;
  to.serial = from.serial;
  std::copy(std::begin(from.shader_index_by_stage), std::end(from.shader_index_by_stage),
            std::begin(to.shader_index_by_stage));
  to.stage_index_built = from.stage_index_built;
  const PipelineShaderDetails& f = from.shader_details;
  PipelineShaderDetails& t = to.shader_details;
  t.pipeline = f.pipeline;
  t.device = f.device;
  t.layout = f.layout;
  t.subobject_clone.clear();
  t.shader_hashes_copy = f.shader_hashes_copy;
  t.replacement_pipeline.handle =
      std::atomic_ref<const std::uint64_t>(f.replacement_pipeline.handle).load(std::memory_order_relaxed);
  t.replaced_stages = std::atomic_ref<const std::uint32_t>(f.replaced_stages).load(std::memory_order_relaxed);
  t.built = std::atomic_ref<const bool>(f.built).load(std::memory_order_acquire);
  std::copy(std::begin(f.reserved_text), std::end(f.reserved_text), std::begin(t.reserved_text));
  t.destroyed = std::atomic_ref<const bool>(f.destroyed).load(std::memory_order_acquire);
  t.reserved_flag = f.reserved_flag;
  t.injection_layout = f.injection_layout;
  t.injection_layout_alt = f.injection_layout_alt;
  t.injection_index = f.injection_index;
  t.cbv_index = f.cbv_index;
  t.injection_offset = f.injection_offset;
  t.injection_push_stages = f.injection_push_stages;
  t.injection_descriptor_tables = f.injection_descriptor_tables;
  *t.view_binding_locations = *f.view_binding_locations;
  t.destroy_count = f.destroy_count;
}

// -------------------------------------------------------------------------------------------------
// [SECTION] Callback lists
// -------------------------------------------------------------------------------------------------
inline bool IsAttached() { return registry.instance() != nullptr && registry.instance()->active != 0; }

template <typename Fn>
void AddOnce(SharedVector<Fn>& list, Fn fn) {
  if (std::find(list.begin(), list.end(), fn) != list.end()) return;
  const cross_addon::StoreChange change;  // handlers walk the list on the game's threads
  list.push_back(fn);
}
template <typename Fn>
void RemoveAll(SharedVector<Fn>& list, Fn fn) {
  if (std::find(list.begin(), list.end(), fn) == list.end()) return;
  const cross_addon::StoreChange change;
  list.erase(std::remove(list.begin(), list.end(), fn), list.end());
}
template <typename Fn>
void MirrorAddOnce(std::vector<Fn>& list, Fn fn) {
  if (std::find(list.begin(), list.end(), fn) == list.end()) list.push_back(fn);
}
template <typename Fn>
void MirrorRemoveAll(std::vector<Fn>& list, Fn fn) {
  list.erase(std::remove(list.begin(), list.end(), fn), list.end());
}

inline bool WantsCreate() { return !create_mirror.empty(); }
inline bool WantsBind() { return !bind_mirror.empty() || !replacer_mirror.empty(); }

// A module that has detached declares nothing: declaring would attach it again.
inline void DeclareCreate() {
  if (IsAttached()) registry.SetHandler<reshade::addon_event::create_pipeline>(&OnCreatePipeline, WantsCreate());
}
inline void DeclareBind() {
  if (IsAttached()) registry.SetHandler<reshade::addon_event::bind_pipeline>(&OnBindPipeline, WantsBind());
}

// -------------------------------------------------------------------------------------------------
// [SECTION] Stage index and retirement of records
// -------------------------------------------------------------------------------------------------
inline const reshade::api::shader_desc* ShaderOf(const reshade::api::pipeline_subobject& sub) {
  if (HashedShaderStage(sub.type) == 0 || sub.data == nullptr) return nullptr;
  const auto* desc = static_cast<const reshade::api::shader_desc*>(sub.data);
  return desc->code != nullptr && desc->code_size != 0 ? desc : nullptr;
}

inline void BuildStageIndex(PipelineDetails& record) {
  for (auto& slot : record.shader_index_by_stage) slot.reset();
  for (std::size_t i = 0; i < record.shader_hashes.size(); ++i) {
    const int slot = StageSlot(record.shader_hashes[i].stage);
    if (slot >= 0) record.shader_index_by_stage[slot] = i;  // a later shader of the stage wins
  }
  record.stage_index_built = true;
}

inline void ClearShaderData(PipelineDetails& record) {
  record.shader_hashes.clear();
  for (auto& slot : record.shader_index_by_stage) slot.reset();
  record.stage_index_built = false;
  record.replaced_at_create.clear();
}

// What destroy callbacks receive. Marks the record destroyed; the replacement pipeline handle
// moves from the record to the copy, so that exactly one destroy callback round sees it.
inline PipelineDetails RetireRecord(PipelineDetails& record) {
  PipelineDetails copy;
  copy.pipeline = record.pipeline;
  copy.device = record.device;
  copy.layout = record.layout;
  copy.kind = record.kind;
  // Moved, not copied: a copy can fail for want of memory once the record is half retired, and
  // the record's shader data is cleared after the callbacks anyway.
  copy.shader_hashes = std::move(record.shader_hashes);
  copy.replaced_at_create = std::move(record.replaced_at_create);
  copy.serial = record.serial;
  std::copy(std::begin(record.shader_index_by_stage), std::end(record.shader_index_by_stage),
            std::begin(copy.shader_index_by_stage));
  copy.stage_index_built = record.stage_index_built;
  ClearShaderData(record);
  copy.shader_details.replacement_pipeline = record.shader_details.replacement_pipeline;
  // Draws read these without the lock, through the match lists.
  std::atomic_ref<std::uint64_t>(record.shader_details.replacement_pipeline.handle).store(0, std::memory_order_relaxed);
  std::atomic_ref<bool>(record.shader_details.destroyed).store(true, std::memory_order_release);
  ++record.shader_details.destroy_count;
  return copy;
}

inline void CallDestroyCallbacks(PipelineStore* store, const PipelineDetails& copy) {
  for (DestroyPipelineCallback callback : store->destroy_pipeline_callbacks) callback(&copy);
}

inline void CallChangedCallbacks(PipelineStore* store) {
  for (PipelinesChangedCallback callback : store->pipelines_changed_callbacks) callback();
}

inline void SetStoreFlag(bool PipelineStore::*flag) {
  if (PipelineStore* store = registry.store()) store->*flag = true;
}

}  // namespace detail

// -------------------------------------------------------------------------------------------------
// [SECTION] Options and callback registration
// -------------------------------------------------------------------------------------------------
inline PipelineStore* GetStore() { return detail::registry.store(); }

inline void EnableComputeShaderHashes() {
  detail::options.compute_shader_hashes = true;
  detail::SetStoreFlag(&PipelineStore::compute_shader_hashes);
}
inline void EnableRetainDestroyedClones() {
  detail::options.retain_destroyed_clones = true;
  detail::SetStoreFlag(&PipelineStore::retain_destroyed_clones);
}
inline void EnableCloneSubobjects() {
  detail::options.clone_subobjects = true;
  detail::SetStoreFlag(&PipelineStore::clone_subobjects);
}

inline void AddCreatePipelineCallback(CreatePipelineCallback callback, bool enable) {
  PipelineStore* store = GetStore();
  if (enable) {
    if (store != nullptr) detail::AddOnce(store->create_pipeline_callbacks, callback);
    detail::MirrorAddOnce(detail::create_mirror, callback);
  } else {
    if (store != nullptr) detail::RemoveAll(store->create_pipeline_callbacks, callback);
    detail::MirrorRemoveAll(detail::create_mirror, callback);
  }
  detail::DeclareCreate();
}

inline void AddBindPipelineCallback(BindPipelineCallback callback, bool enable) {
  PipelineStore* store = GetStore();
  if (enable) {
    if (store != nullptr) detail::AddOnce(store->bind_pipeline_callbacks, callback);
    detail::MirrorAddOnce(detail::bind_mirror, callback);
  } else {
    if (store != nullptr) detail::RemoveAll(store->bind_pipeline_callbacks, callback);
    detail::MirrorRemoveAll(detail::bind_mirror, callback);
  }
  detail::DeclareBind();
}

inline void SetOwnBindListener(BindPipelineCallback callback, BindPipelineInThread in_thread) {
  detail::own_bind_in_thread = in_thread;
  detail::own_bind_callback = callback;
}

inline void AddBindPipelineReplacer(BindPipelineReplacer replacer, bool enable) {
  PipelineStore* store = GetStore();
  if (enable) {
    if (store != nullptr) detail::AddOnce(store->bind_pipeline_replacers, replacer);
    detail::MirrorAddOnce(detail::replacer_mirror, replacer);
  } else {
    if (store != nullptr) detail::RemoveAll(store->bind_pipeline_replacers, replacer);
    detail::MirrorRemoveAll(detail::replacer_mirror, replacer);
  }
  detail::DeclareBind();
}

inline void AddInitPipelineCallback(InitPipelineCallback callback, bool enable) {
  if (PipelineStore* store = GetStore()) {
    enable ? detail::AddOnce(store->init_pipeline_callbacks, callback)
           : detail::RemoveAll(store->init_pipeline_callbacks, callback);
  }
}
inline void AddDestroyPipelineCallback(DestroyPipelineCallback callback, bool enable) {
  if (PipelineStore* store = GetStore()) {
    enable ? detail::AddOnce(store->destroy_pipeline_callbacks, callback)
           : detail::RemoveAll(store->destroy_pipeline_callbacks, callback);
  }
}
inline void AddPipelinesChangedCallback(PipelinesChangedCallback callback, bool enable) {
  if (PipelineStore* store = GetStore()) {
    enable ? detail::AddOnce(store->pipelines_changed_callbacks, callback)
           : detail::RemoveAll(store->pipelines_changed_callbacks, callback);
  }
}

// -------------------------------------------------------------------------------------------------
// [SECTION] Reading and modifying records
// -------------------------------------------------------------------------------------------------
template <typename Reader>
bool ReadPipeline(std::uint64_t pipeline, Reader&& reader) {
  PipelineStore* store = GetStore();
  if (store == nullptr) return false;
  bool live = false;
  store->pipelines->if_contains(pipeline, [&](const PipelineMap::value_type& kv) {
    if (kv.second.shader_details.destroyed) return;
    live = true;
    reader(kv.second);
  });
  return live;
}

template <typename Modifier>
bool ModifyPipeline(std::uint64_t pipeline, Modifier&& modifier) {
  PipelineStore* store = GetStore();
  if (store == nullptr) return false;
  const detail::RecordChangeCount count_change;
  return store->pipelines->modify_if(pipeline, [&](PipelineMap::value_type& kv) { modifier(kv.second); });
}

inline void CountRecordChange() { detail::CountRecordChange(); }

[[gnu::always_inline]] inline bool ReadDrawDetails(std::uint64_t pipeline, DrawDetails& out) {
  std::uint64_t changes = 0;
  std::uint32_t flags = 0;
  std::uint64_t words[detail::HOT_WORDS];  // filled by a read that answers
  if (!detail::record_changes.Read(&changes) || !detail::hot_records.Read(pipeline, changes, flags, words) ||
      (flags & detail::HOT_DRAW) == 0) {
    return false;
  }
  out.replacement.handle = words[1];
  out.replaced_stages = static_cast<std::uint32_t>(words[2]);
  out.injection_push_stages = static_cast<std::uint32_t>(words[2] >> 32);
  out.injection_layout.handle = words[3];
  out.injection_index = static_cast<std::int32_t>(static_cast<std::uint32_t>(words[4]));
  out.injection_offset = static_cast<std::uint32_t>(words[4] >> 32);
  return true;
}

[[gnu::always_inline]] inline bool ReadUpperHot(std::uint64_t pipeline, std::uint64_t changes, std::uint32_t& flags,
                                                std::uint64_t (&words)[UPPER_HOT_WORDS]) {
  return detail::hot_records.Read<1>(pipeline, changes, flags, words);
}
inline void WriteUpperHot(std::uint64_t pipeline, std::uint64_t changes, std::uint32_t flags,
                          const std::uint64_t (&words)[UPPER_HOT_WORDS]) {
  detail::hot_records.Write<1>(pipeline, changes, flags, words);
}

// -------------------------------------------------------------------------------------------------
// [SECTION] Pipeline events
// -------------------------------------------------------------------------------------------------
inline bool OnCreatePipeline(reshade::api::device* device, reshade::api::pipeline_layout layout,
                             std::uint32_t subobject_count, const reshade::api::pipeline_subobject* subobjects) {
  const cross_addon::StoreReadSection reading;  // the callback lists
  // What an earlier creation of this thread left is never taken for this one.
  if (detail::PendingCreation* earlier = detail::pending_creations.Find()) earlier->present = false;
  PipelineStore* store = GetStore();
  if (store == nullptr) return false;
  bool changed = false;
  detail::PendingCreation* made = nullptr;
  try {
    // A thread new to the add-on makes its per-thread data here, where a failure is caught.
    detail::PendingCreation& pending = detail::pending_creations.Get();
    made = &pending;
    pending.present = false;
    pending.shader_count = 0;
    const bool hashing = store->compute_shader_hashes && subobjects != nullptr;
    // Every create callback of every add-on finds these hashes instead of hashing the code again.
    SubmittedHashesPublication published(device, subobjects, subobject_count);
    if (hashing) {
      pending.device = device;
      pending.subobjects = subobjects;
      pending.count = subobject_count;
      for (std::uint32_t i = 0; i < subobject_count && pending.shader_count < detail::MAX_PENDING_SHADERS; ++i) {
        const auto* desc = detail::ShaderOf(subobjects[i]);
        if (desc == nullptr) continue;
        detail::PendingShader& shader = pending.shaders[pending.shader_count++];
        shader.subobject_index = i;
        shader.crc32 = utils::ComputeCrc32(desc->code, desc->code_size);
        shader.submitted_code = desc->code;
        shader.submitted_size = desc->code_size;
        detail::KeepEnds(shader, desc->code, desc->code_size);
        published.Add(i, desc->code, desc->code_size, shader.crc32);
      }
    }
    for (CreatePipelineCallback callback : store->create_pipeline_callbacks) {
      changed |= callback(device, layout, subobject_count, subobjects);
    }
    if (hashing) {
      // Kept whether or not a callback changed anything: init_pipeline then hashes only code
      // that was swapped.
      std::uint32_t kept = 0;
      for (std::uint32_t k = 0; k < pending.shader_count; ++k) {
        detail::PendingShader shader = pending.shaders[k];
        const auto* desc = detail::ShaderOf(subobjects[shader.subobject_index]);
        if (desc == nullptr) continue;
        shader.code = desc->code;
        shader.code_size = desc->code_size;
        shader.current_known = (shader.code != shader.submitted_code || shader.code_size != shader.submitted_size) &&
                               FindSubmittedHash(device, subobjects, subobject_count, shader.subobject_index,
                                                 shader.code, shader.code_size, &shader.current_crc32);
        pending.shaders[kept++] = shader;
      }
      pending.shader_count = kept;
      pending.reported_change = changed;
      pending.present = true;
    }
  } catch (...) {
    if (made != nullptr) made->present = false;
    log::OutOfMemory("utils::pipeline::OnCreatePipeline");
  }
  return changed;
}

inline void OnInitPipeline(reshade::api::device* device, reshade::api::pipeline_layout layout,
                           std::uint32_t subobject_count, const reshade::api::pipeline_subobject* subobjects,
                           reshade::api::pipeline pipeline) {
  const cross_addon::StoreReadSection reading;  // the callback lists
  // Read in place (it is 5 KB), and only before the init callbacks run: one of them may create a
  // pipeline on this thread, which makes this thread's pending creation anew.
  // A thread without pending data has nothing pending: nothing is made here.
  detail::PendingCreation* mine = detail::pending_creations.Find();
  const bool pending_present = mine != nullptr && mine->present;
  if (mine != nullptr) mine->present = false;
  static const detail::PendingCreation NONE{};
  const detail::PendingCreation& pending = mine != nullptr ? *mine : NONE;
  PipelineStore* store = GetStore();
  if (store == nullptr) return;
  const detail::RecordChangeCount count_change;
  try {
    PipelineDetails details;
    details.pipeline = pipeline;
    details.device = device;
    details.layout = layout;
    details.kind = PipelineKindOf(subobject_count, subobjects);
    details.serial = std::atomic_ref<std::uint64_t>(store->pipeline_serial).fetch_add(1) + 1;

    if (store->compute_shader_hashes && subobjects != nullptr) {
      const bool same_creation = pending_present && pending.device == device && pending.subobjects == subobjects &&
                                 pending.count == subobject_count;
      for (std::uint32_t i = 0; i < subobject_count; ++i) {
        const auto* desc = detail::ShaderOf(subobjects[i]);
        if (desc == nullptr) continue;
        const detail::PendingShader* found = nullptr;
        if (same_creation) {
          for (std::uint32_t k = 0; k < pending.shader_count; ++k) {
            const detail::PendingShader& shader = pending.shaders[k];
            if (shader.subobject_index == i && shader.code == desc->code && shader.code_size == desc->code_size) {
              found = &shader;
              break;
            }
          }
        }
        const bool swapped =
            found != nullptr && (found->submitted_code != desc->code || found->submitted_size != desc->code_size);
        std::uint32_t recorded = 0;
        if (found != nullptr && !swapped && detail::SameEnds(*found, desc->code, desc->code_size)) {
          recorded = found->crc32;  // the code the game submitted, hashed at create
        } else {
          // Swapped code, or other bytes at the submitted address: not what create hashed. Only
          // a swap that its callback reported keeps the game's hash.
          const std::uint32_t received =
              swapped && found->current_known ? found->current_crc32 : utils::ComputeCrc32(desc->code, desc->code_size);
          recorded = swapped && pending.reported_change ? found->crc32 : received;
          if (recorded != received) details.replaced_at_create.push_back(i);
        }
        details.shader_hashes.push_back({i, recorded, HashedShaderStage(subobjects[i].type)});
      }
    }

    // A live record of a handle initialised again is retired first, outside the lock, so that
    // destroy callbacks see the old pipeline before init callbacks see the new one.
    std::optional<PipelineDetails> retired;
    store->pipelines->modify_if(pipeline.handle, [&](PipelineMap::value_type& kv) {
      if (!kv.second.shader_details.destroyed) retired.emplace(detail::RetireRecord(kv.second));
    });
    if (retired) detail::CallDestroyCallbacks(store, *retired);

    PipelineMap& map = *store->pipelines;
    map.with_submap_m(map.subidx(map.hash(pipeline.handle)), [&](PipelineMap::EmbeddedSet& set) {
      PipelineDetails* record = nullptr;
      auto it = set.find(pipeline.handle);
      if (it == set.end()) {
        record = &set.emplace(std::piecewise_construct, std::forward_as_tuple(pipeline.handle),
                              std::forward_as_tuple(std::move(details)))
                      .first->second;
      } else {
        FreeSubobjectClone(it->second.shader_details.subobject_clone);
        it->second = std::move(details);
        record = &it->second;
      }
      for (InitPipelineCallback callback : store->init_pipeline_callbacks) {
        callback(record, subobject_count, subobjects);
      }
      detail::BuildStageIndex(*record);
    });

    if (retired) detail::CallChangedCallbacks(store);
  } catch (...) {
    log::OutOfMemory("utils::pipeline::OnInitPipeline");
  }
}

namespace detail {

// What the replacers answered: the last one's pipeline, and whether one asked for the second pass.
struct ReplacerAnswers {
  std::optional<reshade::api::pipeline> result;
  bool second_pass = false;
};

// One replacer or listener of the lists: called directly when it is the module's own one that
// `Own` names (so that it can be inlined), else through its pointer.
template <typename Own>
[[gnu::always_inline]] inline std::optional<reshade::api::pipeline> CallReplacer(
    BindPipelineReplacer replacer, reshade::api::command_list* cmd_list, reshade::api::pipeline_stage stages,
    reshade::api::pipeline pipeline, std::uint8_t kind, const PipelineDetails* record) {
  if constexpr (Own::NAMES_REPLACER) {
    if (replacer == Own::replacer) return Own::Replace(cmd_list, stages, pipeline, kind, record);
  }
  return replacer(cmd_list, stages, pipeline, kind, record);
}
template <typename Own>
[[gnu::always_inline]] inline void CallListener(BindPipelineCallback callback, reshade::api::command_list* cmd_list,
                                                reshade::api::pipeline_stage stages, reshade::api::pipeline pipeline,
                                                std::uint8_t kind, utils::detail::ThreadBlock* block) {
  if constexpr (Own::NAMES_LISTENER) {
    if (callback == Own::listener) return Own::Listen(cmd_list, stages, pipeline, kind, block);
  }
  if (callback == own_bind_callback) return own_bind_in_thread(cmd_list, stages, pipeline, kind, block);
  callback(cmd_list, stages, pipeline, kind);
}

template <typename Own>
[[gnu::always_inline]] inline void CallReplacers(const SharedVector<BindPipelineReplacer>& replacers,
                                                 reshade::api::command_list* cmd_list,
                                                 reshade::api::pipeline_stage stages, reshade::api::pipeline pipeline,
                                                 std::uint8_t kind, const PipelineDetails& record,
                                                 ReplacerAnswers& answers) {
  for (BindPipelineReplacer replacer : replacers) {
    answers.result = CallReplacer<Own>(replacer, cmd_list, stages, pipeline, kind, &record);
    if (!answers.result.has_value()) answers.second_pass = true;
  }
}

// The bind callbacks, then the replacers' second pass when one asked for it, and the bind of
// their answer.
template <typename Own>
[[gnu::always_inline]] inline void FinishBind(PipelineStore* store, utils::detail::ThreadBlock* block,
                                              reshade::api::command_list* cmd_list, reshade::api::pipeline_stage stages,
                                              reshade::api::pipeline pipeline, std::uint8_t kind, bool found,
                                              ReplacerAnswers& answers) {
  for (BindPipelineCallback callback : store->bind_pipeline_callbacks) {
    CallListener<Own>(callback, cmd_list, stages, pipeline, kind, block);
  }
  if (found && answers.second_pass) {
    for (BindPipelineReplacer replacer : store->bind_pipeline_replacers) {
      answers.result = CallReplacer<Own>(replacer, cmd_list, stages, pipeline, kind, nullptr);
    }
  }
  if (answers.result.has_value() && answers.result->handle != 0) cmd_list->bind_pipeline(stages, *answers.result);
}

// True when the lists hold this module's own listener and replacer only (or no replacer): binds
// of all stages then need only the hot record.
template <typename Own>
[[gnu::always_inline]] inline bool ListsOwnOnly(const PipelineStore* store, bool& own_replacer) {
  if constexpr (Own::NAMES_REPLACER && Own::NAMES_LISTENER) {
    const auto& replacers = store->bind_pipeline_replacers;
    const auto& listeners = store->bind_pipeline_callbacks;
    own_replacer = replacers.size() == 1 && replacers[0] == Own::replacer;
    return (own_replacer || replacers.empty()) && listeners.size() == 1 && listeners[0] == Own::listener;
  } else {
    return false;
  }
}

// A bind of all stages from the hot record, when it is valid and needs no second pass: the same
// calls as FinishBind, without the loops. Reads only, writes nothing shared.
template <typename Own>
[[gnu::always_inline]] inline bool BindHot(utils::detail::ThreadBlock* block, reshade::api::command_list* cmd_list,
                                           reshade::api::pipeline pipeline, bool own_replacer) {
  std::uint64_t changes = 0;
  std::uint32_t flags = 0;
  std::uint64_t words[HOT_WORDS];  // the first filled by a read that answers: the replacer's answer
  if (!record_changes.Read(&changes) || !hot_records.Read<0, 1>(pipeline.handle, changes, flags, words)) return false;
  const bool found = (flags & HOT_FOUND) != 0;
  if (own_replacer && found && (flags & HOT_DECIDED) == 0) return false;
  BRELMO_PIPELINE_BIND_LOOKUP_HOOK();
  const auto stages = reshade::api::pipeline_stage::all;
  Own::Listen(cmd_list, stages, pipeline, found ? static_cast<std::uint8_t>(flags >> 8) : std::uint8_t{KIND_UNKNOWN},
              block);
  if (own_replacer && found && words[0] != 0) cmd_list->bind_pipeline(stages, {words[0]});
  return true;
}

// What a bind that looked up the record keeps in the hot record; `draw` holds the draw's
// details when the bind read the record.
inline HotBind HotOf(bool found, std::uint8_t kind, bool own_replacer, const ReplacerAnswers& answers,
                     const HotBind& draw) {
  HotBind hot = draw;
  if (!found) return HotBind{};
  hot.flags |= HOT_FOUND | (std::uint32_t{kind} << 8);
  if (own_replacer && answers.result.has_value()) {
    hot.flags |= HOT_DECIDED;
    hot.words[0] = answers.result->handle;
  }
  return hot;
}

// The kind a steady bind reports: `all` has every bit set, so its kind is the record's, or
// unknown without one.
[[gnu::always_inline]] inline std::uint8_t SteadyBindKind(reshade::api::pipeline_stage stages, const BoundKind& entry) {
  if (stages != reshade::api::pipeline_stage::all) return BindKindOf(+stages);
  return entry.found ? entry.kind : std::uint8_t{KIND_UNKNOWN};
}

// A steady bind (below) with the lists as they are: each replacer and listener in turn.
template <typename Own>
[[gnu::always_inline]] inline void BindListed(PipelineStore* store, utils::detail::ThreadBlock* block,
                                              reshade::api::command_list* cmd_list, reshade::api::pipeline_stage stages,
                                              reshade::api::pipeline pipeline, const BoundKind& entry) {
  BRELMO_PIPELINE_BIND_LOOKUP_HOOK();
  const bool found = entry.found;
  const std::uint8_t kind = SteadyBindKind(stages, entry);
  ReplacerAnswers answers;
  const auto& replacers = store->bind_pipeline_replacers;
  if (found && !replacers.empty()) CallReplacers<Own>(replacers, cmd_list, stages, pipeline, kind, entry.copy, answers);
  FinishBind<Own>(store, block, cmd_list, stages, pipeline, kind, found, answers);
}
template <typename Own>
[[gnu::noinline]] void BindListedOutOfLine(PipelineStore* store, utils::detail::ThreadBlock* block,
                                           reshade::api::command_list* cmd_list, reshade::api::pipeline_stage stages,
                                           reshade::api::pipeline pipeline, const BoundKind& entry) {
  BindListed<Own>(store, block, cmd_list, stages, pipeline, entry);
}

// A bind of a pipeline whose entry this thread read under the change count that still stands: a
// steady bind loop neither locks nor writes shared memory, and replacers receive this thread's
// copy of the record (taken under the record's shared lock and dropped after any change, so
// nothing reads a record that a destroy on another thread may be freeing). False, having done
// nothing, in every other case. When the lists hold this module's own replacer and listener
// only, they are called without the loops.
template <typename Own>
[[gnu::always_inline]] inline bool BindSteady(PipelineStore* store, utils::detail::ThreadBlock* block,
                                              reshade::api::command_list* cmd_list, reshade::api::pipeline_stage stages,
                                              reshade::api::pipeline pipeline) {
  if (pipeline.handle == 0) return false;
  constexpr bool OWN_BOTH = Own::NAMES_REPLACER && Own::NAMES_LISTENER;
  if constexpr (OWN_BOTH) {
    bool own_replacer = false;
    if (stages == reshade::api::pipeline_stage::all && ListsOwnOnly<Own>(store, own_replacer)) [[likely]] {
      return BindHot<Own>(block, cmd_list, pipeline, own_replacer);
    }
  }
  const BoundKindCache* cache = bound_kinds.Find(block);
  if (cache == nullptr) return false;
  std::uint64_t changes = 0;
  if (!record_changes.Read(&changes) || changes != cache->changes) return false;
  const BoundKind& entry = cache->entries[HashSlot<BOUND_KIND_ENTRIES>(pipeline.handle)];
  if (entry.pipeline != pipeline.handle) return false;
  const auto& replacers = store->bind_pipeline_replacers;
  const bool with_copy = !replacers.empty();
  if ((stages != reshade::api::pipeline_stage::all && !with_copy) || (with_copy && entry.found && !entry.has_copy)) {
    return false;
  }
  if constexpr (OWN_BOTH) {
    BindListedOutOfLine<Own>(store, block, cmd_list, stages, pipeline, entry);
  } else {
    BindListed<Own>(store, block, cmd_list, stages, pipeline, entry);
  }
  return true;
}

// Every other bind: the first of a pipeline in this thread's entry, after a change to a record,
// one that needs no record, and any without the change count.
template <typename Own>
[[gnu::noinline]] void BindLookingUp(PipelineStore* store, utils::detail::ThreadBlock* block,
                                     reshade::api::command_list* cmd_list, reshade::api::pipeline_stage stages,
                                     reshade::api::pipeline pipeline) {
  const bool all_stages = stages == reshade::api::pipeline_stage::all;
  std::uint8_t kind = all_stages ? std::uint8_t{KIND_UNKNOWN} : BindKindOf(+stages);
  const auto& replacers = store->bind_pipeline_replacers;
  ReplacerAnswers answers;
  HotBind draw;  // the draw's details, when the record is read
  bool found = false;
  // The count before the record is read: a change made meanwhile leaves the hot record stale.
  bool own_replacer = false;
  std::uint64_t hot_changes = 0;
  const bool fill_hot =
      pipeline.handle != 0 && all_stages && ListsOwnOnly<Own>(store, own_replacer) && record_changes.Read(&hot_changes);
  if (pipeline.handle != 0 && (all_stages || !replacers.empty())) {
    BRELMO_PIPELINE_BIND_LOOKUP_HOOK();
    const bool with_copy = !replacers.empty();
    BoundKind& entry = BoundKindEntry(block, pipeline.handle);
    if (entry.pipeline == pipeline.handle && (!with_copy || !entry.found || entry.has_copy)) {
      if (entry.found) {
        found = true;
        if (all_stages) kind = entry.kind;
        if (with_copy) CallReplacers<Own>(replacers, cmd_list, stages, pipeline, kind, entry.copy, answers);
        if (fill_hot && entry.has_copy) KeepDrawDetails(entry.copy, draw);
      }
    } else {
      // The first bind of a pipeline in this entry reads the record under its lock and calls
      // the replacers there; the second one in a row keeps a copy. Binds spread over more
      // pipelines than the entries hold copy nothing.
      const bool keep_copy = with_copy && entry.pipeline == pipeline.handle;
      entry.pipeline = 0;
      entry.found = false;
      entry.has_copy = false;
      bool copy_failed = false;
      store->pipelines->if_contains(pipeline.handle, [&](const PipelineMap::value_type& kv) {
        if (kv.second.shader_details.destroyed) return;
        entry.found = true;
        entry.kind = kv.second.kind;
        found = true;
        if (all_stages) kind = kv.second.kind;
        if (fill_hot) KeepDrawDetails(kv.second, draw);
        if (keep_copy) {
          try {
            CopyForBinds(kv.second, entry.copy);
            entry.has_copy = true;
          } catch (...) {
            copy_failed = true;  // the next bind reads the record under its lock again
          }
        }
        if (with_copy) CallReplacers<Own>(replacers, cmd_list, stages, pipeline, kind, kv.second, answers);
      });
      entry.pipeline = pipeline.handle;
      if (copy_failed) log::OutOfMemory("utils::pipeline::OnBindPipeline");
    }
  }
  if (fill_hot) {
    const HotBind hot = HotOf(found, kind, own_replacer, answers, draw);
    hot_records.Write(pipeline.handle, hot_changes, hot.flags, hot.words);
  }
  FinishBind<Own>(store, block, cmd_list, stages, pipeline, kind, found, answers);
}

// The module's bind handler body, in use now: any instance may be put in at any time, on any
// thread (they differ only in which calls are direct).
inline std::atomic<BindHandlerBody> bind_body{&OnBindPipelineWith<NoOwnBindFunctions>};

}  // namespace detail

template <typename Own>
void OnBindPipelineWith(reshade::api::command_list* cmd_list, reshade::api::pipeline_stage stages,
                        reshade::api::pipeline pipeline) {
  utils::detail::ThreadBlock* block = utils::ThisThreadBlock();  // one thread-local lookup per bind
  const cross_addon::StoreReadSection reading(block);            // the callback lists
  PipelineStore* store = GetStore();
  if (store == nullptr) return;
  try {
    if (!detail::BindSteady<Own>(store, block, cmd_list, stages, pipeline)) {
      detail::BindLookingUp<Own>(store, block, cmd_list, stages, pipeline);
    }
  } catch (...) {
    log::OutOfMemory("utils::pipeline::OnBindPipeline");
  }
}

inline void SetBindHandlerBody(BindHandlerBody body) { detail::bind_body.store(body, std::memory_order_relaxed); }

inline void OnBindPipeline(reshade::api::command_list* cmd_list, reshade::api::pipeline_stage stages,
                           reshade::api::pipeline pipeline) {
  detail::bind_body.load(std::memory_order_relaxed)(cmd_list, stages, pipeline);
}

inline void OnDestroyPipeline(reshade::api::device*, reshade::api::pipeline pipeline) {
  const cross_addon::StoreReadSection reading;  // the callback lists
  PipelineStore* store = GetStore();
  if (store == nullptr) return;
  const detail::RecordChangeCount count_change;
  try {
    std::optional<PipelineDetails> copy;
    store->pipelines->modify_if(pipeline.handle, [&](PipelineMap::value_type& kv) {
      if (!kv.second.shader_details.destroyed) copy.emplace(detail::RetireRecord(kv.second));
    });
    if (!copy) return;            // unknown, or destroyed before and retained
    detail::CountRecordChange();  // binds stop using their copies before the callbacks run
    detail::CallDestroyCallbacks(store, *copy);
    const bool retain = store->retain_destroyed_clones;
    store->pipelines->erase_if(pipeline.handle, [&](PipelineMap::value_type& kv) {
      PipelineDetails& record = kv.second;
      // The handle may have been created again meanwhile: that record is not ours to clear.
      if (record.serial != copy->serial) return false;
      detail::ClearShaderData(record);
      if (retain && !record.shader_details.subobject_clone.empty()) return false;
      FreeSubobjectClone(record.shader_details.subobject_clone);
      return true;
    });
    detail::CallChangedCallbacks(store);
  } catch (...) {
    log::OutOfMemory("utils::pipeline::OnDestroyPipeline");
  }
}

// -------------------------------------------------------------------------------------------------
// [SECTION] Device destruction
// -------------------------------------------------------------------------------------------------
inline void OnDestroyDevice(reshade::api::device* device) {
  const cross_addon::StoreReadSection reading;  // the callback lists
  PipelineStore* store = GetStore();
  if (store == nullptr) return;
  const detail::RecordChangeCount count_change;
  try {
    PipelineMap& map = *store->pipelines;
    std::vector<std::uint64_t> handles;
    for (std::size_t i = 0; i < PipelineMap::subcnt(); ++i) {
      map.with_submap(i, [&](const PipelineMap::EmbeddedSet& set) {
        for (const auto& kv : set) {
          if (kv.second.device == device) handles.push_back(kv.first);
        }
      });
    }
    // Each live record is retired as at destroy_pipeline, so that what other utilities keep per
    // pipeline (matches, replacement pipelines) goes with the device instead of staying behind
    // for a handle that the next device may reuse.
    bool changed = false;
    for (std::uint64_t handle : handles) {
      std::optional<PipelineDetails> copy;
      map.modify_if(handle, [&](PipelineMap::value_type& kv) {
        if (kv.second.device == device && !kv.second.shader_details.destroyed) {
          copy.emplace(detail::RetireRecord(kv.second));
        }
      });
      if (copy) {
        detail::CountRecordChange();
        detail::CallDestroyCallbacks(store, *copy);
        changed = true;
      }
      map.erase_if(handle, [&](PipelineMap::value_type& kv) {
        if (kv.second.device != device) return false;
        FreeSubobjectClone(kv.second.shader_details.subobject_clone);
        return true;
      });
    }
    if (changed) detail::CallChangedCallbacks(store);
  } catch (...) {
    log::OutOfMemory("utils::pipeline::OnDestroyDevice");
  }
}

// -------------------------------------------------------------------------------------------------
// [SECTION] Attach and detach
// -------------------------------------------------------------------------------------------------
inline void Use(std::uint32_t reason) {
  using reshade::addon_event;
  auto& registry = detail::registry;
  if (reason == os::PROCESS_ATTACH) {
    detail::record_changes.Open();  // before any handler counts or any bind reads
    detail::hot_records.Open();
    detail::record_changes.Guard(registry);
    cross_addon::OpenStoreReaders();
    OpenSubmittedHashes();
    const bool activated = registry.AttachInstance();
    if (PipelineStore* store = registry.store(); store != nullptr && registry.header() != nullptr) {
      store->compute_shader_hashes |= detail::options.compute_shader_hashes;
      store->retain_destroyed_clones |= detail::options.retain_destroyed_clones;
      store->clone_subobjects |= detail::options.clone_subobjects;
      if (activated) log::Message(log::LogLevel::info, "PipelineUtil attached.");
    }
    registry.SetHandler<addon_event::init_pipeline>(&OnInitPipeline, true);
    registry.SetHandler<addon_event::create_pipeline>(&OnCreatePipeline, detail::WantsCreate());
    registry.SetHandler<addon_event::bind_pipeline>(&OnBindPipeline, detail::WantsBind());
    registry.SetHandler<addon_event::destroy_pipeline>(&OnDestroyPipeline, true);
    registry.SetHandler<addon_event::destroy_device>(&OnDestroyDevice, true);
  } else if (reason == os::PROCESS_DETACH) {
    if (registry.instance() == nullptr) return;
    registry.WithdrawHandler<addon_event::init_pipeline>(&OnInitPipeline);
    registry.WithdrawHandler<addon_event::create_pipeline>(&OnCreatePipeline);
    registry.WithdrawHandler<addon_event::bind_pipeline>(&OnBindPipeline);
    registry.WithdrawHandler<addon_event::destroy_pipeline>(&OnDestroyPipeline);
    registry.WithdrawHandler<addon_event::destroy_device>(&OnDestroyDevice);
    registry.DetachInstance();
    detail::create_mirror.clear();
    detail::bind_mirror.clear();
    detail::replacer_mirror.clear();
  }
}

}  // namespace brelmo::utils::pipeline
