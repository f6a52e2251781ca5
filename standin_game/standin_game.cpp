// SPDX-License-Identifier: MIT
#include "standin_game/standin_game.h"

#include <cstring>
#include <span>

#include "standin_game/game_shaders.h"

namespace brelmo::standin_game {

using namespace reshade::api;
namespace vk = sim::vk;

namespace {

// Textures, samplers and constant buffers each have their own register 0 but share Vulkan set 0,
// so a shift per class keeps them apart. The sum of shift and register appears in the layouts and
// again in the descriptor updates, and the two must agree.
constexpr std::uint32_t T = TEXTURE_BINDING_SHIFT;
constexpr std::uint32_t S = SAMPLER_BINDING_SHIFT;
constexpr std::uint32_t B = CONSTANT_BUFFER_BINDING_SHIFT;
constexpr std::uint32_t FULL_SCREEN_TRIANGLE = 3;

// Records the register twice: shifted as the Vulkan binding, and plain as the Direct3D register in
// space 0. With B, register 12 becomes binding B + 12.
constexpr descriptor_range Range(std::uint32_t shift, std::uint32_t reg, std::uint32_t count, descriptor_type type) {
  return {shift + reg, reg, 0, count, shader_stage::pixel, 1, type};
}

constexpr descriptor_range TONE_MAP_RANGES[] = {
    Range(T, 0, 2, descriptor_type::texture_shader_resource_view),
    Range(B, 3, 1, descriptor_type::constant_buffer),
    Range(B, 12, 1, descriptor_type::constant_buffer),
};
constexpr descriptor_range OVERLAY_RANGES[] = {
    Range(T, 0, 2, descriptor_type::texture_shader_resource_view),
    Range(S, 0, 2, descriptor_type::sampler),
    Range(B, 3, 1, descriptor_type::constant_buffer),
};
constexpr descriptor_range OUTPUT_RANGES[] = {
    Range(T, 0, 3, descriptor_type::texture_shader_resource_view),
    Range(S, 1, 1, descriptor_type::sampler),
    Range(B, 3, 1, descriptor_type::constant_buffer),
    Range(B, 12, 1, descriptor_type::constant_buffer),
};

template <std::size_t N>
pipeline_layout_param Param(pipeline_layout_param_type type, const descriptor_range (&ranges)[N]) {
  // Keeps a pointer to `ranges`, not a copy, so the array must outlive the parameter; the arrays
  // above have static storage. Both parameter types used here take their ranges from the
  // `descriptor_table` member.
  pipeline_layout_param p{};
  p.type = type;
  p.descriptor_table.count = N;
  p.descriptor_table.ranges = ranges;
  return p;
}

// Turns a refused call into an exception, so the code after it can use the result without a
// further check.
void Require(bool ok, const char* what) {
  if (!ok) throw vk::VulkanError(std::string("stand-in game: ") + what);
}

}  // namespace

// Builds in order of dependence: layouts, the pipelines made with them, textures and targets,
// their views, buffers, samplers, and last the descriptor tables that name these. RenderFrame then
// creates nothing itself; it fills the constant buffers and records draws over these objects.
StandinGame::StandinGame(vk::VulkanDevice& device, const GameOptions& options)
    : device_(device), options_(options), scene_(MakeScene(options.width, options.height, options.user_interface)) {
  // MakeScene may have raised the size: a request for 64 x 64 becomes 96 x 64. Target and
  // BeginPass read the size from `options_`, so it must be corrected before a target is created.
  options_.width = scene_.colour.width;
  options_.height = scene_.colour.height;
  cmd_list_ = vk::CreateCommandList(device_);

  const pipeline_layout_param tone_map_param = Param(pipeline_layout_param_type::descriptor_table, TONE_MAP_RANGES);
  const pipeline_layout_param overlay_param = Param(pipeline_layout_param_type::descriptor_table, OVERLAY_RANGES);
  // The output pass takes push descriptors, which RenderFrame records anew in every frame; the
  // other two use tables filled once at the end of this constructor.
  const pipeline_layout_param output_param =
      Param(pipeline_layout_param_type::push_descriptors_with_ranges, OUTPUT_RANGES);
  tone_map_layout_ = vk::CreatePipelineLayout(device_, 1, &tone_map_param);
  overlay_layout_ = vk::CreatePipelineLayout(device_, 1, &overlay_param);
  output_layout_ = vk::CreatePipelineLayout(device_, 1, &output_param);
  Require(tone_map_layout_.handle && overlay_layout_.handle && output_layout_.handle, "pipeline layout refused");

  const auto make = [&](pipeline_layout layout, std::span<const std::uint8_t> vs_code,
                        std::span<const std::uint8_t> ps_code, std::uint32_t targets, format target_format) {
    // The host hands these to `create_pipeline` callbacks, which may point them at other code.
    shader_desc vs{vs_code.data(), vs_code.size(), "main", 0, nullptr, nullptr};
    shader_desc ps{ps_code.data(), ps_code.size(), "main", 0, nullptr, nullptr};
    format formats[2] = {target_format, target_format};
    // The entries point at locals of this lambda, so they are good only for the CreatePipeline
    // call. `targets` is the number of formats in use: 2 for the output pass, 1 for the others.
    pipeline_subobject subobjects[] = {
        {pipeline_subobject_type::vertex_shader, 1, &vs},
        {pipeline_subobject_type::pixel_shader, 1, &ps},
        {pipeline_subobject_type::render_target_formats, targets, formats},
    };
    const pipeline p = vk::CreatePipeline(device_, layout, 3, subobjects);
    Require(p.handle != 0, "pipeline refused");
    return Pass{layout, p};
  };
  // Both tone maps share a layout, so the one descriptor table filled below serves whichever of
  // them a frame selects.
  tone_map_one_ = make(tone_map_layout_, ToneMapVs(), ToneMapOneCurvePs(), 1, options_.picture_format);
  tone_map_two_ = make(tone_map_layout_, ToneMapVs(), ToneMapTwoCurvesPs(), 1, options_.picture_format);
  overlay_ = make(overlay_layout_, OverlayVs(), OverlayBlendPs(), 1, options_.picture_format);
  output_ = make(output_layout_, OutputVs(), HdrOutputPs(), 2, options_.output_format);

  scene_colour_ = Texture(scene_.colour);
  adapted_ = Texture(scene_.adapted_luminance);
  user_interface_ = Texture(scene_.user_interface);
  effect_ = Texture(scene_.effect);
  rectangle_ = Texture(scene_.rectangle);
  tone_mapped_ = Target(options_.picture_format);
  blended_ = Target(options_.picture_format);
  hdr_output_ = Target(options_.output_format);
  sdr_output_ = Target(options_.output_format);
  scene_view_ = View(scene_colour_);
  adapted_view_ = View(adapted_);
  ui_view_ = View(user_interface_);
  effect_view_ = View(effect_);
  rectangle_view_ = View(rectangle_);
  tone_mapped_view_ = View(tone_mapped_);
  blended_view_ = View(blended_);
  hdr_view_ = View(hdr_output_);
  sdr_view_ = View(sdr_output_);
  tone_map_consts_ = Buffer(CUSTOM_PIXEL_CONSTS_BYTES);
  overlay_consts_ = Buffer(CUSTOM_PIXEL_CONSTS_BYTES);
  output_consts_ = Buffer(CUSTOM_PIXEL_CONSTS_BYTES);
  shared_consts_ = Buffer(SHARED_PIXEL_CONSTS_BYTES);

  sampler_desc linear{};
  linear.filter = vk::FILTER_LINEAR;
  linear.address_u = linear.address_v = linear.address_w = vk::ADDRESS_CLAMP;
  linear.max_lod = 1000.0f;
  // A copy, so that both samplers clamp at the edges and differ in the filter alone.
  sampler_desc point = linear;
  point.filter = vk::FILTER_POINT;
  Require(device_.create_sampler(linear, &linear_sampler_) && device_.create_sampler(point, &point_sampler_),
          "sampler refused");

  Require(device_.allocate_descriptor_tables(1, tone_map_layout_, 0, &tone_map_table_) &&
              device_.allocate_descriptor_tables(1, overlay_layout_, 0, &overlay_table_),
          "descriptor tables refused");
  // The position in these arrays is the offset from register 0: the tone map gets scene colour at
  // 0 and adapted luminance at 1; the overlay gets the effect layer at 0 and the tone-mapped
  // picture at 1, with the linear sampler at 0 and the point sampler at 1.
  const resource_view tone_map_views[] = {scene_view_, adapted_view_};
  const buffer_range tone_map_consts{tone_map_consts_, 0, CUSTOM_PIXEL_CONSTS_BYTES};
  const buffer_range shared_consts{shared_consts_, 0, SHARED_PIXEL_CONSTS_BYTES};
  const resource_view overlay_views[] = {effect_view_, tone_mapped_view_};
  const sampler overlay_samplers[] = {linear_sampler_, point_sampler_};
  const buffer_range overlay_consts{overlay_consts_, 0, CUSTOM_PIXEL_CONSTS_BYTES};
  // The tables refer to the buffers, not to their contents, so RenderFrame can rewrite the
  // constants without another update. The arrays and ranges named here are locals and must live
  // until the call below.
  const descriptor_table_update updates[] = {
      {tone_map_table_, T + 0, 0, 2, descriptor_type::texture_shader_resource_view, tone_map_views},
      {tone_map_table_, B + 3, 0, 1, descriptor_type::constant_buffer, &tone_map_consts},
      {tone_map_table_, B + 12, 0, 1, descriptor_type::constant_buffer, &shared_consts},
      {overlay_table_, T + 0, 0, 2, descriptor_type::texture_shader_resource_view, overlay_views},
      {overlay_table_, S + 0, 0, 2, descriptor_type::sampler, overlay_samplers},
      {overlay_table_, B + 3, 0, 1, descriptor_type::constant_buffer, &overlay_consts},
  };
  vk::UpdateDescriptorTables(device_, static_cast<std::uint32_t>(std::size(updates)), updates);
}

// Releases users before what they use: the command list, pipelines and tables, then the layouts,
// and views before their resources. The device is called throughout, so it must outlive the game.
StandinGame::~StandinGame() {
  vk::DestroyCommandList(std::move(cmd_list_));
  for (const Pass* pass : {&tone_map_one_, &tone_map_two_, &overlay_, &output_}) {
    if (pass->pipeline.handle != 0) vk::DestroyPipeline(device_, pass->pipeline);
  }
  const descriptor_table tables[] = {tone_map_table_, overlay_table_};
  device_.free_descriptor_tables(2, tables);
  for (pipeline_layout layout : {tone_map_layout_, overlay_layout_, output_layout_}) {
    if (layout.handle != 0) vk::DestroyPipelineLayout(device_, layout);
  }
  device_.destroy_sampler(linear_sampler_);
  device_.destroy_sampler(point_sampler_);
  for (resource_view view : views_) device_.destroy_resource_view(view);
  for (resource r : resources_) device_.destroy_resource(r);
}

namespace {
// One layer, one mip level, one sample. The CPU cannot map a `gpu_only` heap, which is why Texture
// hands over its texels at creation.
resource_desc TextureDesc(std::uint32_t width, std::uint32_t height, format texel_format, resource_usage usage) {
  resource_desc desc;
  desc.type = resource_type::texture_2d;
  desc.texture = {width, height, 1, 1, texel_format, 1};
  desc.heap = memory_heap::gpu_only;
  desc.usage = usage;
  return desc;
}
}  // namespace

resource StandinGame::Texture(const Layer& layer) {
  const resource_desc desc =
      TextureDesc(layer.width, layer.height, format::r32g32b32a32_float, resource_usage::shader_resource);
  // The pitches are in bytes. A texel is four floats, 16 bytes, so the 48 x 32 rectangle layer has
  // rows of 768 and a slice of 24576.
  const subresource_data texels{layer.texels.data(), layer.width * 16, layer.width * layer.height * 16};
  resource r{};
  Require(device_.create_resource(desc, &texels, resource_usage::shader_resource, &r, nullptr), "texture refused");
  resources_.push_back(r);
  return r;
}

// Starts without content, since BeginPass clears a target before a draw. All targets take the
// scene's size, so one viewport fits every pass.
resource StandinGame::Target(format target_format) {
  const resource_desc desc = TextureDesc(options_.width, options_.height, target_format, resource_usage::render_target);
  resource r{};
  Require(device_.create_resource(desc, nullptr, resource_usage::render_target, &r, nullptr), "render target refused");
  resources_.push_back(r);
  return r;
}

resource StandinGame::Buffer(std::size_t bytes) {
  resource_desc desc;
  desc.type = resource_type::buffer;
  desc.buffer = {bytes, 0};
  desc.heap = memory_heap::cpu_to_gpu;
  desc.usage = resource_usage::constant_buffer;
  resource r{};
  Require(device_.create_resource(desc, nullptr, resource_usage::constant_buffer, &r, nullptr), "buffer refused");
  resources_.push_back(r);
  return r;
}

resource_view StandinGame::View(resource texture) {
  resource_view v{};
  Require(device_.create_resource_view(texture, resource_usage::shader_resource, resource_view_desc{}, &v),
          "view refused");
  views_.push_back(v);
  return v;
}

// `bytes` must not exceed the size the buffer was created with. The buffer has to come from
// Buffer, whose `cpu_to_gpu` heap can be mapped.
void StandinGame::Write(resource buffer, const void* data, std::size_t bytes) {
  void* mapped = nullptr;
  Require(device_.map_buffer_region(buffer, 0, bytes, map_access::write_only, &mapped), "buffer not mappable");
  std::memcpy(mapped, data, bytes);
  device_.unmap_buffer_region(buffer);
}

// An empty `target1` means a single target, and the second array entry is then left out of the
// count. Clearing, viewport and scissor are set for each pass, so none depends on what an earlier
// one left.
void StandinGame::BeginPass(resource_view target0, resource_view target1) {
  const render_pass_render_target_desc targets[] = {
      {target0, vk::LOAD_OP_CLEAR, 0, {0, 0, 0, 0}},
      {target1, vk::LOAD_OP_CLEAR, 0, {0, 0, 0, 0}},
  };
  vk::BeginRenderPass(*cmd_list_, target1.handle != 0 ? 2 : 1, targets);
  const viewport vp{0, 0, static_cast<float>(options_.width), static_cast<float>(options_.height), 0, 1};
  const rect scissor{0, 0, static_cast<std::int32_t>(options_.width), static_cast<std::int32_t>(options_.height)};
  vk::BindViewports(*cmd_list_, 0, 1, &vp);
  vk::BindScissorRects(*cmd_list_, 0, 1, &scissor);
}

// Writes the constants first, then records three passes and submits them together: scene colour to
// `tone_mapped_`, that to `blended_`, and that to `hdr_output_` and `sdr_output_`. Each later pass
// reads the picture of the one before, so their order is fixed. The same four buffers serve every
// frame, and a call replaces the constants of the previous one.
void StandinGame::RenderFrame(const FrameConstants& constants) {
  Write(tone_map_consts_, constants.tone_map_rows.values.data(), CUSTOM_PIXEL_CONSTS_BYTES);
  Write(overlay_consts_, constants.overlay_rows.values.data(), CUSTOM_PIXEL_CONSTS_BYTES);
  Write(output_consts_, constants.output_rows.values.data(), CUSTOM_PIXEL_CONSTS_BYTES);
  Write(shared_consts_, constants.shared.data(), SHARED_PIXEL_CONSTS_BYTES);

  vk::VulkanCommandList& cmd = *cmd_list_;
  // The list is reused, so the last frame's commands must go before new ones are recorded.
  vk::ResetCommandList(cmd);

  // Tone map: scene colour to the tone-mapped picture.
  const Pass& tone_map = constants.tone_map == ToneMapPass::TWO_CURVES ? tone_map_two_ : tone_map_one_;
  BeginPass(tone_mapped_view_);
  vk::BindPipeline(cmd, pipeline_stage::all, tone_map.pipeline);
  vk::BindDescriptorTables(cmd, shader_stage::all_graphics, tone_map.layout, 0, 1, &tone_map_table_);
  vk::Draw(cmd, FULL_SCREEN_TRIANGLE, 1, 0, 0);
  vk::EndRenderPass(cmd);

  // Effect layer, screen-blended.
  BeginPass(blended_view_);
  // The tone-mapped picture comes in as a texture through the table and the result goes to a
  // separate target, because a target cannot normally be sampled while it is drawn to.
  vk::BindPipeline(cmd, pipeline_stage::all, overlay_.pipeline);
  vk::BindDescriptorTables(cmd, shader_stage::all_graphics, overlay_.layout, 0, 1, &overlay_table_);
  vk::Draw(cmd, FULL_SCREEN_TRIANGLE, 1, 0, 0);
  vk::EndRenderPass(cmd);

  // HDR output with the interface and the rectangle layer.
  BeginPass(hdr_view_, sdr_view_);
  vk::BindPipeline(cmd, pipeline_stage::all, output_.pipeline);
  const resource_view output_views[] = {blended_view_, ui_view_, rectangle_view_};
  const buffer_range output_consts{output_consts_, 0, CUSTOM_PIXEL_CONSTS_BYTES};
  const buffer_range shared_consts{shared_consts_, 0, SHARED_PIXEL_CONSTS_BYTES};
  // The table field stays empty because push descriptors belong to no table. The bindings, counts
  // and types must match OUTPUT_RANGES; the sampler, for one, sits at register 1, hence S + 1.
  const descriptor_table_update pushes[] = {
      {{}, T + 0, 0, 3, descriptor_type::texture_shader_resource_view, output_views},
      {{}, S + 1, 0, 1, descriptor_type::sampler, &point_sampler_},
      {{}, B + 3, 0, 1, descriptor_type::constant_buffer, &output_consts},
      {{}, B + 12, 0, 1, descriptor_type::constant_buffer, &shared_consts},
  };
  for (const descriptor_table_update& push : pushes) {
    vk::PushDescriptors(cmd, shader_stage::all_graphics, output_.layout, 0, push);
  }
  vk::Draw(cmd, FULL_SCREEN_TRIANGLE, 1, 0, 0);
  vk::EndRenderPass(cmd);

  vk::ExecuteCommandList(device_, cmd);
}

}  // namespace brelmo::standin_game
