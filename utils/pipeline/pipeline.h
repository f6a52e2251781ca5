// SPDX-License-Identifier: MIT
#pragma once
// PipelineUtil: one shared record per pipeline of any device, for all the add-ons of the
// process, and the host's pipeline events turned into lists of callbacks that other utilities
// fill. At bind_pipeline a replacer can make the command list bind another pipeline.
// - Every record access takes its sub-map's lock: shared for lookups, exclusive for changes.
// - No lock is held while create, bind and destroy callbacks run, nor in the second replacer
//   pass. Init callbacks run under the record's exclusive lock and must not touch another record
//   of the same sub-map. First-pass replacers run under the record's shared lock.
// - The callback lists change only from attach entries; handlers read them without a lock.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/reshade/api.h"
#include "platform/reshade/device.h"
#include "platform/reshade/records.h"
#include "utils/cross_addon/registry.h"
#include "utils/cross_addon/shared_map.h"
#include "utils/pipeline/pipeline_details.h"
#include "utils/pipeline/pipeline_shader_details.h"

namespace brelmo::utils::detail {
struct ThreadBlock;  // utils/common/per_thread.h
}  // namespace brelmo::utils::detail

namespace brelmo::utils::pipeline {

using InitPipelineCallback = void (*)(PipelineDetails* details, std::uint32_t subobject_count,
                                      const reshade::api::pipeline_subobject* subobjects);
using BindPipelineCallback = void (*)(reshade::api::command_list* cmd_list, reshade::api::pipeline_stage stages,
                                      reshade::api::pipeline pipeline, std::uint8_t kind);
// Receives a copy of the destroyed record; its shader_details is empty but for
// replacement_pipeline, which travels with the copy.
using DestroyPipelineCallback = void (*)(const PipelineDetails* copy);
// True when the callback changed the subobjects.
using CreatePipelineCallback = bool (*)(reshade::api::device* device, reshade::api::pipeline_layout layout,
                                        std::uint32_t subobject_count,
                                        const reshade::api::pipeline_subobject* subobjects);
using PipelinesChangedCallback = void (*)();
// Returns the pipeline to bind instead (a handle of 0: bind nothing else), or no value to ask
// for a second call, outside the lock, with a null record.
using BindPipelineReplacer = std::optional<reshade::api::pipeline> (*)(reshade::api::command_list* cmd_list,
                                                                       reshade::api::pipeline_stage stages,
                                                                       reshade::api::pipeline pipeline,
                                                                       std::uint8_t kind,
                                                                       const PipelineDetails* details);
static_assert(sizeof(std::optional<reshade::api::pipeline>) == 16);

// A replacer's result made from two whole words: g++ builds an optional returned the usual way
// with a byte store that the caller's 8-byte load cannot forward from, which costs more than the
// rest of a bind.
inline std::optional<reshade::api::pipeline> ReplacerResult(bool engaged, reshade::api::pipeline pipeline = {}) {
  std::optional<reshade::api::pipeline> result;
  const std::uint64_t words[2] = {pipeline.handle, static_cast<std::uint64_t>(engaged)};
  static_assert(sizeof(result) == sizeof(words));
  std::memcpy(static_cast<void*>(&result), words, sizeof(words));
  return result;
}

using PipelineMap = cross_addon::SharedNodeMap<std::uint64_t, PipelineDetails>;

inline constexpr std::size_t PIPELINE_MAP_SLOT = 1024;

struct PipelineStore {
  cross_addon::Padded<PipelineMap, PIPELINE_MAP_SLOT> pipelines;
  SharedVector<InitPipelineCallback> init_pipeline_callbacks;
  SharedVector<BindPipelineCallback> bind_pipeline_callbacks;
  SharedVector<DestroyPipelineCallback> destroy_pipeline_callbacks;
  SharedVector<CreatePipelineCallback> create_pipeline_callbacks;
  SharedVector<PipelinesChangedCallback> pipelines_changed_callbacks;
  bool compute_shader_hashes = false;
  bool retain_destroyed_clones = false;
  std::uint8_t reserved[6] = {};
  std::uint64_t pipeline_serial = 0;  // incremented atomically
  SharedVector<BindPipelineReplacer> bind_pipeline_replacers;
  bool clone_subobjects = false;
  std::uint8_t reserved2[31] = {};
};
static_assert(sizeof(PipelineStore) == 1216);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"  // containers make the record non-standard-layout
static_assert(offsetof(PipelineStore, init_pipeline_callbacks) == 1024 &&
              offsetof(PipelineStore, bind_pipeline_callbacks) == 1048 &&
              offsetof(PipelineStore, destroy_pipeline_callbacks) == 1072 &&
              offsetof(PipelineStore, create_pipeline_callbacks) == 1096 &&
              offsetof(PipelineStore, pipelines_changed_callbacks) == 1120 &&
              offsetof(PipelineStore, compute_shader_hashes) == 1144 &&
              offsetof(PipelineStore, retain_destroyed_clones) == 1145 &&
              offsetof(PipelineStore, pipeline_serial) == 1152 &&
              offsetof(PipelineStore, bind_pipeline_replacers) == 1160 &&
              offsetof(PipelineStore, clone_subobjects) == 1184);
#pragma GCC diagnostic pop

inline constexpr reshade::api::guid REGISTRY_GUID = {
    0xA92DFF63, 0xBB92, 0x4543, {0x80, 0xAA, 0x39, 0x48, 0xB0, 0x89, 0xF9, 0x64}};

// The store of this process, or null while this module has not attached.
PipelineStore* GetStore();

// Module options, all off at load. Turning one on also sets the store's flag when the store is
// open; store flags are never cleared.
void EnableComputeShaderHashes();
void EnableRetainDestroyedClones();
void EnableCloneSubobjects();

// With enable, adds the function (once) to the store's list and this module's mirror; without,
// removes it from both. The create_pipeline / bind_pipeline handler is wanted exactly while the
// mirrors are not empty. Call after the attach: the store's lists exist only then, and a module
// that has detached declares nothing (removing its functions then attaches nothing again).
void AddCreatePipelineCallback(CreatePipelineCallback callback, bool enable);
void AddBindPipelineCallback(BindPipelineCallback callback, bool enable);
// `callback`, when this module's bind handler meets it in the shared list, is called as
// `in_thread` with the bind's per-thread block instead: one thread-local lookup per bind. For
// this module's own listener, set before adding it.
using BindPipelineInThread = void (*)(reshade::api::command_list* cmd_list, reshade::api::pipeline_stage stages,
                                      reshade::api::pipeline pipeline, std::uint8_t kind,
                                      utils::detail::ThreadBlock* thread_block);
void SetOwnBindListener(BindPipelineCallback callback, BindPipelineInThread in_thread);
void AddBindPipelineReplacer(BindPipelineReplacer replacer, bool enable);
// The bind handler with this module's own replacer and listener named at compile time, for a
// utility above that knows both: when the lists hold them, they are called directly (and can be
// inlined) instead of through their pointers. The lists are honoured in the same order either
// way, so any body may be put in at any time. `Own` has the members of NoOwnBindFunctions (a
// false flag names nothing: a function's address compared with null is no constant expression
// under the sanitizers) and, for each one it names, a static function called in its place:
// Replace(cmd_list, stages, pipeline, kind, details) for `replacer` (with a record it must write
// nothing: its answer is kept in the pipeline's hot record while the change count stands), and
// Listen(cmd_list, stages, pipeline, kind, thread_block) for `listener`.
struct NoOwnBindFunctions {
  static constexpr bool NAMES_REPLACER = false;
  static constexpr bool NAMES_LISTENER = false;
  static constexpr BindPipelineReplacer replacer = nullptr;
  static constexpr BindPipelineCallback listener = nullptr;
};
using BindHandlerBody = void (*)(reshade::api::command_list* cmd_list, reshade::api::pipeline_stage stages,
                                 reshade::api::pipeline pipeline);
template <typename Own>
void OnBindPipelineWith(reshade::api::command_list* cmd_list, reshade::api::pipeline_stage stages,
                        reshade::api::pipeline pipeline);
void SetBindHandlerBody(BindHandlerBody body);
// The same for lists without a mirror: each module removes its own functions at its detach.
void AddInitPipelineCallback(InitPipelineCallback callback, bool enable);
void AddDestroyPipelineCallback(DestroyPipelineCallback callback, bool enable);
void AddPipelinesChangedCallback(PipelinesChangedCallback callback, bool enable);

// Runs reader(const PipelineDetails&) under the record's shared lock; false when there is no
// record or it is marked destroyed (then the reader is not run).
template <typename Reader>
bool ReadPipeline(std::uint64_t pipeline, Reader&& reader);
// Runs modifier(PipelineDetails&) under the record's exclusive lock, destroyed records included;
// false when there is no record.
template <typename Modifier>
bool ModifyPipeline(std::uint64_t pipeline, Modifier&& modifier);
// Counts a change made to a record outside PipelineUtil's handlers and ModifyPipeline, after
// making it: binds keep copies of records while the process-wide count stays.
void CountRecordChange();

// What a draw of a pipeline needs of its record once the replacement is decided, as the last bind
// of the pipeline kept it in the pipeline's hot record.
struct DrawDetails {
  reshade::api::pipeline replacement;
  std::uint32_t replaced_stages;
  std::uint32_t injection_push_stages;
  reshade::api::pipeline_layout injection_layout;
  std::int32_t injection_index;
  std::uint32_t injection_offset;
};
// True with `out` filled while the hot record holds them under the change count that stands: the
// record is live and its replacement decided. False: read the record.
bool ReadDrawDetails(std::uint64_t pipeline, DrawDetails& out);
// The section of a pipeline's hot record kept for the command-action layer, which its draws read
// right after the bind brought it in: valid under that layer's own change count.
inline constexpr std::size_t UPPER_HOT_WORDS = 5;
bool ReadUpperHot(std::uint64_t pipeline, std::uint64_t changes, std::uint32_t& flags,
                  std::uint64_t (&words)[UPPER_HOT_WORDS]);
void WriteUpperHot(std::uint64_t pipeline, std::uint64_t changes, std::uint32_t flags,
                   const std::uint64_t (&words)[UPPER_HOT_WORDS]);

// Event handlers, declared through the registry.
bool OnCreatePipeline(reshade::api::device* device, reshade::api::pipeline_layout layout, std::uint32_t subobject_count,
                      const reshade::api::pipeline_subobject* subobjects);
void OnInitPipeline(reshade::api::device* device, reshade::api::pipeline_layout layout, std::uint32_t subobject_count,
                    const reshade::api::pipeline_subobject* subobjects, reshade::api::pipeline pipeline);
void OnBindPipeline(reshade::api::command_list* cmd_list, reshade::api::pipeline_stage stages,
                    reshade::api::pipeline pipeline);
void OnDestroyPipeline(reshade::api::device* device, reshade::api::pipeline pipeline);
void OnDestroyDevice(reshade::api::device* device);

// 1 attaches, 0 detaches (only when attached), anything else is ignored.
void Use(std::uint32_t reason);

}  // namespace brelmo::utils::pipeline

#include "utils/pipeline/pipeline_impl.h"
