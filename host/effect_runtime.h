// SPDX-License-Identifier: MIT
#pragma once
// The host's effect runtime of one swap chain: a frame delivers `reshade_present` with the keys
// pressed in it, then runs the overlay pages. Slots not overridden here fail loudly.
#include <cstdint>
#include <set>

#include "host/object.h"
#include "host/unserved.h"
#include "platform/reshade/device.h"

namespace brelmo::sim {

class EffectRuntime final : public UnservedEffectRuntime {
 public:
  explicit EffectRuntime(reshade::api::device* device = nullptr) : device_(device) {}

  std::uint64_t get_native() const override { return reinterpret_cast<std::uintptr_t>(this); }
  BRELMO_SIM_PRIVATE_DATA(private_data_)
  reshade::api::device* get_device() override { return device_; }
  bool is_key_pressed(std::uint32_t keycode) const override { return pressed_.count(keycode) != 0; }

  // One presented frame: `reshade_present` sees `pressed`; the overlay pages run when
  // `overlay_open` is set.
  void Present(const std::set<std::uint32_t>& pressed = {}, bool overlay_open = false);
  std::uint64_t FrameCount() const { return frames_; }

 private:
  reshade::api::device* device_;
  PrivateData private_data_;
  std::set<std::uint32_t> pressed_;
  std::uint64_t frames_ = 0;
};

}  // namespace brelmo::sim
