// SPDX-License-Identifier: MIT
#include "host/imgui_real.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <backends/imgui_impl_vulkan.h>
#include <stb/stb_image_write.h>
#include <vulkan/vulkan.h>

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "host/effect_runtime.h"
#include "host/host.h"

namespace brelmo::sim {

namespace {

constexpr char TEXT_FONT[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr char ICON_FONT[] = "/usr/share/fonts/truetype/font-awesome/fontawesome-webfont.ttf";
constexpr ImWchar ICON_RANGE[] = {0xF000, 0xF2E0, 0};
// Fonts baked into the atlas, as multiples of the base size: a pushed size takes the nearest.
constexpr float FONT_SCALES[] = {1.f, 0.75f};

void Check(VkResult result, const char* what) {
  if (result != VK_SUCCESS) throw std::runtime_error(std::string(what) + " failed (" + std::to_string(result) + ")");
}

// Colour indices of the table version -> 1.86's; -1 where 1.86 has no such colour.
int ColourIndex(int table_index) {
  if (table_index >= 0 && table_index <= ImGuiCol_HeaderActive) return table_index;
  if (table_index == imgui::COL_TEXT_SELECTED_BG) return ImGuiCol_TextSelectedBg;
  if (table_index == imgui::COL_NAV_CURSOR) return ImGuiCol_NavHighlight;
  return -1;
}

}  // namespace

struct RealImGui::Impl {
  Options options;
  ImGuiContext* context = nullptr;
  std::vector<ImFont*> fonts;
  imgui::function_table table{};
  std::map<std::string, Rect> rects;

  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  std::uint32_t queue_family = 0;
  VkQueue queue = VK_NULL_HANDLE;
  VkRenderPass render_pass = VK_NULL_HANDLE;
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory image_memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  VkFramebuffer framebuffer = VK_NULL_HANDLE;
  VkBuffer readback = VK_NULL_HANDLE;
  VkDeviceMemory readback_memory = VK_NULL_HANDLE;
  VkDescriptorPool descriptor_pool = VK_NULL_HANDLE;
  VkCommandPool command_pool = VK_NULL_HANDLE;
  VkCommandBuffer commands = VK_NULL_HANDLE;
  VkFence fence = VK_NULL_HANDLE;
  bool backend = false;

