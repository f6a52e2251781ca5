// SPDX-License-Identifier: MIT
#include "host/device.h"

namespace brelmo::sim {

void Device::Record(std::string call) {
  std::lock_guard lock(calls_mutex_);
  calls_.push_back(std::move(call));
}

std::vector<std::string> Device::Calls() const {
  std::lock_guard lock(calls_mutex_);
  return calls_;
}

void Device::ClearCalls() {
  std::lock_guard lock(calls_mutex_);
  calls_.clear();
}

}  // namespace brelmo::sim
