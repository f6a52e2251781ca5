// SPDX-License-Identifier: MIT
#pragma once
// What a driver refuses of the shader code in a pipeline description, so that a test fails the
// moment the add-on hands a device code it cannot take. Bytes that are neither a "DXBC"
// container nor a SPIR-V module are the simulated game's own shaders and pass.
#include <cstdint>
#include <span>

#include "platform/reshade/api.h"
#include "platform/reshade/records.h"

namespace brelmo::sim {

// Why a device of `api` would refuse `code` in a subobject of `type`; null when it takes it.
const char* ShaderCodeRefusal(reshade::api::device_api api, reshade::api::pipeline_subobject_type type,
                              std::span<const std::uint8_t> code);

// The first refusal among a description's shader subobjects; null when every one is taken.
const char* PipelineCodeRefusal(reshade::api::device_api api, std::uint32_t subobject_count,
                                const reshade::api::pipeline_subobject* subobjects);

}  // namespace brelmo::sim
