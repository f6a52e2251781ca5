// SPDX-License-Identifier: MIT
#ifndef BRELMO_INJECT_HLSLI
#define BRELMO_INJECT_HLSLI

// The mod's settings block: x option code, y "Game HDR +" reach, z its start, w black level fix.
// Root constants at b13, space 50 on Direct3D 12; a push constant block on Vulkan, where a
// register would add a descriptor set decoration that the validator rejects.
#ifdef VULKAN
[[vk::push_constant]] cbuffer BrelmoInject {
  float4 brelmo_inject;
};
#else
cbuffer BrelmoInject : register(b13, space50) {
  float4 brelmo_inject;
};
#endif

#endif
