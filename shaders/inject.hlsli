// SPDX-License-Identifier: MIT
#ifndef BRELMO_INJECT_HLSLI
#define BRELMO_INJECT_HLSLI
#include "constant_block.h"

// The mod's settings block (constant_block.h): root constants on Direct3D 12; a push constant
// block on Vulkan, where a register would add a descriptor set decoration that the validator
// rejects.
#define BRELMO_PASTE(a, b) a##b
#define BRELMO_REGISTER(kind, number) BRELMO_PASTE(kind, number)
#ifdef VULKAN
[[vk::push_constant]] cbuffer BrelmoInject {
  float4 brelmo_inject;
};
#else
cbuffer BrelmoInject : register(BRELMO_REGISTER(b, BRELMO_BLOCK_REGISTER), BRELMO_REGISTER(space, BRELMO_BLOCK_SPACE)) {
  float4 brelmo_inject;
};
#endif

static const float OPTION_GAME_HDR_PLUS = BRELMO_OPTION_GAME_HDR_PLUS;
static const float OPTION_REVERSE_TONE_MAPPER_A = BRELMO_OPTION_REVERSE_TONE_MAPPER_A;
static const float OPTION_REVERSE_TONE_MAPPER_B = BRELMO_OPTION_REVERSE_TONE_MAPPER_B;

float OptionMode() { return brelmo_inject[BRELMO_BLOCK_OPTION_MODE]; }
float GameHdrPlusReach() { return brelmo_inject[BRELMO_BLOCK_GAME_HDR_PLUS_REACH]; }
float GameHdrPlusStart() { return brelmo_inject[BRELMO_BLOCK_GAME_HDR_PLUS_START]; }
float BlackLevelFix() { return brelmo_inject[BRELMO_BLOCK_BLACK_LEVEL_FIX]; }

#endif
