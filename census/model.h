// SPDX-License-Identifier: MIT
#pragma once
// The census's own state: the game's shader code as it created it, the pipelines that hold each
// shader, the draws and dispatches counted per pipeline while the page is open, and what the user
// hid. Module-local: every add-on keeps its own census.
// - The draw path touches this only through the hash-0 subscription (draws.h), which exists only
//   while the page is open or something is hidden.
// - Counting and hiding data are written on the game's threads under their own locks; the rest
//   on the present and overlay threads.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/reshade/records.h"

namespace brelmo::census {

inline constexpr std::uint32_t DEFAULT_HIDE_KEY = 0x78;  // F9, a virtual-key code

// The stages the census lists.
inline constexpr std::uint32_t VERTEX = +reshade::api::pipeline_stage::vertex_shader;
inline constexpr std::uint32_t PIXEL = +reshade::api::pipeline_stage::pixel_shader;
inline constexpr std::uint32_t COMPUTE = +reshade::api::pipeline_stage::compute_shader;
inline bool IsListedStage(std::uint32_t stage) { return stage == VERTEX || stage == PIXEL || stage == COMPUTE; }
inline const char* StageName(std::uint32_t stage) {
  switch (stage) {
    case VERTEX: return "vertex";
    case PIXEL: return "pixel";
    case COMPUTE: return "compute";
    default: return "other";
  }
}

// A shader's code as the game created it, the first time the census saw its CRC-32.
struct GameCode {
  std::uint32_t stage = 0;
  std::vector<std::uint8_t> bytes;
};

struct Counts {
  std::uint64_t draws = 0;
  std::uint64_t dispatches = 0;
};

// One line of the census.
struct Row {
  std::uint32_t crc32 = 0;
  std::uint32_t stage = 0;
  std::uint64_t draws = 0;
  std::uint64_t dispatches = 0;
  std::uint32_t pipelines = 0;  // live pipelines that hold the shader
  bool replaced = false;        // another add-on swaps it (the shared replacement store)
  std::uint64_t first_frame = 0;
};

struct Census {
  // Creation side (the game's threads, create and init_pipeline).
  std::mutex code_lock;
  std::unordered_map<std::uint32_t, GameCode> code;            // by CRC-32
  std::unordered_map<std::uint32_t, std::uint32_t> pipelines;  // CRC-32 -> live pipelines holding it
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> shaders_of_pipeline;

  // Counting (the game's threads, while the page is open).
  std::atomic<bool> counting{false};
  std::mutex count_lock;
  std::unordered_map<std::uint64_t, Counts> frame_counts;  // by pipeline handle

  // Hiding (read on the game's threads, written on the overlay and present threads).
  std::atomic<std::uint32_t> hiding{0};  // 1 while something is hidden
  std::mutex hide_lock;
  std::unordered_set<std::uint32_t> hidden;  // CRC-32s whose draws are skipped
  std::uint32_t only = 0;                    // nonzero: every draw without this shader is skipped

  // The present and overlay threads.
  std::mutex rows_lock;
  std::vector<Row> rows;  // the last frame's, sorted by draws
  std::unordered_map<std::uint32_t, std::uint64_t> first_seen;
  std::uint64_t frame = 0;
  std::uint64_t page_frame = 0;  // the frame the page was last drawn in
  bool subscribed = false;
  bool frozen = false;
  std::uint32_t selected = 0;
  std::string message;  // what the last "Save code" did
};

inline Census the_census;
inline Census& TheCensus() { return the_census; }

}  // namespace brelmo::census
