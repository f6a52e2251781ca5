// SPDX-License-Identifier: MIT
// Event sequences on one command list of each API through the host, with State tracking
// everything: binds, pushes, descriptor tables, render passes, viewports, buffers and resets in
// any order and with any counts a host passes on. The bound-pipeline query must only ever answer
// a pipeline bound since the last reset, and nothing after a reset or an unbind of everything.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "fuzz/layout_generator.h"
#include "host/game.h"
#include "host/host.h"
#include "host/recording.h"
#include "utils/state/state.h"

namespace {

using namespace reshade::api;
namespace st = brelmo::utils::state;

// Failing has to end the process, since that is how the fuzzer learns that a sequence broke a
// rule.
void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

// Holds single bits and combined masks: 0x88 is 0x8 and 0x80 in one bind, and 0x7fffffff with a
// null pipeline is what the model below treats as unbinding everything.
constexpr std::uint32_t BIND_STAGES[] = {0x8, 0x80,  0x88, 0x800,   0x7fffffff, 0x44,
                                         0x2, 0x100, 0x10, 0x80000, 0x200000,   0x4};
constexpr std::uint32_t SHADER_STAGES[] = {0xdf, 0x3f20, 0x10, 0x20, 0x7fffffff, 0x3f00, 0x1};
// Contains bits that the bind list lacks, such as 0x20 and 0x40, so queries also ask for stages
// that were never named directly in a listed bind.
constexpr std::uint32_t QUERY_STAGES[] = {0x8,     0x10,     0x20,       0x40,     0x80, 0x800,
                                          0x80000, 0x100000, 0x7fffffff, 0x200000, 0x2,  0x4};
constexpr dynamic_state STATES[] = {dynamic_state::primitive_topology,
                                    dynamic_state::blend_constant,
                                    dynamic_state::front_stencil_reference_value,
                                    dynamic_state::back_stencil_reference_value,
                                    dynamic_state::depth_bias,
                                    dynamic_state::depth_bias_clamp,
                                    dynamic_state::depth_bias_slope_scaled,
                                    dynamic_state::unknown};

// Tracking is attached once per process and stays on, so each input starts with callbacks
// registered but with a new game and command list.
bool attached = false;

// Near the end of the input ConsumeBytes returns fewer bytes than asked for. Only those are copied
// and the rest of the item stays zero: with 3 bytes left, a 64-bit item gets three bytes and five
// zeros. T has to be a type that may be filled bytewise.
template <typename T>
std::vector<T> Items(FuzzedDataProvider& in, std::size_t count) {
  std::vector<T> items(count);
  for (T& item : items) {
    const std::vector<std::uint8_t> bytes = in.ConsumeBytes<std::uint8_t>(sizeof(T));
    if (!bytes.empty()) std::memcpy(static_cast<void*>(&item), bytes.data(), bytes.size());
  }
  return items;
}

// A null array only where the count is 0 or the host would say "none".
template <typename T>
const T* MaybeNull(FuzzedDataProvider& in, const std::vector<T>& items) {
  // The flag is consumed only for an empty list, so a list with elements is always passed with its
  // real pointer.
  return items.empty() && in.ConsumeBool() ? nullptr : items.data();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!attached) {
    // Set before Use so that it already holds when the callbacks are attached.
    st::track_all = true;
    st::Use(brelmo::os::PROCESS_ATTACH);
    attached = true;
  }
  FuzzedDataProvider in(data, size);
  const device_api api = in.PickValueInArray(brelmo::fuzz::APIS);
  // Selects the stricter slot checks at the end of each step, which apply to D3D12 and Vulkan
  // only.
  const bool explicit_api = api == device_api::d3d12 || api == device_api::vulkan;
  {
    brelmo::sim::Game game(api);
    // Layouts the per-stage trackers look pushed descriptors up in, and handles nobody created.
    std::vector<pipeline_layout> layouts = {pipeline_layout{0}, pipeline_layout{0x4242}};
    const int layout_count = in.ConsumeIntegralInRange<int>(0, 2);
    for (int i = 0; i < layout_count; ++i) {
      const brelmo::fuzz::GeneratedLayout generated = brelmo::fuzz::GenerateLayout(in);
      // The generated arrays are freed at the end of this iteration, so later pushes that look the
      // layout up depend on the tracker's own copy.
      layouts.push_back(game.CreatePipelineLayout(generated.params));
    }
    // Declared after the game, so it is destroyed before the device it was made from.
    brelmo::sim::GameCommandList list(game.device());
    const st::CommandListState* state = st::GetCommandListState(list.api());
    Require(state != nullptr && state->api == api, "every command list of a tracked API has its record");

    // A small model of the binds to compare answers with. A null handle from a partial unbind may
    // enter the set, which does no harm because null answers are skipped before the lookup.
    std::set<std::uint64_t> bound_since_reset;
    // Upper bound for the serial a slot may report, and it has to be cleared at the same points as
    // the set.
    std::uint64_t binds_since_reset = 0;
    bool nothing_bound = true;  // after a reset or an unbind of everything
    int steps = 0;
    // Ends when the bytes run out or after 256 steps, which bounds the time of long inputs.
    while (in.remaining_bytes() > 0 && steps++ < 256) {
      switch (in.ConsumeIntegralInRange<int>(0, 13)) {
        case 0: {
          const std::uint32_t stages =
              in.ConsumeBool() ? in.PickValueInArray(BIND_STAGES) : in.ConsumeIntegral<std::uint32_t>();
          // Non-null handles are multiples of 0x100 from 0x100 to 0x4000. With only 64 values the
          // same pipeline is often bound again or to several stages.
          const pipeline handle{in.ConsumeBool() ? 0 : in.ConsumeIntegralInRange<std::uint64_t>(1, 64) * 0x100};
          list.BindPipeline(static_cast<pipeline_stage>(stages), handle);
          // Only the full mask with a null handle empties the model. A null handle on fewer stages
          // counts as a bind, because other stages may still hold a pipeline.
          if (stages == 0x7fffffff && handle.handle == 0) {
            bound_since_reset.clear();
            binds_since_reset = 0;
            nothing_bound = true;
          } else {
            bound_since_reset.insert(handle.handle);
            ++binds_since_reset;
            nothing_bound = false;
          }
          break;
        }
        case 1: {
          const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, 10);
          std::vector<dynamic_state> states(n);
          for (auto& s : states)
            s = in.ConsumeBool() ? in.PickValueInArray(STATES)
                                 : static_cast<dynamic_state>(in.ConsumeIntegral<std::uint16_t>());
          const std::vector<std::uint32_t> values = Items<std::uint32_t>(in, n);
          list.BindPipelineStates(static_cast<std::uint32_t>(n), states.data(), values.data());
          break;
        }
        // Two numbers lead here, which doubles the chance of this step to make up for its being
        // split between viewports and scissor rects.
        case 2:
        case 3: {
          const std::uint32_t first = in.ConsumeIntegralInRange<std::uint32_t>(0, 2);
          // With first at 2 and 20 items the last index is 21, so the tracker has to cope with a
          // range beyond a small fixed array.
          const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, 20);
          if (in.ConsumeBool()) {
            const auto items = Items<viewport>(in, n);
            list.BindViewports(first, static_cast<std::uint32_t>(n), MaybeNull(in, items));
          } else {
            const auto items = Items<rect>(in, n);
            list.BindScissorRects(first, static_cast<std::uint32_t>(n), MaybeNull(in, items));
          }
          break;
        }
        case 4: {
          const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, 10);
          const auto views = Items<resource_view>(in, n);
          // The array may be null while the count is not zero, unlike the render pass case, where
          // null is passed only with an empty list.
          list.BindRenderTargetsAndDepthStencil(static_cast<std::uint32_t>(n),
                                                in.ConsumeBool() ? nullptr : views.data(),
                                                resource_view{in.ConsumeIntegral<std::uint8_t>()});
          break;
        }
        case 5: {
          const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, 10);
          std::vector<render_pass_render_target_desc> rts(n);
          for (auto& rt : rts) rt.view = resource_view{in.ConsumeIntegral<std::uint8_t>()};
          render_pass_depth_stencil_desc ds{};
          ds.view = resource_view{in.ConsumeIntegral<std::uint8_t>()};
          list.BeginRenderPass(static_cast<std::uint32_t>(n), MaybeNull(in, rts), in.ConsumeBool() ? &ds : nullptr);
          break;
        }
        case 6: list.EndRenderPass(); break;
        case 7: {
          const std::uint32_t first = in.ConsumeIntegralInRange<std::uint32_t>(0, 40);
          // The highest slot reached is 40 + 39 = 79. Each of the three arrays can be null on its
          // own, so a bind may have buffers without offsets or strides.
          const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, 40);
          const auto buffers = Items<resource>(in, n);
          const auto offsets = Items<std::uint64_t>(in, n);
          const auto strides = Items<std::uint32_t>(in, n);
          list.BindVertexBuffers(first, static_cast<std::uint32_t>(n), in.ConsumeBool() ? nullptr : buffers.data(),
                                 in.ConsumeBool() ? nullptr : offsets.data(),
                                 in.ConsumeBool() ? nullptr : strides.data());
          break;
        }
        case 8:
          list.BindIndexBuffer(resource{in.ConsumeIntegral<std::uint16_t>()}, in.ConsumeIntegral<std::uint32_t>(),
                               in.ConsumeBool() ? 2 : 4);
          break;
        case 9: {
          const auto stages = static_cast<shader_stage>(in.PickValueInArray(SHADER_STAGES));
          // The list is never empty, so size() - 1 is a valid bound. Entries 0 and 1 are the null
          // and the unknown handle, for which no layout was created.
          const pipeline_layout layout = layouts[in.ConsumeIntegralInRange<std::size_t>(0, layouts.size() - 1)];
          // Generated layouts start from at most 12 parameters, so values up to 70 often name one
          // that does not exist, and the lookup has to survive that.
          const std::uint32_t param = in.ConsumeIntegralInRange<std::uint32_t>(0, 70);
          const std::uint32_t first = in.ConsumeIntegralInRange<std::uint32_t>(0, 70);
          const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, 70);
          const auto values = Items<std::uint32_t>(in, n);
          list.PushConstants(stages, layout, param, first, static_cast<std::uint32_t>(n), values.data());
          break;
        }
        case 10: {
          const auto stages = static_cast<shader_stage>(in.PickValueInArray(SHADER_STAGES));
          const pipeline_layout layout = layouts[in.ConsumeIntegralInRange<std::size_t>(0, layouts.size() - 1)];
          const std::uint32_t param = in.ConsumeIntegralInRange<std::uint32_t>(0, 70);
          descriptor_table_update update{};
          update.binding = in.ConsumeIntegralInRange<std::uint32_t>(0, 3);
          update.array_offset = in.ConsumeIntegralInRange<std::uint32_t>(0, 3);
          update.count = in.ConsumeIntegralInRange<std::uint32_t>(0, 8);
          // Half of the types are arbitrary bytes, so the size of a descriptor cannot be assumed
          // to be known.
          update.type = in.ConsumeBool() ? in.PickValueInArray(brelmo::fuzz::DESCRIPTOR_TYPES)
                                         : static_cast<descriptor_type>(in.ConsumeIntegral<std::uint8_t>());
          // Room for the largest descriptor (a buffer range) per entry.
          const auto descriptors = Items<std::uint64_t>(in, std::size_t{update.count} * 3);
          update.descriptors = in.ConsumeBool() ? nullptr : descriptors.data();
          list.PushDescriptors(stages, layout, param, update);
          break;
        }
        case 11: {
          const auto stages = static_cast<shader_stage>(in.PickValueInArray(SHADER_STAGES));
          const pipeline_layout layout = layouts[in.ConsumeIntegralInRange<std::size_t>(0, layouts.size() - 1)];
          const std::uint32_t first = in.ConsumeIntegralInRange<std::uint32_t>(0, 70);
          // The last table index can be 70 + 69 = 139, well beyond the parameters of any generated
          // layout.
          const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, 70);
          const auto tables = Items<descriptor_table>(in, n);
          list.BindDescriptorTables(stages, layout, first, static_cast<std::uint32_t>(n), tables.data());
          break;
        }
        case 12:
          list.Reset();
          // The model is cleared together with the list, so a pipeline answered from before the
          // reset fails the checks below.
          bound_since_reset.clear();
          binds_since_reset = 0;
          nothing_bound = true;
          break;
        // Changes nothing, so the queries below must hold on an untouched state as well.
        case 13: break;
      }
      // Runs after every kind of step, so a viewport or descriptor call that disturbs the pipeline
      // slots is caught at once.
      for (std::uint32_t stage : QUERY_STAGES) {
        st::BoundPipelineSlot slot{};
        const pipeline found = st::GetBoundPipeline(list.api(), stage, &slot);
        // An empty answer is always accepted. The checks state what may be answered and do not
        // demand that a bound pipeline is found.
        if (found.handle == 0) continue;
        Require(!nothing_bound, "nothing is bound after a reset or an unbind of everything");
        Require(bound_since_reset.count(found.handle) == 1, "only a pipeline bound since the reset is answered");
        // After three binds the serial must be 1, 2 or 3. A 0 would mean a slot that was never
        // filled, and a 4 one that kept its number across a reset.
        Require(slot.pipeline == found && slot.serial >= 1 && slot.serial <= binds_since_reset,
                "the slot's serial counts the binds since the reset");
        // On these APIs each answer has to come from a graphics or compute slot, so the full mask
        // and 0x200000 must find nothing even right after a bind with that value.
        if (explicit_api) {
          Require(stage != 0x7fffffff && stage != 0x200000, "combined masks and ray tracing answer nothing");
          Require(slot.kind >= 1 && slot.kind <= 2, "graphics and compute slots hold their kinds");
        }
      }
    }
  }
  // Runs after the list and the game have left their scope, so entries from their destruction do
  // not carry over to the next input.
  brelmo::sim::Host::Get().ClearLog();
  return 0;
}
