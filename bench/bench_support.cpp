// SPDX-License-Identifier: MIT
#include "bench/bench_support.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>

#include <unistd.h>

#include "platform/reshade/api.h"
#include "host/code_with_crc.h"
#include "utils/common/crc32.h"

namespace brelmo::bench {

namespace {

using reshade::addon_event;
namespace api = reshade::api;

void EmptyBindPipeline(api::command_list*, api::pipeline_stage, api::pipeline) {}
// Returning false lets the command go ahead, so the baseline pays for a call through the host but
// changes nothing.
bool EmptyDraw(api::command_list*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) { return false; }
bool EmptyDrawIndexed(api::command_list*, std::uint32_t, std::uint32_t, std::uint32_t, std::int32_t, std::uint32_t) {
  return false;
}
bool EmptyDispatch(api::command_list*, std::uint32_t, std::uint32_t, std::uint32_t) { return false; }
void EmptyPushConstants(api::command_list*, api::shader_stage, api::pipeline_layout, std::uint32_t, std::uint32_t,
                        std::uint32_t, const void*) {}
void EmptyBindDescriptorTables(api::command_list*, api::shader_stage, api::pipeline_layout, std::uint32_t,
                               std::uint32_t, const api::descriptor_table*) {}

struct Result {
  double ns = 0;
  std::map<std::string, double> counters;
  bool median = false;
};

// Keeps every run's figures besides printing them as the console reporter does.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, so that a saved table stays plain text.
  SummaryReporter() : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_Defaults : OO_Tabular) {}
  // May be called several times for one case, first with single runs and then with aggregates. The
  // figures are kept under function name and arguments, for example "BM_Crc32Pass/4096"; details
  // such as a fixed iteration count are separate fields of the run name and stay out of the key.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // A failed run leaves no entry, and the summary then skips its row instead of showing a
      // zero.
      if (run.error_occurred) continue;
      const bool aggregate = run.run_type == Run::RT_Aggregate;
      if (aggregate && run.aggregate_name != "median") continue;
      std::string key = run.run_name.function_name;
      if (!run.run_name.args.empty()) key += "/" + run.run_name.args;
      Result& r = results[key];
      // A stored median is never overwritten by a single run. Without repetitions there is no
      // median, and the last single run stands in its place.
      if (r.median && !aggregate) continue;
      r.median = aggregate;
      // The time comes in the unit of the case and is brought to nanoseconds through seconds: 250
      // ms is divided by 1000 and multiplied by 1e9, giving 250,000,000.
      r.ns = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
      r.counters.clear();
      for (const auto& [name, counter] : run.counters) r.counters[name] = counter.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, Result> results;
};

}  // namespace

void* EmptyCallback(addon_event ev) {
  switch (ev) {
    case addon_event::bind_pipeline: return reinterpret_cast<void*>(&EmptyBindPipeline);
    case addon_event::draw: return reinterpret_cast<void*>(&EmptyDraw);
    case addon_event::draw_indexed: return reinterpret_cast<void*>(&EmptyDrawIndexed);
    case addon_event::dispatch: return reinterpret_cast<void*>(&EmptyDispatch);
    case addon_event::push_constants: return reinterpret_cast<void*>(&EmptyPushConstants);
    case addon_event::bind_descriptor_tables: return reinterpret_cast<void*>(&EmptyBindDescriptorTables);
    default: return nullptr;
  }
}

BaselineEvent::BaselineEvent(addon_event ev, void* empty_callback) : ev_(ev), empty_(empty_callback) {
  sim::Host& host = sim::Host::Get();
  saved_ = host.Callbacks(ev);
  // The loop walks the saved callbacks and not the host's own list, which changes with every
  // removal.
  for (void* cb : saved_) host.UnregisterEvent(ev, cb);
  if (empty_ != nullptr) host.RegisterEvent(ev, empty_);
}

BaselineEvent::~BaselineEvent() {
  sim::Host& host = sim::Host::Get();
  if (empty_ != nullptr) host.UnregisterEvent(ev_, empty_);
  for (void* cb : saved_) host.RegisterEvent(ev_, cb);
}

std::vector<std::uint8_t> CodeWithCrc(std::uint32_t crc, const std::string& prefix) {
  return sim::BytesWithCrc(crc, prefix);
}

