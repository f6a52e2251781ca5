// SPDX-License-Identifier: MIT
// A small add-on module built on utils::shader, loaded in copies by the shader tests: each copy
// is one add-on with its own replacement lists and options, sharing the process's stores.
#include <atomic>
#include <cstddef>
#include <cstdint>

// Every CRC-32 pass this copy makes, for the tests that count passes per creation.
static std::atomic<std::uint64_t> hash_passes{0};
#define BRELMO_CRC32_PASS_HOOK() hash_passes.fetch_add(1, std::memory_order_relaxed)

#include "platform/os/os.h"
#include "utils/shader/shader.h"

namespace shader = brelmo::utils::shader;

namespace {

shader::ReplacementList& ListOf(std::uint32_t kind, std::uint32_t api) {
  if (kind == 0) return api == 0 ? shader::compile_time_replacements : shader::compile_time_replacements_by_api[api];
  return api == 0 ? shader::runtime_replacements : shader::runtime_replacements_by_api[api];
}

}  // namespace

extern "C" {

BRELMO_EXPORT void ShaderProbeUse(std::uint32_t reason) { shader::Use(reason); }

// kind 0: compile-time, 1: runtime; api 0: every API, else that device_api value.
BRELMO_EXPORT void ShaderProbeAddReplacement(std::uint32_t kind, std::uint32_t api, std::uint32_t crc32,
                                             const std::uint8_t* code, std::size_t size) {
  ListOf(kind, api)[crc32] = shader::CodeSpan(code, size);
}

BRELMO_EXPORT void ShaderProbeSetOptions(bool use_compile_time, bool bind_time_replacement, bool suspend_replacement,
                                         bool clone_pipelines) {
  shader::use_compile_time = use_compile_time;
  shader::bind_time_replacement = bind_time_replacement;
  shader::suspend_replacement = suspend_replacement;
  shader::clone_pipelines = clone_pipelines;
}

BRELMO_EXPORT std::uint64_t ShaderProbeHashPasses() { return hash_passes.load(); }

BRELMO_EXPORT void* ShaderProbeCreateCallback() { return reinterpret_cast<void*>(&shader::OnCreatePipeline); }

}  // extern "C"

// Log lines carry the module; an unloading copy takes its callbacks out of the shared stores.
static int EntryPoint(brelmo::os::ModuleHandle instance, std::uint32_t reason) {
  if (reason == brelmo::os::PROCESS_ATTACH) brelmo::host::OwnModule(instance);
  if (reason == brelmo::os::PROCESS_DETACH) shader::Use(brelmo::os::PROCESS_DETACH);
  return 1;
}

#if defined(_WIN32)
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  return EntryPoint(instance, static_cast<std::uint32_t>(reason));
}
#else
extern "C" BRELMO_EXPORT int DllMain(void* instance, std::uint32_t reason, void*) {
  return EntryPoint(instance, reason);
}
#endif