  void CreateDevice();
  void CreateTarget();
  std::uint32_t MemoryType(std::uint32_t bits, VkMemoryPropertyFlags flags) const;
  void Submit(const std::function<void(VkCommandBuffer)>& record);
  void LoadFonts();
  void FillTable();
  void Destroy();
};

namespace {
RealImGui::Impl* current = nullptr;

void NoteRect(const char* label) {
  const char* end = ImGui::FindRenderedTextEnd(label);
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  current->rects[std::string(label, end)] = {min.x, min.y, max.x, max.y};
}
// Sliders and inputs: the frame only, without the label beside it.
void NoteFrameRect(const char* label) {
  const char* end = ImGui::FindRenderedTextEnd(label);
  const ImVec2 min = ImGui::GetItemRectMin();
  current->rects[std::string(label, end)] = {min.x, min.y, min.x + ImGui::CalcItemWidth(),
                                             min.y + ImGui::GetFrameHeight()};
}

// The table's own functions, where 1.86 differs from the table version.
void Text(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  ImGui::TextV(fmt, args);
  va_end(args);
}
void TextWrapped(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  ImGui::TextWrappedV(fmt, args);
  va_end(args);
}
void BulletText(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  ImGui::BulletTextV(fmt, args);
  va_end(args);
}
void LabelText(const char* label, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  ImGui::LabelTextV(label, fmt, args);
  va_end(args);
}
void SetItemTooltip(const char* fmt, ...) {
  if (!ImGui::IsItemHovered()) return;
  va_list args;
  va_start(args, fmt);
  ImGui::SetTooltipV(fmt, args);
  va_end(args);
}
void TextUnformatted(const char* text, const char* end) { ImGui::TextUnformatted(text, end); }
bool Button(const char* label, const ImVec2& size) {
  const bool pressed = ImGui::Button(label, size);
  NoteRect(label);
  return pressed;
}
// 1.86 has no flag that makes an invisible button take focus: a click focuses it anyway.
bool InvisibleButton(const char* id, const ImVec2& size, ImGuiButtonFlags flags) {
  const bool pressed = ImGui::InvisibleButton(id, size, flags & ImGuiButtonFlags_MouseButtonMask_);
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  current->rects[id] = {min.x, min.y, max.x, max.y};  // its id is all "##": keep it whole
  return pressed;
}
bool SliderFloat(const char* label, float* v, float v_min, float v_max, const char* format, ImGuiSliderFlags flags) {
  const bool changed = ImGui::SliderFloat(label, v, v_min, v_max, format, flags);
  NoteFrameRect(label);
  return changed;
}
bool SliderInt(const char* label, int* v, int v_min, int v_max, const char* format, ImGuiSliderFlags flags) {
  const bool changed = ImGui::SliderInt(label, v, v_min, v_max, format, flags);
  NoteFrameRect(label);
  return changed;
}

struct InputCallback {
  ImGuiInputTextCallback callback;
  void* user_data;
};
// Hands the add-on the table version's event numbers.
int TranslateInputCallback(ImGuiInputTextCallbackData* data) {
  auto* chained = static_cast<InputCallback*>(data->UserData);
  const ImGuiInputTextFlags event = data->EventFlag;
  if (event == ImGuiInputTextFlags_CallbackResize) data->EventFlag = imgui::INPUT_TEXT_CALLBACK_RESIZE;
  data->UserData = chained->user_data;
  const int result = chained->callback(data);
  data->UserData = chained;
  data->EventFlag = event;
  return result;
}
bool InputTextWithHint(const char* label, const char* hint, char* buf, size_t size, ImGuiInputTextFlags flags,
                       ImGuiInputTextCallback callback, void* user_data) {
  ImGuiInputTextFlags own = flags & ~imgui::INPUT_TEXT_CALLBACK_RESIZE;
  if ((flags & imgui::INPUT_TEXT_CALLBACK_RESIZE) != 0) own |= ImGuiInputTextFlags_CallbackResize;
  InputCallback chained{callback, user_data};
  const bool changed = ImGui::InputTextWithHint(label, hint, buf, size, own,
                                                callback != nullptr ? &TranslateInputCallback : nullptr,
                                                callback != nullptr ? &chained : nullptr);
  NoteFrameRect(label);
  return changed;
}
bool TreeNodeEx(const char* label, ImGuiTreeNodeFlags flags) { return ImGui::TreeNodeEx(label, flags); }
void PushID(const char* id) { ImGui::PushID(id); }
void PushStyleColor(ImGuiCol idx, const ImVec4& col) {
  const int own = ColourIndex(idx);
  // An index 1.86 lacks still takes a slot, so that the add-on's pop count stays right.
  if (own < 0) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_Text));
  } else {
    ImGui::PushStyleColor(own, col);
  }
}
void PopStyleColor(int count) { ImGui::PopStyleColor(count); }
void PushStyleVar(ImGuiStyleVar idx, float val) { ImGui::PushStyleVar(idx, val); }
void PopStyleVar(int count) { ImGui::PopStyleVar(count); }
// A size is served by the baked font nearest to it.
void PushFont(ImFont* font, float size) {
  if (font == nullptr && size > 0.f) {
    for (ImFont* candidate : current->fonts) {
      if (font == nullptr || std::fabs(candidate->FontSize - size) < std::fabs(font->FontSize - size)) font = candidate;
    }
  }
  ImGui::PushFont(font);
}
void PopFont() { ImGui::PopFont(); }
void BeginDisabled(bool disabled) { ImGui::BeginDisabled(disabled); }
const ImVec4& GetStyleColorVec4(ImGuiCol idx) {
  const int own = ColourIndex(idx);
  return ImGui::GetStyleColorVec4(own < 0 ? ImGuiCol_Text : own);
}
ImU32 GetColorU32(ImGuiCol idx, float alpha_mul) {
  const int own = ColourIndex(idx);
  return ImGui::GetColorU32(own < 0 ? ImGuiCol_Text : own, alpha_mul);
}
bool IsItemHovered(ImGuiHoveredFlags flags) { return ImGui::IsItemHovered(flags); }
bool IsKeyPressed(int key, bool repeat) {
  const ImGuiInputReadMode mode = repeat ? ImGuiInputReadMode_Repeat : ImGuiInputReadMode_Pressed;
  switch (key) {
    case imgui::KEY_LEFT_ARROW: return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_LeftArrow), repeat);
    case imgui::KEY_RIGHT_ARROW: return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_RightArrow), repeat);
    case imgui::KEY_GAMEPAD_DPAD_LEFT: return ImGui::IsNavInputTest(ImGuiNavInput_DpadLeft, mode);
    case imgui::KEY_GAMEPAD_DPAD_RIGHT: return ImGui::IsNavInputTest(ImGuiNavInput_DpadRight, mode);
    default: return false;
  }
}
ImVec2 CalcTextSize(const char* text, const char* end, bool hide, float wrap) {
  return ImGui::CalcTextSize(text, end, hide, wrap);
}

