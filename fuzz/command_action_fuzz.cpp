// SPDX-License-Identifier: MIT
// Command-action dispatch over generated subscriptions (per shader and for every command, of two
// owners, with any mix of changed, skip, after and undo) and generated pipelines bound and
// destroyed on one command list, for every command kind. Checked per command: a subscriber is
// called once, with the hash it subscribed under; the host's answer follows what the subscribers
// asked for; afters run in call order and undos in reverse; the command is recorded exactly once,
// by the game or by the utility, or by nobody when skipped.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/layout_generator.h"
#include "host/game.h"
#include "host/host.h"
#include "host/recording.h"
#include "utils/command_action/command_action.h"
#include "utils/common/crc32.h"

namespace {

using namespace reshade::api;
namespace ca = brelmo::utils::command_action;

// Each input is decoded into subscriptions, pipelines and a run of operations on one simulated
// command list. Handle stands behind every subscription: it checks the call it gets, fills the
// result from its Subscriber and notes in the global trace what was asked for. The main loop
// clears trace before each command and afterwards compares it with the host's answer and the
// recorded calls. Subscriptions carry raw pointers to the subscribers, so those of both owners are
// removed before the next input frees the objects. A failed check aborts, which the fuzzer reports
// as a crash.
void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

// Only the addresses are used, as the owners' identities, so it does not matter that the values
// are equal.
const std::uint32_t OWNER_TAGS[2] = {0, 0};
// Pipelines and subscriptions draw from the same strings, so a per-shader hash can match a shader
// that is bound. The strings are static, so the code pointers in a shader_desc stay valid for the
// whole run.
const std::string CODES[] = {"vertex code", "pixel code",         "compute code",
                             "mesh code",   "amplification code", "geometry code"};
constexpr pipeline_subobject_type SHADER_TYPES[] = {
    pipeline_subobject_type::vertex_shader,        pipeline_subobject_type::pixel_shader,
    pipeline_subobject_type::compute_shader,       pipeline_subobject_type::mesh_shader,
    pipeline_subobject_type::amplification_shader, pipeline_subobject_type::geometry_shader,
    pipeline_subobject_type::hull_shader,          pipeline_subobject_type::domain_shader};
constexpr std::uint32_t BIND_STAGES[] = {0x7fffffff, 0x8, 0x80, 0x800, 0x88, 0x180000, 0x44};

struct Subscriber {
  // Zero subscribes to every command; otherwise it is the CRC of one entry of CODES.
  std::uint32_t hash = 0;
  bool changed = false;
  bool skip = false;
  bool after = false;
  bool undo = false;
};

// What happened during the command being recorded.
struct Trace {
  std::vector<const Subscriber*> calls;
  // Kept in call order; the expected afters and the reversed undos are both derived from it.
  std::vector<const Subscriber*> followed;  // subscribers that asked for an after or undo
  std::vector<const Subscriber*> afters;
  std::vector<const Subscriber*> undos;
  bool skipped = false;
  // Also set by an after or an undo alone: the game's command must then be dropped and recorded by
  // the utility, even if no subscriber reported a change.
  bool changed = false;
} trace;

// Held by pointer so that a subscriber's address survives growth of the vector; the subscriptions
// carry that address.
std::vector<std::unique_ptr<Subscriber>> subscribers;

void AfterFn(void*, std::uint64_t argument) { trace.afters.push_back(reinterpret_cast<const Subscriber*>(argument)); }
void UndoFn(void*, std::uint64_t argument) { trace.undos.push_back(reinterpret_cast<const Subscriber*>(argument)); }

// One body serves every argument type, since it reads nothing of the command's own arguments. The
// checks run against trace as earlier subscribers left it; the end of the function adds this one's
// requests.
template <typename Args>
void Handle(ca::CommandActionRecord<Args>* record, std::uintptr_t user_data, ca::CommandActionResult* result) {
  const auto* s = reinterpret_cast<const Subscriber*>(user_data);
  Require(record->cmd_list != nullptr, "the record names its command list");
  Require(record->common.shader_hash == s->hash, "a subscriber is called with the hash it subscribed under");
  Require(s->hash == 0 || record->common.stage.has_value(), "a per-shader call names the stage");
  Require(s->hash != 0 || !record->common.stage.has_value(), "a call for every command names no stage");
  Require(record->common.serial != 0, "each command has its serial");
  // The flag is set at the end of the call that asks for the skip, so that call passes and a later
  // one for the same command fails.
  Require(!trace.skipped, "nothing is called after a skip");
  // Must come before the push_back, or the subscriber would find itself.
  for (const Subscriber* earlier : trace.calls) Require(earlier != s, "a subscriber is called once per command");
  trace.calls.push_back(s);
  result->changed = s->changed ? 1 : 0;
  result->skip = s->skip ? 1 : 0;
  result->argument = reinterpret_cast<std::uint64_t>(s);
  if (s->after) result->after = &AfterFn;
  if (s->undo) result->undo = &UndoFn;
  if (s->changed || s->after || s->undo) trace.changed = true;
  if (s->after || s->undo) trace.followed.push_back(s);
  if (s->skip) trace.skipped = true;
}

ca::CommandActionSubscription Subscription(std::uint32_t kinds, const void* owner, const Subscriber* s) {
  return {kinds,
          0,
          &Handle<ca::DrawArgs>,
          &Handle<ca::DrawIndexedArgs>,
          &Handle<ca::DispatchArgs>,
          &Handle<ca::IndirectArgs>,
          &Handle<ca::DispatchArgs>,
          owner,
          reinterpret_cast<std::uintptr_t>(s)};
}

// Covers the same bytes, without the terminating NUL, that the pipelines below pass as code and
// code_size.
std::uint32_t Crc(const std::string& code) { return brelmo::utils::ComputeCrc32(code.data(), code.size()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  subscribers.clear();
  const int count = in.ConsumeIntegralInRange<int>(0, 6);
  for (int i = 0; i < count; ++i) {
    auto s = std::make_unique<Subscriber>();
    s->hash = in.ConsumeBool() ? 0 : Crc(in.PickValueInArray(CODES));
    s->changed = in.ConsumeBool();
    s->skip = in.ConsumeIntegralInRange<int>(0, 7) == 0;
    s->after = in.ConsumeBool();
    s->undo = in.ConsumeBool();
    const std::uint32_t kinds = in.ConsumeIntegralInRange<std::uint32_t>(0, ca::ALL_KINDS);
    const void* owner = &OWNER_TAGS[in.ConsumeIntegralInRange<int>(0, 1)];
    ca::Subscribe(s->hash, Subscription(kinds, owner, s.get()));
    subscribers.push_back(std::move(s));
  }
  ca::Use(brelmo::os::PROCESS_ATTACH);
  const device_api api = in.ConsumeBool() ? device_api::d3d12 : in.PickValueInArray(brelmo::fuzz::APIS);
  {
    // The inner scope destroys the command list and then the game before the utility is detached.
    brelmo::sim::Game game(api);
    std::vector<pipeline> pipelines;
    const int pipeline_count = in.ConsumeIntegralInRange<int>(1, 5);
    for (int p = 0; p < pipeline_count; ++p) {
      const int shader_count = in.ConsumeIntegralInRange<int>(0, 3);
      // Sized up front: subobjects keeps pointers to the elements, which a growing vector would
      // invalidate.
      std::vector<shader_desc> descs(static_cast<std::size_t>(shader_count));
      std::vector<pipeline_subobject> subobjects;
      for (int k = 0; k < shader_count; ++k) {
        const std::string& code = CODES[in.ConsumeIntegralInRange<std::size_t>(0, std::size(CODES) - 1)];
        descs[static_cast<std::size_t>(k)] = shader_desc{code.data(), code.size(), "main", 0, nullptr, nullptr};
        subobjects.push_back({in.PickValueInArray(SHADER_TYPES), 1, &descs[static_cast<std::size_t>(k)]});
      }
      pipelines.push_back(game.CreatePipeline(pipeline_layout{}, subobjects));
    }
    brelmo::sim::GameCommandList list(game.device());
    int steps = 0;
    while (in.remaining_bytes() > 0 && steps++ < 128) {
      const int op = in.ConsumeIntegralInRange<int>(0, 7);
      if (op == 0) {
        const pipeline p = pipelines[in.ConsumeIntegralInRange<std::size_t>(0, pipelines.size() - 1)];
        list.BindPipeline(static_cast<pipeline_stage>(in.PickValueInArray(BIND_STAGES)), p);
        continue;
      }
      if (op == 1) {
        const std::size_t which = in.ConsumeIntegralInRange<std::size_t>(0, pipelines.size() - 1);
        // The zero handle prevents a second destroy. The slot stays, so pipelines never becomes
        // empty and size() - 1 cannot wrap; a later bind may pick the zero handle.
        if (pipelines[which].handle != 0) game.DestroyPipeline(pipelines[which]);
        pipelines[which] = {};
        continue;
      }
      trace = {};
      // The list still holds the calls of earlier steps, so the checks below start at this index.
      const std::size_t before = list.cmd().Calls().size();
      const std::uint32_t a = in.ConsumeIntegralInRange<std::uint32_t>(0, 9);
      std::string expected;
      bool dropped = false;
      switch (op) {
        case 2:
          dropped = list.Draw(a, 1, 0, 0);
          expected = "draw(" + std::to_string(a) + ", 1, 0, 0)";
          break;
        case 3:
          dropped = list.DrawIndexed(a, 1, 0, -1, 0);
          expected = "draw_indexed(" + std::to_string(a) + ", 1, 0, -1, 0)";
          break;
        case 4:
          dropped = list.Dispatch(a, 1, 1);
          expected = "dispatch(" + std::to_string(a) + ", 1, 1)";
          break;
        case 5:
          dropped = list.DispatchMesh(a, 1, 1);
          expected = "dispatch_mesh(" + std::to_string(a) + ", 1, 1)";
          break;
        default: {
          const auto type = static_cast<indirect_command>(in.ConsumeIntegralInRange<std::uint32_t>(0, 5));
          dropped = list.DrawOrDispatchIndirect(type, resource{0x900}, a, 1, 16);
          expected = "draw_or_dispatch_indirect(" + std::to_string(static_cast<std::uint32_t>(type)) + ", " +
                     brelmo::sim::HandleText(0x900) + ", " + std::to_string(a) + ", 1, 16)";
          break;
        }
      }
      // With one subscriber that asks only for an undo, trace.changed is true: the host must drop
      // the game's draw, and the check below then expects the utility's single recording of it.
      Require(dropped == (trace.skipped || trace.changed), "the host drops the game's command exactly when asked");
      const auto& calls = list.cmd().Calls();
      // Counts calls by name up to and including the bracket. For "draw(3, 1, 0, 0)" the prefix is
      // "draw(", which "draw_indexed(" does not start with. Arguments are left out here so that a
      // second recording with other arguments is counted too.
      std::size_t recorded = 0;
      for (std::size_t c = before; c < calls.size(); ++c)
        recorded += calls[c].rfind(expected.substr(0, expected.find('(') + 1), 0) == 0;
      Require(recorded == (trace.skipped ? 0u : 1u), "the command is recorded once, or not at all when skipped");
      if (!trace.skipped && recorded == 1) {
        bool same = false;
        for (std::size_t c = before; c < calls.size(); ++c) same |= calls[c] == expected;
        Require(same, "the utility records the game's own arguments");
      }
      if (trace.skipped) {
        Require(trace.afters.empty(), "a skipped command runs no after function");
      } else if (trace.changed) {
        std::vector<const Subscriber*> afters;
        for (const Subscriber* s : trace.followed) {
          if (s->after) afters.push_back(s);
        }
        Require(trace.afters == afters, "afters run in call order");
      } else {
        Require(trace.afters.empty() && trace.undos.empty(), "an unchanged command runs nothing afterwards");
      }
      // Built for skipped commands as well: a skip cancels the afters but not the undos. If A asks
      // for an undo and B then asks for an undo and a skip, the expected order is B, A.
      std::vector<const Subscriber*> undos;
      for (auto it = trace.followed.rbegin(); it != trace.followed.rend(); ++it) {
        if ((*it)->undo) undos.push_back(*it);
      }
      if (trace.skipped || trace.changed) Require(trace.undos == undos, "undos run in reverse call order");
    }
  }
  ca::Use(brelmo::os::PROCESS_DETACH);
  // Both owners must go, or the next input would start with subscriptions that point to freed
  // subscribers.
  ca::RemoveSubscriptions(&OWNER_TAGS[0]);
  ca::RemoveSubscriptions(&OWNER_TAGS[1]);
  brelmo::sim::Host::Get().ClearLog();
  return 0;
}
