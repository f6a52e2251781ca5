// SPDX-License-Identifier: MIT
// The draw path end to end, with the constant injection attached as the mod attaches it:
// generated layouts (and hostile ones: a null array behind a count), pipelines with listed code,
// other code, empty code and null code on any of them, binds, every draw kind, and destroys of
// pipelines and layouts while they are bound. Checked at every step: a push never writes more
// values than the pushed parameter holds (nor past Vulkan's 128 bytes); a pipeline reaches the
// device with a replacement program only when the device takes its container and its layout
// carries the whole block.
#include <fuzzer/FuzzedDataProvider.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fuzz/layout_generator.h"
#include "host/game.h"
#include "host/host.h"
#include "host/recording.h"
#include "mods/shader/use.h"
#include "support/dxil_fixture.h"

namespace {

using namespace reshade::api;
using reshade::addon_event;
namespace ms = brelmo::mods::shader;

void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

constexpr std::uint32_t BLOCK_VALUES = 4;
constexpr std::uint64_t VULKAN_PUSH_BYTES = 128;
struct Block {
  float values[BLOCK_VALUES] = {1.f, 2.f, 3.f, 4.f};
} block;

// The programs in the containers a build may embed, and one the framework does not recognise.
std::vector<std::uint8_t> Spirv() {
  const std::uint32_t words[] = {0x07230203, 0x00010600, 0, 8, 0, 0};
  std::vector<std::uint8_t> bytes(sizeof(words));
  std::memcpy(bytes.data(), words, sizeof(words));
  return bytes;
}
std::vector<std::uint8_t> Dxil() {
  const brelmo::test::DxilFixture fixture = brelmo::test::MakeDxilFixture();
  return {fixture.code().begin(), fixture.code().end()};
}
// The third program is of no known format: every device takes it.
const std::vector<std::uint8_t> PROGRAMS[] = {Spirv(), Dxil(), {'P', 'R', 'O', 'G', 9, 9, 9, 9}};
enum class Format { SPIRV, DXIL, OTHER };

// The game's shaders: two listed (a pixel and a compute shader), one not.
const std::string GAME_CODES[] = {"game pixel code", "game compute code", "game vertex code"};
constexpr pipeline_subobject_type SHADER_TYPES[] = {pipeline_subobject_type::pixel_shader,
                                                    pipeline_subobject_type::compute_shader,
                                                    pipeline_subobject_type::vertex_shader};
constexpr std::uint32_t BIND_STAGES[] = {0x7fffffff, 0x80, 0x800, 0x8, 0x880};

int attached_program = -1;
ms::CustomShaders table;

std::uint32_t Crc(const std::string& code) { return brelmo::utils::ComputeCrc32(code.data(), code.size()); }

// The parameters each live layout was created with, as init_pipeline_layout saw them last.
std::map<std::uint64_t, std::vector<pipeline_layout_param>> layout_params;

void OnInitSeen(device*, std::uint32_t count, const pipeline_layout_param* params, pipeline_layout layout) {
  if (params == nullptr || count > brelmo::utils::pipeline_layout::LAYOUT_PARAM_LIMIT) return;
  layout_params[layout.handle].assign(params, params + count);
}

void Attach(int program) {
  if (program == attached_program) return;
  auto& host = brelmo::sim::Host::Get();
  if (attached_program != -1) {
    host.UnregisterEvent(addon_event::init_pipeline_layout, reinterpret_cast<void*>(&OnInitSeen));
    ms::Use(brelmo::os::PROCESS_DETACH, &table, &block);
  }
  table.clear();
  for (int listed = 0; listed < 2; ++listed) {
    ms::CustomShader entry;
    entry.crc32 = Crc(GAME_CODES[listed]);
    entry.code = PROGRAMS[program];
    table.emplace(entry.crc32, entry);
  }
  ms::Use(brelmo::os::PROCESS_ATTACH, &table, &block);
  host.RegisterEvent(addon_event::init_pipeline_layout, reinterpret_cast<void*>(&OnInitSeen));
  attached_program = program;
}

bool FitsApi(Format format, device_api api) {
  if (format == Format::SPIRV) return api == device_api::vulkan;
  if (format == Format::DXIL) return api == device_api::d3d12;
  return true;
}

// Whether the layout's parameters carry the whole block where a program reads it.
bool CarriesBlock(const std::vector<pipeline_layout_param>& params, device_api api) {
  for (const pipeline_layout_param& p : params) {
    if (p.type != pipeline_layout_param_type::push_constants) continue;
    const constant_range& r = p.push_constants;
    if (api == device_api::d3d12 && r.dx_register_space == 50 && r.dx_register_index == 13 && r.count >= BLOCK_VALUES) {
      return true;
    }
    if (api == device_api::vulkan && r.count >= BLOCK_VALUES && (+r.visibility & 0x30) != 0 &&
        (std::uint64_t{r.binding} + r.count) * 4 <= VULKAN_PUSH_BYTES) {
      return true;
    }
  }
  return false;
}

// Every push the add-on recorded since `from` stays within its parameter.
void CheckPushes(brelmo::sim::GameCommandList& list, std::size_t from, device_api api) {
  const auto& calls = list.cmd().Calls();
  for (std::size_t c = from; c < calls.size(); ++c) {
    unsigned stages = 0, param = 0, first = 0, count = 0;
    std::uint64_t layout = 0;
    if (std::sscanf(calls[c].c_str(), "push_constants(%u, 0x%" SCNx64 ", %u, %u, %u,", &stages, &layout, &param, &first,
                    &count) != 5) {
      continue;
    }
    Require(count == BLOCK_VALUES, "the add-on pushes the whole block");
    const auto found = layout_params.find(layout);
    if (found == layout_params.end()) continue;  // a separate injection layout, or one destroyed meanwhile
    const auto& params = found->second;
    Require(param < params.size(), "a push names a parameter of the layout");
    const pipeline_layout_param& p = params[param];
    Require(p.type == pipeline_layout_param_type::push_constants, "a push goes into push constants");
    if (api == device_api::vulkan) {
      Require(first >= p.push_constants.binding &&
                  std::uint64_t{first} + count <= std::uint64_t{p.push_constants.binding} + p.push_constants.count,
              "a Vulkan push stays inside its range");
      Require((std::uint64_t{first} + count) * 4 <= VULKAN_PUSH_BYTES, "a Vulkan push stays within 128 bytes");
    } else {
      Require(count <= p.push_constants.count, "a push never writes more values than the parameter holds");
    }
  }
}

struct GamePipeline {
  pipeline handle = {};
  std::uint64_t layout = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  ms::expected_constant_buffer_index = 13;
  ms::expected_constant_buffer_space = 50;
  const int program = in.ConsumeIntegralInRange<int>(0, 2);
  Attach(program);
  const auto format = static_cast<Format>(program);
  const device_api api = in.ConsumeBool() ? (in.ConsumeBool() ? device_api::d3d12 : device_api::vulkan)
                                          : in.PickValueInArray(brelmo::fuzz::APIS);
  layout_params.clear();
  {
    brelmo::sim::Game game(api);
    device* dev = &game.device();
    // Every pipeline the device creates, the game's or a replacement pipeline at a draw.
    game.device().on_create_pipeline = [&](pipeline_layout layout, std::uint32_t count,
                                           const pipeline_subobject* subobjects) {
      bool replaced = false;
      for (std::uint32_t i = 0; i < count; ++i) {
        const auto* desc = static_cast<const shader_desc*>(subobjects[i].data);
        if (desc == nullptr || desc->code == nullptr) continue;
        for (const auto& p : PROGRAMS) {
          if (desc->code_size == p.size() && std::memcmp(desc->code, p.data(), p.size()) == 0) replaced = true;
        }
      }
      if (!replaced) return;
      Require(FitsApi(format, api), "a program reaches only a device that takes its container");
      if (api != device_api::d3d12 && api != device_api::vulkan) return;
      const auto found = layout_params.find(layout.handle);
      Require(found != layout_params.end() && CarriesBlock(found->second, api),
              "a program reaches only a pipeline whose layout carries the whole block");
    };

    std::vector<pipeline_layout> layouts;
    std::vector<GamePipeline> pipelines;
    brelmo::sim::GameCommandList list(game.device());
    int steps = 0;
    while (in.remaining_bytes() > 0 && steps++ < 96) {
      switch (in.ConsumeIntegralInRange<int>(0, 9)) {
        case 0: {  // a layout as a host hands it over
          const brelmo::fuzz::GeneratedLayout generated = brelmo::fuzz::GenerateLayout(in);
          layouts.push_back(game.CreatePipelineLayout(generated.params));
          break;
        }
        case 1: {  // a faulty game's layout: a null array behind a count, refused before it is read
          std::uint32_t count = in.ConsumeBool() ? in.ConsumeIntegral<std::uint32_t>() : 3;
          pipeline_layout_param* params = nullptr;
          auto& host = brelmo::sim::Host::Get();
          const bool widened = host.Dispatch<addon_event::create_pipeline_layout>(dev, count, params);
          Require(!widened && params == nullptr, "a null array is never widened");
          const pipeline_layout layout = {game.device().NewHandle()};
          host.Dispatch<addon_event::init_pipeline_layout>(dev, count,
                                                           static_cast<const pipeline_layout_param*>(params), layout);
          host.Dispatch<addon_event::destroy_pipeline_layout>(dev, layout);
          break;
        }
        case 2: {  // a pipeline with listed, other, empty or null code
          pipeline_layout layout = {};
          if (!layouts.empty() && in.ConsumeIntegralInRange<int>(0, 5) != 0) {
            layout = layouts[in.ConsumeIntegralInRange<std::size_t>(0, layouts.size() - 1)];
          }
          const int shader_count = in.ConsumeIntegralInRange<int>(0, 3);
          std::vector<shader_desc> descs(static_cast<std::size_t>(shader_count));
          std::vector<pipeline_subobject> subobjects;
          for (int k = 0; k < shader_count; ++k) {
            shader_desc& desc = descs[static_cast<std::size_t>(k)];
            const std::string& code = GAME_CODES[in.ConsumeIntegralInRange<std::size_t>(0, std::size(GAME_CODES) - 1)];
            switch (in.ConsumeIntegralInRange<int>(0, 3)) {
              case 0: desc = {code.data(), code.size(), "main", 0, nullptr, nullptr}; break;
              case 1: desc = {code.data(), 0, nullptr, 0, nullptr, nullptr}; break;                 // empty
              case 2: desc = {nullptr, code.size(), nullptr, 0, nullptr, nullptr}; break;           // null code
              default: desc = {code.data(), code.size() - 1, nullptr, 0, nullptr, nullptr}; break;  // other
            }
            const bool no_desc = in.ConsumeIntegralInRange<int>(0, 7) == 0;
            subobjects.push_back({in.PickValueInArray(SHADER_TYPES), 1, no_desc ? nullptr : &desc});
          }
          pipelines.push_back({game.CreatePipeline(layout, subobjects), layout.handle});
          break;
        }
        case 3: {  // bind, maybe a destroyed pipeline
          if (pipelines.empty()) break;
          const GamePipeline& p = pipelines[in.ConsumeIntegralInRange<std::size_t>(0, pipelines.size() - 1)];
          list.BindPipeline(static_cast<pipeline_stage>(in.PickValueInArray(BIND_STAGES)), p.handle);
          break;
        }
        case 4: {  // destroy a pipeline, bound or not
          if (pipelines.empty()) break;
          GamePipeline& p = pipelines[in.ConsumeIntegralInRange<std::size_t>(0, pipelines.size() - 1)];
          if (p.handle.handle != 0) game.DestroyPipeline(p.handle);
          p.handle = {};
          break;
        }
        case 5: {  // destroy a layout its pipelines still use
          if (layouts.empty()) break;
          const std::size_t which = in.ConsumeIntegralInRange<std::size_t>(0, layouts.size() - 1);
          if (layouts[which].handle != 0) {
            game.DestroyPipelineLayout(layouts[which]);
            layout_params.erase(layouts[which].handle);
          }
          layouts[which] = {};
          break;
        }
        default: {  // every draw kind
          const std::size_t before = list.cmd().Calls().size();
          const std::uint32_t a = in.ConsumeIntegralInRange<std::uint32_t>(0, 9);
          switch (in.ConsumeIntegralInRange<int>(0, 4)) {
            case 0: list.Draw(a, 1, 0, 0); break;
            case 1: list.DrawIndexed(a, 1, 0, 0, 0); break;
            case 2: list.Dispatch(a, 1, 1); break;
            case 3: list.DispatchMesh(a, 1, 1); break;
            default:
              list.DrawOrDispatchIndirect(static_cast<indirect_command>(in.ConsumeIntegralInRange<std::uint32_t>(0, 5)),
                                          resource{0x900}, a, 1, 16);
              break;
          }
          CheckPushes(list, before, api);
          break;
        }
      }
    }
    game.device().on_create_pipeline = nullptr;
  }
  brelmo::sim::Host::Get().ClearLog();
  return 0;
}