void AddRectFilled(ImDrawList* list, const ImVec2& a, const ImVec2& b, ImU32 col, float rounding, ImDrawFlags flags) {
  list->AddRectFilled(a, b, col, rounding, flags);
}
void AddRect(ImDrawList* list, const ImVec2& a, const ImVec2& b, ImU32 col, float rounding, ImDrawFlags flags,
             float thickness) {
  list->AddRect(a, b, col, rounding, flags, thickness);
}
void AddLine(ImDrawList* list, const ImVec2& a, const ImVec2& b, ImU32 col, float thickness) {
  list->AddLine(a, b, col, thickness);
}
void AddText(ImDrawList* list, const ImVec2& pos, ImU32 col, const char* begin, const char* end) {
  list->AddText(pos, col, begin, end);
}
void PushClipRect(ImDrawList* list, const ImVec2& a, const ImVec2& b, bool intersect) {
  list->PushClipRect(a, b, intersect);
}
void PopClipRect(ImDrawList* list) { list->PopClipRect(); }
}  // namespace

void RealImGui::Impl::FillTable() {
  table.GetIO = &ImGui::GetIO;
  table.GetStyle = &ImGui::GetStyle;
  table.Text = &Text;
  table.TextUnformatted = &TextUnformatted;
  table.TextWrapped = &TextWrapped;
  table.BulletText = &BulletText;
  table.LabelText = &LabelText;
  table.Button = &Button;
  table.InvisibleButton = &InvisibleButton;
  table.SliderFloat = &SliderFloat;
  table.SliderInt = &SliderInt;
  table.InputTextWithHint = &InputTextWithHint;
  table.TreeNodeEx = &TreeNodeEx;
  table.TreePop = &ImGui::TreePop;
  table.SetItemTooltip = &SetItemTooltip;
  table.SameLine = &ImGui::SameLine;
  table.Indent = &ImGui::Indent;
  table.Unindent = &ImGui::Unindent;
  table.BeginGroup = &ImGui::BeginGroup;
  table.EndGroup = &ImGui::EndGroup;
  table.AlignTextToFramePadding = &ImGui::AlignTextToFramePadding;
  table.GetCursorPosY = &ImGui::GetCursorPosY;
  table.SetCursorPosY = &ImGui::SetCursorPosY;
  table.CalcItemWidth = &ImGui::CalcItemWidth;
  table.CalcTextSize = &CalcTextSize;
  table.GetTextLineHeight = &ImGui::GetTextLineHeight;
  table.GetFrameHeight = &ImGui::GetFrameHeight;
  table.PushID = &PushID;
  table.PopID = &ImGui::PopID;
  table.PushStyleColor = &PushStyleColor;
  table.PopStyleColor = &PopStyleColor;
  table.PushStyleVar = &PushStyleVar;
  table.PopStyleVar = &PopStyleVar;
  table.PushFont = &PushFont;
  table.PopFont = &PopFont;
  table.BeginDisabled = &BeginDisabled;
  table.EndDisabled = &ImGui::EndDisabled;
  table.GetFontSize = &ImGui::GetFontSize;
  table.GetStyleColorVec4 = &GetStyleColorVec4;
  table.GetColorU32 = &GetColorU32;
  table.GetItemRectMin = &ImGui::GetItemRectMin;
  table.GetItemRectMax = &ImGui::GetItemRectMax;
  table.IsItemHovered = &IsItemHovered;
  table.IsItemActive = &ImGui::IsItemActive;
  table.IsItemFocused = &ImGui::IsItemFocused;
  table.IsKeyPressed = &IsKeyPressed;
  table.GetMousePos = &ImGui::GetMousePos;
  table.GetWindowDrawList = &ImGui::GetWindowDrawList;
  table.DrawList_AddRectFilled = &AddRectFilled;
  table.DrawList_AddRect = &AddRect;
  table.DrawList_AddLine = &AddLine;
  table.DrawList_AddText = &AddText;
  table.DrawList_PushClipRect = &PushClipRect;
  table.DrawList_PopClipRect = &PopClipRect;
}

