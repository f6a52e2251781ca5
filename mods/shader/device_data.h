// SPDX-License-Identifier: MIT
#pragma once
// What constant injection keeps per device, as host private data of the device: where the
// constant block goes, the descriptor parameters that carry custom shaders' extra resources, and
// one shared buffer with the initial contents of their injected constant buffers.
// - Created at init_device, released at destroy_device; the host serialises both.
// - Every add-on module of the framework keeps its own block under its own key (the GUID with
//   the module's token mixed into its last eight bytes): each copy registers its own init_device
//   and destroy_device, and one key for all would make copies overwrite, leak and free each
//   other's data. A module that detaches releases what it left on devices still alive.
// - The buffer-range callables installed into the registry's bindings resolve the device through
//   the command list at each call, so they never reach a destroyed device's buffer, and every
//   device keeps its own sub-ranges.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "mods/shader/log.h"
#include "mods/shader/registry.h"
#include "platform/os/os.h"
#include "platform/reshade/device.h"
#include "utils/shader/code_format.h"
#include "utils/shader/device_replacements.h"
#include "utils/cross_addon/private_data.h"
#include "utils/cross_addon/registry.h"

namespace brelmo::mods::shader {

inline constexpr reshade::api::guid DEVICE_DATA_GUID = {
    0x018E7B9C, 0x23FD, 0x7863, {0xBA, 0xF8, 0xA8, 0xDA, 0xD2, 0xA6, 0xDB, 0x9D}};

// Sub-ranges of the shared constants buffer start at multiples of this many bytes.
inline constexpr std::uint64_t CONSTANTS_ALIGNMENT = 256;
inline constexpr std::uint32_t CONSTANT_BUFFER_TYPE = 6;

// One binding's place in the shared constants buffer.
struct SharedConstantsRange {
  const ViewBinding* binding = nullptr;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

struct DeviceData {
  bool reserved = false;
  std::int32_t expected_constant_buffer_index = -1;
  std::int32_t expected_constant_buffer_space = 0;
  std::vector<std::vector<reshade::api::descriptor_range>> descriptor_ranges;  // one list per parameter
  std::vector<reshade::api::pipeline_layout_param> descriptor_params;
  reshade::api::resource shared_constants_buffer = {};
  std::shared_ptr<os::SrwLock> lock = std::make_shared<os::SrwLock>();  // guards uploads into the buffer
  std::vector<SharedConstantsRange> shared_constants_ranges;
};

// This module's key for its device data.
inline reshade::api::guid DeviceDataKey() {
  reshade::api::guid key = DEVICE_DATA_GUID;
  const auto token = reinterpret_cast<std::uintptr_t>(utils::cross_addon::ModuleToken());
  for (std::size_t i = 0; i < sizeof(key.data4) && i < sizeof(token); ++i) {
    key.data4[i] ^= static_cast<std::uint8_t>(token >> (8 * i));
  }
  return key;
}

// The only two places that touch the device's private data.
inline DeviceData* GetDeviceData(const reshade::api::device* device) {
  if (device == nullptr) return nullptr;
  return utils::cross_addon::GetPrivatePointer<DeviceData>(device, DeviceDataKey());
}
inline void SetDeviceData(reshade::api::device* device, DeviceData* data) {
  utils::cross_addon::SetPrivatePointer(device, DeviceDataKey(), data);
}

// The device's total count of descriptors over its descriptor-injection ranges.
inline std::uint32_t DescriptorInjectionCount(const DeviceData& data) {
  std::uint32_t total = 0;
  for (const auto& list : data.descriptor_ranges) {
    for (const auto& range : list) total += range.count;
  }
  return total;
}

namespace detail {
// Devices that hold this module's data; the host serialises device creation and destruction,
// the lock keeps a detach on the loader's thread apart from them.
inline std::mutex devices_with_data_mutex;
inline std::vector<reshade::api::device*> devices_with_data;

inline constexpr reshade::api::buffer_range NO_BUFFER_RANGE = {{0}, 0, UINT64_MAX};

// Bindings whose on_get_buffer_range this module installed; emptied when the registry is refilled.
inline std::vector<const ViewBinding*> installed_buffer_ranges;

inline bool IsInstalledBufferRange(const ViewBinding* binding) {
  return std::find(installed_buffer_ranges.begin(), installed_buffer_ranges.end(), binding) !=
         installed_buffer_ranges.end();
}

// Uploads the binding's current constants into the sub-range of the recording device.
inline reshade::api::buffer_range UploadSharedConstants(const ViewBinding* binding,
                                                        reshade::api::command_list* cmd_list) {
  if (cmd_list == nullptr) return NO_BUFFER_RANGE;
  reshade::api::device* device = cmd_list->get_device();
  DeviceData* data = GetDeviceData(device);
  if (data == nullptr || data->shared_constants_buffer.handle == 0) return NO_BUFFER_RANGE;
  const SharedConstantsRange* range = nullptr;
  for (const auto& r : data->shared_constants_ranges) {
    if (r.binding == binding) range = &r;
  }
  if (range == nullptr) return NO_BUFFER_RANGE;

  std::lock_guard lock(*data->lock);
  const std::span<const std::uint32_t> values = binding->on_get_constants(cmd_list);
  const std::uint64_t bytes = values.size_bytes();
  if (bytes == 0 || bytes > range->size) return NO_BUFFER_RANGE;
  void* mapped = nullptr;
  if (!device->map_buffer_region(data->shared_constants_buffer, range->offset, bytes,
                                 reshade::api::map_access::write_only, &mapped) ||
      mapped == nullptr) {
    return NO_BUFFER_RANGE;
  }
  std::memcpy(mapped, values.data(), bytes);
  device->unmap_buffer_region(data->shared_constants_buffer);
  return {data->shared_constants_buffer, range->offset, range->size};
}

inline void CreateSharedConstantsBuffer(reshade::api::device* device, DeviceData& data) {
  struct Pending {
    ViewBinding* binding;
    std::span<const std::uint32_t> values;
  };
  std::vector<Pending> pending;
  std::uint64_t total = 0;
  for (auto& [hash, entry] : custom_shader_registry) {
    for (ViewBinding& binding : entry.view_bindings) {
      if (binding.type != CONSTANT_BUFFER_TYPE || !binding.on_get_constants) continue;
      if (binding.on_get_buffer_range && !IsInstalledBufferRange(&binding)) continue;
      const std::span<const std::uint32_t> values = binding.on_get_constants(nullptr);
      if (values.empty()) continue;
      const std::uint64_t size =
          (values.size_bytes() + CONSTANTS_ALIGNMENT - 1) / CONSTANTS_ALIGNMENT * CONSTANTS_ALIGNMENT;
      data.shared_constants_ranges.push_back({&binding, total, size});
      pending.push_back({&binding, values});
      total += size;
    }
  }
  if (total == 0) return;

  reshade::api::resource_desc desc = {};
  desc.type = reshade::api::resource_type::buffer;
  desc.buffer = {total, 0};
  desc.heap = reshade::api::memory_heap::cpu_to_gpu;
  desc.usage = reshade::api::resource_usage::constant_buffer;
  reshade::api::resource buffer = {};
  if (!device->create_resource(desc, nullptr, reshade::api::resource_usage::constant_buffer, &buffer, nullptr)) {
    log::Write(log::LogLevel::error, "mods::shader::OnInitDevice", "failed to create shared constants buffer");
    data.shared_constants_ranges.clear();
    return;
  }
  void* mapped = nullptr;
  if (!device->map_buffer_region(buffer, 0, UINT64_MAX, reshade::api::map_access::write_only, &mapped) ||
      mapped == nullptr) {
    log::Write(log::LogLevel::error, "mods::shader::OnInitDevice", "failed to map shared constants buffer");
    device->destroy_resource(buffer);
    data.shared_constants_buffer = {};
    data.shared_constants_ranges.clear();
    return;
  }
  try {
    for (std::size_t i = 0; i < pending.size(); ++i) {
      std::memcpy(static_cast<std::uint8_t*>(mapped) + data.shared_constants_ranges[i].offset, pending[i].values.data(),
                  pending[i].values.size_bytes());
      ViewBinding* binding = pending[i].binding;
      if (!IsInstalledBufferRange(binding)) {
        // Listed first: a binding never holds our callable without being listed as ours.
        installed_buffer_ranges.push_back(binding);
        try {
          binding->on_get_buffer_range = [binding](reshade::api::command_list* cmd_list) {
            return UploadSharedConstants(binding, cmd_list);
          };
        } catch (...) {
          installed_buffer_ranges.pop_back();
          throw;
        }
      }
    }
  } catch (...) {
    device->unmap_buffer_region(buffer);
    device->destroy_resource(buffer);
    throw;
  }
  device->unmap_buffer_region(buffer);
  data.shared_constants_buffer = buffer;
}

inline constexpr reshade::api::shader_stage ALL_STAGES = reshade::api::shader_stage::all;

// Vulkan: one descriptor table per set, its ranges in binding order. False on a type conflict.
inline bool BuildVulkanDescriptorParams(DeviceData& data) {
  std::map<std::pair<std::uint32_t, std::uint32_t>, reshade::api::descriptor_range> ranges;  // (set, binding)
  for (const auto& [hash, entry] : custom_shader_registry) {
    for (const ViewBinding& binding : entry.view_bindings) {
      const reshade::api::descriptor_range range = {binding.slot,
                                                    binding.slot,
                                                    binding.space,
                                                    1,
                                                    ALL_STAGES,
                                                    1,
                                                    static_cast<reshade::api::descriptor_type>(binding.type)};
      auto [it, inserted] = ranges.try_emplace({binding.space, binding.slot}, range);
      if (!inserted && it->second.type != range.type) {
        log::Write(log::LogLevel::error, "mods::shader::OnInitDevice", "Conflicting Vulkan descriptor types at set ",
                   binding.space, ", binding ", binding.slot);
        data.descriptor_ranges.clear();
        data.descriptor_params.clear();
        return false;
      }
    }
  }
  if (ranges.empty()) return true;
  data.descriptor_ranges.resize(static_cast<std::size_t>(ranges.rbegin()->first.first) + 1);
  for (const auto& [key, range] : ranges) data.descriptor_ranges[key.first].push_back(range);
  for (const auto& list : data.descriptor_ranges) {
    reshade::api::pipeline_layout_param param = {};
    param.type = reshade::api::pipeline_layout_param_type::descriptor_table;
    param.descriptor_table.count = static_cast<std::uint32_t>(list.size());
    param.descriptor_table.ranges = list.empty() ? nullptr : list.data();
    data.descriptor_params.push_back(param);
  }
  return true;
}

// Other APIs: one range per (descriptor type, space), pushed as one descriptor parameter.
inline void BuildDescriptorParams(DeviceData& data) {
  struct Span {
    std::uint32_t first;
    std::uint32_t last;
  };
  std::map<std::pair<std::uint32_t, std::uint32_t>, Span> spans;  // (type, space), sorted as wanted
  for (const auto& [hash, entry] : custom_shader_registry) {
    for (const ViewBinding& binding : entry.view_bindings) {
      auto [it, inserted] = spans.try_emplace({binding.type, binding.space}, Span{binding.slot, binding.slot});
      if (!inserted) {
        it->second.first = std::min(it->second.first, binding.slot);
        it->second.last = std::max(it->second.last, binding.slot);
      }
    }
  }
  if (spans.empty()) return;
  std::vector<reshade::api::descriptor_range> list;
  std::uint32_t binding = 0;
  for (const auto& [key, span] : spans) {
    const std::uint32_t count = span.last - span.first + 1;
    list.push_back(
        {binding, span.first, key.second, count, ALL_STAGES, 1, static_cast<reshade::api::descriptor_type>(key.first)});
    binding += count;
  }
  data.descriptor_ranges.push_back(std::move(list));
  const auto& ranges = data.descriptor_ranges.front();
  reshade::api::pipeline_layout_param param = {};
  if (ranges.size() == 1) {
    param.type = reshade::api::pipeline_layout_param_type::push_descriptors;
    param.push_descriptors = {
        0, ranges[0].dx_register_index, ranges[0].dx_register_space, binding, ALL_STAGES, 1, ranges[0].type};
  } else {
    param.type = reshade::api::pipeline_layout_param_type::push_descriptors_with_ranges;
    param.descriptor_table.count = static_cast<std::uint32_t>(ranges.size());
    param.descriptor_table.ranges = ranges.data();
  }
  data.descriptor_params.push_back(param);
}

// One line when replacement code cannot go to this device: its pipelines keep the game's
// shaders (utils::shader checks each swap), while the block is still injected and pushed.
inline void LogUnfitCode(reshade::api::device* device, reshade::api::device_api api) {
  std::size_t listed = 0;
  std::size_t unfit = 0;
  utils::shader::CodeFormat format = utils::shader::CodeFormat::UNKNOWN;
  for (const auto& [hash, entry] : custom_shader_registry) {
    const auto by_api = entry.code_by_device.find(static_cast<std::uint32_t>(api));
    const std::span<const std::uint8_t> code = by_api != entry.code_by_device.end() ? by_api->second : entry.code;
    if (code.empty()) continue;
    ++listed;
    const utils::shader::CodeFormat found = utils::shader::ClassifyCode(code);
    if (utils::shader::FormatFitsApi(found, api)) continue;
    if (unfit++ == 0) format = found;
  }
  if (unfit == 0) return;
  log::Write(log::LogLevel::warning, "mods::shader::OnInitDevice", log::Address(device), ": no shader swapped for ",
             unfit, " of ", listed, " replacement programs: their code is ", utils::shader::CodeFormatName(format),
             ", which ", utils::shader::ApiName(api), " cannot take");
}

// Builds the device's data whole and attaches it last: an allocation failure leaves the device
// without data (AcquireDeviceData attaches it at a later event), never with half of it.
inline DeviceData* AttachDeviceData(reshade::api::device* device) {
  auto data = std::make_unique<DeviceData>();
  data->expected_constant_buffer_index = expected_constant_buffer_index;
  const reshade::api::device_api api = device->get_api();
  bool descriptors_built = true;
  if (api == reshade::api::device_api::vulkan) {
    descriptors_built = BuildVulkanDescriptorParams(*data);
  } else {
    BuildDescriptorParams(*data);
  }
  if (descriptors_built && (api == reshade::api::device_api::d3d12 || api == reshade::api::device_api::vulkan)) {
    data->expected_constant_buffer_space = expected_constant_buffer_space;
  }
  // Last of the steps that allocate: it creates a host resource that a later failure would leak.
  CreateSharedConstantsBuffer(device, *data);
  {
    std::lock_guard lock(devices_with_data_mutex);
    if (std::find(devices_with_data.begin(), devices_with_data.end(), device) == devices_with_data.end()) {
      try {
        devices_with_data.push_back(device);
      } catch (...) {
        if (data->shared_constants_buffer.handle != 0) device->destroy_resource(data->shared_constants_buffer);
        throw;
      }
    }
  }
  SetDeviceData(device, data.get());
  return data.release();
}

// Serialises the attaches that a failed init_device left to later events, which may come from
// several threads; init_device and destroy_device themselves are serialised by the host.
inline std::mutex late_attach_lock;

}  // namespace detail

namespace detail {
inline void ReleaseDeviceData(reshade::api::device* device, DeviceData* data) {
  if (data->shared_constants_buffer.handle != 0) device->destroy_resource(data->shared_constants_buffer);
  delete data;
  SetDeviceData(device, nullptr);
}
}  // namespace detail

// The device's data; attached now when its init_device lost it to an allocation failure, so the
// first event that needs it redoes that work. Null without a device. Throws std::bad_alloc.
inline DeviceData* AcquireDeviceData(reshade::api::device* device) {
  if (DeviceData* data = GetDeviceData(device)) return data;
  if (device == nullptr) return nullptr;
  std::lock_guard lock(detail::late_attach_lock);
  if (DeviceData* data = GetDeviceData(device)) return data;
  return detail::AttachDeviceData(device);
}

inline void OnInitDevice(reshade::api::device* device) {
  if (device == nullptr) return;
  log::Write(log::LogLevel::info, "mods::shader::OnInitDevice", log::Address(device));
  detail::LogUnfitCode(device, device->get_api());
  // Unconditional, as before the late attach existed: each add-on's init_device sets its own.
  std::lock_guard lock(detail::late_attach_lock);
  detail::AttachDeviceData(device);
}

// Releases first and logs without allocating: a failure must not leave a destroyed device's data.
inline void OnDestroyDevice(reshade::api::device* device) {
  {
    std::lock_guard lock(detail::devices_with_data_mutex);
    std::erase(detail::devices_with_data, device);
  }
  if (DeviceData* data = GetDeviceData(device)) detail::ReleaseDeviceData(device, data);
  log::Write(log::LogLevel::info, "mods::shader::OnDestroyDevice", log::Address(device));
}

// At detach: the data this module left on devices that are still alive goes with it.
inline void ReleaseAllDeviceData() {
  std::lock_guard lock(detail::devices_with_data_mutex);
  for (reshade::api::device* device : detail::devices_with_data) {
    if (DeviceData* data = GetDeviceData(device)) detail::ReleaseDeviceData(device, data);
  }
  detail::devices_with_data.clear();
}

}  // namespace brelmo::mods::shader