std::vector<std::uint8_t> RandomCode(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> bytes(size);
  // Each byte keeps the low 8 bits of one generator result. The sequence of mt19937 is fixed by
  // the C++ standard, so a seed gives the same code everywhere.
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

int RunAndSummarise(int argc, char** argv, const std::vector<Comparison>& comparisons,
                    const std::vector<std::string>& scaling_prefixes,
                    const std::function<void(const Medians&)>& after) {
  // Initialize takes the flags it knows out of argv, so whatever remains is a mistake and ends the
  // program with 1. A missed limit, by contrast, is only printed and the function still returns 0.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto& results = reporter.results;

  std::printf("\n%-44s %10s %10s %10s %8s %8s %8s\n", "case (medians)", "add-on ns", "base ns", "over ns", "ratio",
              "limit", "allocs");
  for (const Comparison& c : comparisons) {
    auto a = results.find(c.addon);
    // A case left out by a filter has no result and gets no row.
    if (a == results.end()) continue;
    auto allocs = a->second.counters.find("allocs_per_op");
    const std::string alloc_text =
        allocs == a->second.counters.end() ? "-" : std::to_string(allocs->second).substr(0, 6);
    // The end iterator stands both for an entry without a baseline and for a baseline that did not
    // run; either way the row shows only the case's own time.
    auto b = c.baseline.empty() ? results.end() : results.find(c.baseline);
    char limit_text[32] = "-";
    if (c.limit_ns > 0) std::snprintf(limit_text, sizeof limit_text, "<= %d", static_cast<int>(c.limit_ns));
    if (c.limit_ratio > 0) std::snprintf(limit_text, sizeof limit_text, "<= %.2fx", c.limit_ratio);
    const std::string limit = limit_text;
    if (b == results.end()) {
      std::printf("%-44s %10.2f %10s %10s %8s %8s %8s\n", c.label.c_str(), a->second.ns / c.per, "-", "-", "-",
                  limit.c_str(), alloc_text.c_str());
      continue;
    }
    // The difference is divided by per, the ratio needs no such step as per would cancel out. With
    // 42 ns against 30 ns and per 1, over is 12 and the ratio 1.40, which meets a limit of 15 ns.
    const double over = (a->second.ns - b->second.ns) / c.per;
    const double ratio = a->second.ns / b->second.ns;
    const char* verdict = "";
    if (c.limit_ns > 0) verdict = over <= c.limit_ns ? " met" : " MISSED";
    // When both limits are set, the ratio decides the verdict, just as it replaced the limit text
    // above.
    if (c.limit_ratio > 0) verdict = ratio <= c.limit_ratio ? " met" : " MISSED";
    std::printf("%-44s %10.2f %10.2f %10.2f %7.2fx %8s %8s%s\n", c.label.c_str(), a->second.ns / c.per,
                b->second.ns / c.per, over, ratio, limit.c_str(), alloc_text.c_str(), verdict);
  }

  bool throughput_header = false;
  for (const auto& [name, r] : results) {
    auto rate = r.counters.find("GB_per_s");
    if (rate == r.counters.end()) continue;
    if (!throughput_header) {
      std::printf("\n%-44s %10s\n", "throughput (medians)", "GB/s");
      throughput_header = true;
    }
    std::printf("%-44s %10.2f\n", name.c_str(), rate->second);
  }

  for (const std::string& prefix : scaling_prefixes) {
    double one = 0;
    double one_cpu = 0;
    bool header = false;
    // Thread counts that were not run are skipped. The single-thread run comes first because the
    // later rows are measured against it; without it, one and one_cpu stay 0 and both "vs 1"
    // columns print 0.
    for (int threads : {1, 2, 4, 8, 16}) {
      auto r = results.find(prefix + "/" + std::to_string(threads));
      if (r == results.end()) continue;
      const auto& counters = r->second.counters;
      const double rate = counters.count("draws_per_s") ? counters.at("draws_per_s") : 0;
      const double cpu = counters.count("cpu_ns_per_draw") ? counters.at("cpu_ns_per_draw") : 0;
      if (threads == 1) {
        one = rate;
        // Example for the CPU column: 20 ns per draw on one thread and 25 ns on each of 4 threads
        // give 20 / 25 * 4, or 3.20x.
        one_cpu = cpu;
      }
      if (!header) {
        std::printf("\n%-28s %7s %14s %8s %8s %12s %12s %8s\n", prefix.c_str(), "threads", "draws/s", "vs 1", "min/max",
                    "cpu ns/draw", "cpu vs 1", "allocs");
        header = true;
      }
      const double fairness = counters.count("fairness") ? counters.at("fairness") : 0;
      const double allocs = counters.count("allocs_per_draw") ? counters.at("allocs_per_draw") : 0;
      // cpu vs 1: the one-thread CPU time per draw over this one, times the threads: the
      // throughput the threads would reach on idle cores.
      std::printf("%-28s %7d %14.0f %7.2fx %8.2f %12.2f %11.2fx %8.4f\n", "", threads, rate, one > 0 ? rate / one : 0,
                  fairness, cpu, cpu > 0 ? one_cpu / cpu * threads : 0, allocs);
    }
  }
  // The callback is optional. It receives copies of the collected figures, including those of
  // cases that have no row in the tables.
  if (after) {
    Medians medians;
    for (const auto& [name, r] : results) medians[name] = Median{r.ns, r.counters};
    after(medians);
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace brelmo::bench