std::uint32_t RealImGui::Impl::MemoryType(std::uint32_t bits, VkMemoryPropertyFlags flags) const {
  VkPhysicalDeviceMemoryProperties properties;
  vkGetPhysicalDeviceMemoryProperties(physical, &properties);
  for (std::uint32_t i = 0; i < properties.memoryTypeCount; ++i) {
    if ((bits & (1u << i)) != 0 && (properties.memoryTypes[i].propertyFlags & flags) == flags) return i;
  }
  throw std::runtime_error("no suitable Vulkan memory type");
}

void RealImGui::Impl::CreateDevice() {
  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.pApplicationName = "brelmo-host";
  app.apiVersion = VK_API_VERSION_1_1;
  VkInstanceCreateInfo instance_info{};
  instance_info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  instance_info.pApplicationInfo = &app;
  Check(vkCreateInstance(&instance_info, nullptr, &instance), "vkCreateInstance");

  std::uint32_t count = 0;
  vkEnumeratePhysicalDevices(instance, &count, nullptr);
  if (count == 0) throw std::runtime_error("no Vulkan device");
  std::vector<VkPhysicalDevice> devices(count);
  vkEnumeratePhysicalDevices(instance, &count, devices.data());
  physical = devices[0];

  std::uint32_t families = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(physical, &families, nullptr);
  std::vector<VkQueueFamilyProperties> family_properties(families);
  vkGetPhysicalDeviceQueueFamilyProperties(physical, &families, family_properties.data());
  bool found = false;
  for (std::uint32_t i = 0; i < families && !found; ++i) {
    if ((family_properties[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) != 0) {
      queue_family = i;
      found = true;
    }
  }
  if (!found) throw std::runtime_error("no graphics queue");
  const float priority = 1.f;
  VkDeviceQueueCreateInfo queue_info{};
  queue_info.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
  queue_info.queueFamilyIndex = queue_family;
  queue_info.queueCount = 1;
  queue_info.pQueuePriorities = &priority;
  VkDeviceCreateInfo device_info{};
  device_info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  device_info.queueCreateInfoCount = 1;
  device_info.pQueueCreateInfos = &queue_info;
  Check(vkCreateDevice(physical, &device_info, nullptr, &device), "vkCreateDevice");
  vkGetDeviceQueue(device, queue_family, 0, &queue);

  VkCommandPoolCreateInfo pool_info{};

  pool_info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  pool_info.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pool_info.queueFamilyIndex = queue_family;
  Check(vkCreateCommandPool(device, &pool_info, nullptr, &command_pool), "vkCreateCommandPool");
  VkCommandBufferAllocateInfo allocate{};
  allocate.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  allocate.commandPool = command_pool;
  allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  allocate.commandBufferCount = 1;
  Check(vkAllocateCommandBuffers(device, &allocate, &commands), "vkAllocateCommandBuffers");
  VkFenceCreateInfo fence_info{};
  fence_info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  Check(vkCreateFence(device, &fence_info, nullptr, &fence), "vkCreateFence");

  VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 16}};
  VkDescriptorPoolCreateInfo descriptor_info{};
  descriptor_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  descriptor_info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
  descriptor_info.maxSets = 16;
  descriptor_info.poolSizeCount = 1;
  descriptor_info.pPoolSizes = sizes;
  Check(vkCreateDescriptorPool(device, &descriptor_info, nullptr, &descriptor_pool), "vkCreateDescriptorPool");
}

