// SPDX-License-Identifier: MIT
#pragma once
// The census's rows, made at each present from the frame's counts: one row per shader of the
// listed stages in the pipelines the frame drew and dispatched with.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "census/model.h"
#include "utils/pipeline/pipeline.h"
#include "utils/shader/store.h"

namespace brelmo::census {

// "0x" and 8 lower-case hexadecimal digits, as the framework prints a hash.
inline std::string CrcText(std::uint32_t crc32) {
  char text[11];
  std::snprintf(text, sizeof(text), "0x%08x", crc32);
  return text;
}

// The filter is part of the CRC-32's text, in any letter case, with or without "0x".
inline bool MatchesFilter(std::uint32_t crc32, const std::string& filter) {
  std::string wanted;
  for (char c : filter) {
    if (c != ' ') wanted.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return CrcText(crc32).find(wanted) != std::string::npos;
}

// Most draws first, then most dispatches, then by CRC-32.
inline bool ComesFirst(const Row& a, const Row& b) {
  if (a.draws != b.draws) return a.draws > b.draws;
  if (a.dispatches != b.dispatches) return a.dispatches > b.dispatches;
  return a.crc32 < b.crc32;
}

namespace detail {

struct Gathered {
  Row row;
  std::vector<reshade::api::device*> devices;
};

inline void Gather(std::map<std::uint32_t, Gathered>& out, const utils::pipeline::PipelineDetails& details,
                   const Counts& counts) {
  for (const utils::pipeline::ShaderHashEntry& entry : details.shader_hashes) {
    if (!IsListedStage(entry.stage)) continue;
    Gathered& g = out[entry.crc32];
    g.row.crc32 = entry.crc32;
    g.row.stage = entry.stage;
    g.row.draws += counts.draws;
    g.row.dispatches += counts.dispatches;
    const auto& swapped = details.replaced_at_create;
    if (std::find(swapped.begin(), swapped.end(), entry.subobject_index) != swapped.end()) g.row.replaced = true;
    if (std::find(g.devices.begin(), g.devices.end(), details.device) == g.devices.end()) {
      g.devices.push_back(details.device);
    }
  }
}

inline bool ReplacedInStore(const Gathered& g) {
  utils::shader::Store* store = utils::shader::GetStore();
  if (store == nullptr) return false;
  for (reshade::api::device* device : g.devices) {
    if (utils::shader::FindReplacement(*store->compile_time_map, device, g.row.crc32, nullptr) ||
        utils::shader::FindReplacement(*store->runtime_map, device, g.row.crc32, nullptr)) {
      return true;
    }
  }
  return false;
}

}  // namespace detail

// The rows of one frame's counts (by pipeline handle), sorted; `frame` is the frame they belong to.
inline std::vector<Row> MakeRows(Census& census, const std::unordered_map<std::uint64_t, Counts>& counts,
                                 std::uint64_t frame) {
  std::map<std::uint32_t, detail::Gathered> gathered;
  for (const auto& [pipeline, c] : counts) {
    utils::pipeline::ReadPipeline(
        pipeline, [&](const utils::pipeline::PipelineDetails& details) { detail::Gather(gathered, details, c); });
  }
  std::vector<Row> rows;
  rows.reserve(gathered.size());
  for (auto& [crc32, g] : gathered) {
    if (!g.row.replaced) g.row.replaced = detail::ReplacedInStore(g);
    g.row.first_frame = census.first_seen.try_emplace(crc32, frame).first->second;
    rows.push_back(g.row);
  }
  {
    const std::lock_guard lock(census.code_lock);
    for (Row& row : rows) {
      auto it = census.pipelines.find(row.crc32);
      row.pipelines = it == census.pipelines.end() ? 0 : it->second;
    }
  }
  std::sort(rows.begin(), rows.end(), ComesFirst);
  return rows;
}

// At each present: the frame's counts become the rows (unless frozen) and counting starts anew.
inline void TakeFrame(Census& census) {
  std::unordered_map<std::uint64_t, Counts> counts;
  {
    const std::lock_guard lock(census.count_lock);
    counts.swap(census.frame_counts);
  }
  const bool counted = census.counting.load(std::memory_order_relaxed);
  if (census.frozen || !counted) return;
  std::vector<Row> rows = MakeRows(census, counts, census.frame);
  const std::lock_guard lock(census.rows_lock);
  census.rows = std::move(rows);
}

}  // namespace brelmo::census
