// SPDX-License-Identifier: MIT
#pragma once
// What the user hides: single shaders, or every draw and dispatch but those of one shader. From
// the overlay and present threads; the draw path reads it under the same lock.
#include <cstdint>
#include <mutex>

#include "census/draws.h"
#include "census/model.h"

namespace brelmo::census {

namespace detail {
// Under hide_lock.
inline void Publish(Census& census) {
  const bool any = !census.hidden.empty() || census.only != 0;
  census.hiding.store(any ? 1u : 0u, std::memory_order_release);
}
}  // namespace detail

inline bool IsHidden(std::uint32_t crc32) {
  Census& census = TheCensus();
  const std::lock_guard lock(census.hide_lock);
  return census.hidden.count(crc32) != 0 || (census.only != 0 && census.only != crc32);
}

// Hides the shader's draws, or shows them again. In "all but one" mode every toggle leaves that
// mode: the shown shader's toggle hides it alone, any other's shows everything.
inline void ToggleHidden(std::uint32_t crc32) {
  Census& census = TheCensus();
  {
    const std::lock_guard lock(census.hide_lock);
    if (census.only != 0) {
      const bool was_shown = census.only == crc32;
      census.only = 0;
      census.hidden.clear();
      if (was_shown) census.hidden.insert(crc32);
    } else if (census.hidden.erase(crc32) == 0) {
      census.hidden.insert(crc32);
    }
    detail::Publish(census);
  }
  KeepSubscription(true);
}

// Skips every draw and dispatch that does not run the shader.
inline void HideAllBut(std::uint32_t crc32) {
  Census& census = TheCensus();
  {
    const std::lock_guard lock(census.hide_lock);
    census.hidden.clear();
    census.only = crc32;
    detail::Publish(census);
  }
  KeepSubscription(true);
}

inline void ShowAll() {
  Census& census = TheCensus();
  const std::lock_guard lock(census.hide_lock);
  census.hidden.clear();
  census.only = 0;
  detail::Publish(census);
}

inline bool HidesAnything() { return TheCensus().hiding.load(std::memory_order_acquire) != 0; }

}  // namespace brelmo::census