void RealImGui::Impl::CreateTarget() {
  const VkFormat format = VK_FORMAT_R8G8B8A8_UNORM;
  VkAttachmentDescription attachment{};
  attachment.format = format;
  attachment.samples = VK_SAMPLE_COUNT_1_BIT;
  attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  attachment.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  attachment.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  VkAttachmentReference reference{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkSubpassDescription subpass{};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = 1;
  subpass.pColorAttachments = &reference;
  VkSubpassDependency dependency{};
  dependency.srcSubpass = 0;
  dependency.dstSubpass = VK_SUBPASS_EXTERNAL;
  dependency.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  dependency.dstStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT;
  dependency.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  dependency.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
  VkRenderPassCreateInfo pass_info{};
  pass_info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
  pass_info.attachmentCount = 1;
  pass_info.pAttachments = &attachment;
  pass_info.subpassCount = 1;
  pass_info.pSubpasses = &subpass;
  pass_info.dependencyCount = 1;
  pass_info.pDependencies = &dependency;
  Check(vkCreateRenderPass(device, &pass_info, nullptr, &render_pass), "vkCreateRenderPass");

  VkImageCreateInfo image_info{};

  image_info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  image_info.imageType = VK_IMAGE_TYPE_2D;
  image_info.format = format;
  image_info.extent = {static_cast<std::uint32_t>(options.width), static_cast<std::uint32_t>(options.height), 1};
  image_info.mipLevels = 1;
  image_info.arrayLayers = 1;
  image_info.samples = VK_SAMPLE_COUNT_1_BIT;
  image_info.tiling = VK_IMAGE_TILING_OPTIMAL;
  image_info.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  image_info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  Check(vkCreateImage(device, &image_info, nullptr, &image), "vkCreateImage");
  VkMemoryRequirements requirements;
  vkGetImageMemoryRequirements(device, image, &requirements);
  VkMemoryAllocateInfo memory_info{};
  memory_info.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  memory_info.allocationSize = requirements.size;
  memory_info.memoryTypeIndex = MemoryType(requirements.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  Check(vkAllocateMemory(device, &memory_info, nullptr, &image_memory), "vkAllocateMemory");
  vkBindImageMemory(device, image, image_memory, 0);

  VkImageViewCreateInfo view_info{};

  view_info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  view_info.image = image;
  view_info.viewType = VK_IMAGE_VIEW_TYPE_2D;
  view_info.format = format;
  view_info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  Check(vkCreateImageView(device, &view_info, nullptr, &view), "vkCreateImageView");
  VkFramebufferCreateInfo framebuffer_info{};
  framebuffer_info.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
  framebuffer_info.renderPass = render_pass;
  framebuffer_info.attachmentCount = 1;
  framebuffer_info.pAttachments = &view;
  framebuffer_info.width = static_cast<std::uint32_t>(options.width);
  framebuffer_info.height = static_cast<std::uint32_t>(options.height);
  framebuffer_info.layers = 1;
  Check(vkCreateFramebuffer(device, &framebuffer_info, nullptr, &framebuffer), "vkCreateFramebuffer");

  VkBufferCreateInfo buffer_info{};

  buffer_info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  buffer_info.size = static_cast<VkDeviceSize>(options.width) * static_cast<VkDeviceSize>(options.height) * 4;
  buffer_info.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  Check(vkCreateBuffer(device, &buffer_info, nullptr, &readback), "vkCreateBuffer");
  vkGetBufferMemoryRequirements(device, readback, &requirements);
  memory_info.allocationSize = requirements.size;
  memory_info.memoryTypeIndex = MemoryType(requirements.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                                                             VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  Check(vkAllocateMemory(device, &memory_info, nullptr, &readback_memory), "vkAllocateMemory");
  vkBindBufferMemory(device, readback, readback_memory, 0);
}

void RealImGui::Impl::Submit(const std::function<void(VkCommandBuffer)>& record) {
  Check(vkResetCommandBuffer(commands, 0), "vkResetCommandBuffer");
  VkCommandBufferBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  Check(vkBeginCommandBuffer(commands, &begin), "vkBeginCommandBuffer");
  record(commands);
  Check(vkEndCommandBuffer(commands), "vkEndCommandBuffer");
  VkSubmitInfo submit{};
  submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &commands;
  Check(vkResetFences(device, 1, &fence), "vkResetFences");
  Check(vkQueueSubmit(queue, 1, &submit, fence), "vkQueueSubmit");
  Check(vkWaitForFences(device, 1, &fence, VK_TRUE, UINT64_MAX), "vkWaitForFences");
}

// Every size the page may push is baked before the font texture is made; each carries the
// icon font merged in, so that icon glyphs show at every size.
void RealImGui::Impl::LoadFonts() {
  ImGuiIO& io = ImGui::GetIO();
  if (!std::filesystem::exists(TEXT_FONT) || !std::filesystem::exists(ICON_FONT)) {
    throw std::runtime_error(std::string("fonts missing: ") + TEXT_FONT + ", " + ICON_FONT);
  }
  for (float scale : FONT_SCALES) {
    const float size = std::round(options.font_size * scale);
    ImFont* font = io.Fonts->AddFontFromFileTTF(TEXT_FONT, size);
    ImFontConfig merge;
    merge.MergeMode = true;
    merge.GlyphMinAdvanceX = size;
    io.Fonts->AddFontFromFileTTF(ICON_FONT, size, &merge, ICON_RANGE);
    if (font == nullptr) throw std::runtime_error("font loading failed");
    fonts.push_back(font);
  }
  io.FontDefault = fonts.front();
  Submit([](VkCommandBuffer cmd) { ImGui_ImplVulkan_CreateFontsTexture(cmd); });
  ImGui_ImplVulkan_DestroyFontUploadObjects();
}

void RealImGui::Impl::Destroy() {
  if (device != VK_NULL_HANDLE) vkDeviceWaitIdle(device);
  if (backend) ImGui_ImplVulkan_Shutdown();
  if (context != nullptr) ImGui::DestroyContext(context);
  if (device != VK_NULL_HANDLE) {
    vkDestroyFence(device, fence, nullptr);
    vkDestroyCommandPool(device, command_pool, nullptr);
    vkDestroyDescriptorPool(device, descriptor_pool, nullptr);
    vkDestroyBuffer(device, readback, nullptr);
    vkFreeMemory(device, readback_memory, nullptr);
    vkDestroyFramebuffer(device, framebuffer, nullptr);
    vkDestroyImageView(device, view, nullptr);
    vkDestroyImage(device, image, nullptr);
    vkFreeMemory(device, image_memory, nullptr);
    vkDestroyRenderPass(device, render_pass, nullptr);
    vkDestroyDevice(device, nullptr);
  }
  if (instance != VK_NULL_HANDLE) vkDestroyInstance(instance, nullptr);
}

RealImGui::RealImGui(const Options& options) : impl_(std::make_unique<Impl>()) {
  if (current != nullptr) throw std::runtime_error("one RealImGui at a time");
  impl_->options = options;
  try {
    impl_->CreateDevice();
    impl_->CreateTarget();
    IMGUI_CHECKVERSION();
    impl_->context = ImGui::CreateContext();
    current = impl_.get();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = ImVec2(static_cast<float>(options.width), static_cast<float>(options.height));
    io.DeltaTime = 1.f / 60.f;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
    for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = key;
    ImGui::StyleColorsDark();

    ImGui_ImplVulkan_InitInfo info{};
    info.Instance = impl_->instance;
    info.PhysicalDevice = impl_->physical;
    info.Device = impl_->device;
    info.QueueFamily = impl_->queue_family;
    info.Queue = impl_->queue;
    info.DescriptorPool = impl_->descriptor_pool;
    info.MinImageCount = 2;  // the backend insists even offscreen
    info.ImageCount = 2;
    info.MSAASamples = VK_SAMPLE_COUNT_1_BIT;
    if (!ImGui_ImplVulkan_Init(&info, impl_->render_pass)) throw std::runtime_error("ImGui_ImplVulkan_Init failed");
    impl_->backend = true;
    impl_->LoadFonts();
    impl_->FillTable();
  } catch (...) {
    impl_->Destroy();
    current = nullptr;
    throw;
  }
}

RealImGui::~RealImGui() {
  impl_->Destroy();
  current = nullptr;
}

const imgui::function_table* RealImGui::Table() const { return &impl_->table; }

bool RealImGui::FontHasGlyph(std::uint32_t codepoint) const {
  if (impl_->fonts.empty()) return false;
  for (ImFont* font : impl_->fonts) {
    if (font->FindGlyphNoFallback(static_cast<ImWchar>(codepoint)) == nullptr) return false;
  }
  return true;
}
int RealImGui::Width() const { return impl_->options.width; }
int RealImGui::Height() const { return impl_->options.height; }

void RealImGui::SetMouse(float x, float y, bool left_down) {
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(x, y);
  io.MouseDown[0] = left_down;
}

void RealImGui::SetKey(int imgui_key, bool down) {
  if (imgui_key >= 0 && imgui_key < ImGuiKey_COUNT) ImGui::GetIO().KeysDown[imgui_key] = down;
}

void RealImGui::SetNavInput(int nav_input, float amount) {
  if (nav_input >= 0 && nav_input < ImGuiNavInput_COUNT) ImGui::GetIO().NavInputs[nav_input] = amount;
}

const RealImGui::Rect* RealImGui::ItemRect(const std::string& label) const {
  auto it = impl_->rects.find(label);
  return it == impl_->rects.end() ? nullptr : &it->second;
}

void RealImGui::Frame(EffectRuntime& runtime, const std::set<std::uint32_t>& keys) {
  runtime.Present(keys, false);
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(static_cast<float>(impl_->options.width), static_cast<float>(impl_->options.height));
  io.DeltaTime = 1.f / 60.f;
  impl_->rects.clear();
  ImGui_ImplVulkan_NewFrame();
  ImGui::NewFrame();
  // A copy: a page may unregister itself.
  const auto overlays = Host::Get().Overlays();
  for (const auto& overlay : overlays) {
    ImGui::SetNextWindowPos(ImVec2(0.f, 0.f));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin(overlay.title.c_str(), nullptr,
                 ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                     ImGuiWindowFlags_NoSavedSettings);
    overlay.callback(&runtime);
    ImGui::End();
  }
  ImGui::Render();
}

std::vector<std::uint8_t> RealImGui::Render() {
  Impl& impl = *impl_;
  ImDrawData* draw_data = ImGui::GetDrawData();
  impl.Submit([&](VkCommandBuffer cmd) {
    VkClearValue clear{};
    clear.color = {{0.05f, 0.05f, 0.06f, 1.f}};
    VkRenderPassBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    begin.renderPass = impl.render_pass;
    begin.framebuffer = impl.framebuffer;
    begin.renderArea.extent = {static_cast<std::uint32_t>(impl.options.width),
                               static_cast<std::uint32_t>(impl.options.height)};
    begin.clearValueCount = 1;
    begin.pClearValues = &clear;
    vkCmdBeginRenderPass(cmd, &begin, VK_SUBPASS_CONTENTS_INLINE);
    if (draw_data != nullptr) ImGui_ImplVulkan_RenderDrawData(draw_data, cmd);
    vkCmdEndRenderPass(cmd);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {static_cast<std::uint32_t>(impl.options.width),
                          static_cast<std::uint32_t>(impl.options.height), 1};
    vkCmdCopyImageToBuffer(cmd, impl.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, impl.readback, 1, &region);
  });
  const std::size_t size = static_cast<std::size_t>(impl.options.width) * impl.options.height * 4;
  std::vector<std::uint8_t> pixels(size);
  void* mapped = nullptr;
  Check(vkMapMemory(impl.device, impl.readback_memory, 0, size, 0, &mapped), "vkMapMemory");
  std::memcpy(pixels.data(), mapped, size);
  vkUnmapMemory(impl.device, impl.readback_memory);
  // Blending leaves partial alpha where the page is translucent; the picture is opaque.
  for (std::size_t i = 3; i < size; i += 4) pixels[i] = 255;
  return pixels;
}

bool RealImGui::SavePng(const std::string& path) {
  const std::vector<std::uint8_t> pixels = Render();
  return stbi_write_png(path.c_str(), impl_->options.width, impl_->options.height, 4, pixels.data(),
                        impl_->options.width * 4) != 0;
}

}  // namespace brelmo::sim
