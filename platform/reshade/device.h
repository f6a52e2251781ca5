// SPDX-License-Identifier: MIT
#pragma once
// The host's abstract device objects. The host implements them; the add-on only calls them.
#include <cstdint>

#include "platform/reshade/api.h"

namespace reshade::api {

// Every object can carry 64 bits of private data per GUID; 0 when none was set.
struct api_object {
  virtual std::uint64_t get_native() const = 0;
  virtual std::uint64_t get_private_data(const guid& key) const = 0;
  virtual void set_private_data(const guid& key, std::uint64_t data) = 0;

 protected:
  ~api_object() = default;
};

struct device : api_object {
  virtual device_api get_api() const = 0;

 protected:
  ~device() = default;
};

struct device_object : api_object {
  virtual api::device* get_device() const = 0;

 protected:
  ~device_object() = default;
};

struct command_list : device_object {
 protected:
  ~command_list() = default;
};

struct command_queue : device_object {
 protected:
  ~command_queue() = default;
};

struct swapchain : device_object {
 protected:
  ~swapchain() = default;
};

// The host's post-processing runtime of one swap chain.
struct effect_runtime : swapchain {
  // True when the key (a Windows virtual-key code) went down in this frame.
  virtual bool is_key_pressed(std::uint32_t keycode) const = 0;

 protected:
  ~effect_runtime() = default;
};

}  // namespace reshade::api
