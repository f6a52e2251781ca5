// SPDX-License-Identifier: MIT
#pragma once
// A recording device and command list: handles, private data and every call the add-on makes.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "host/object.h"
#include "platform/reshade/device.h"

namespace brelmo::sim {

class Device : public reshade::api::device {
 public:
  explicit Device(reshade::api::device_api api) : api_(api) {}
  virtual ~Device() = default;

  std::uint64_t get_native() const override { return reinterpret_cast<std::uintptr_t>(this); }
  BRELMO_SIM_PRIVATE_DATA(private_data_)
  reshade::api::device_api get_api() const override { return api_; }

  // A fresh, never reused, non-zero handle value.
  std::uint64_t NewHandle() { return next_handle_.fetch_add(1) * 0x100; }

  // Calls the add-on made on this device, one line each, for tests to read.
  void Record(std::string call);
  std::vector<std::string> Calls() const;
  void ClearCalls();

  const PrivateData& private_data() const { return private_data_; }

 private:
  reshade::api::device_api api_;
  PrivateData private_data_;
  std::atomic<std::uint64_t> next_handle_{1};
  mutable std::mutex calls_mutex_;
  std::vector<std::string> calls_;
};

class CommandList : public reshade::api::command_list {
 public:
  explicit CommandList(Device* device) : device_(device) {}
  virtual ~CommandList() = default;

  std::uint64_t get_native() const override { return reinterpret_cast<std::uintptr_t>(this); }
  BRELMO_SIM_PRIVATE_DATA(private_data_)
  reshade::api::device* get_device() const override { return device_; }

  // Calls recorded on this command list; one thread records a command list at a time.
  void Record(std::string call) { calls_.push_back(std::move(call)); }
  const std::vector<std::string>& Calls() const { return calls_; }
  void ClearCalls() { calls_.clear(); }

 private:
  Device* device_;
  PrivateData private_data_;
  std::vector<std::string> calls_;
};

}  // namespace brelmo::sim
