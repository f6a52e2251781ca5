// SPDX-License-Identifier: MIT
#ifndef BRELMO_CUSTOM_PIXEL_CONSTS_HLSLI
#define BRELMO_CUSTOM_PIXEL_CONSTS_HLSLI

// The game's per-draw constants: 21 rows then a matrix, 400 bytes. The meaning of each row
// belongs to the program that replaces the draw. Rows are float4 because glslang pads array
// elements of a cbuffer to 16 bytes anyway.
cbuffer CustomPixelConsts : register(b3) {
  float4 custom_rows[21];
  float4x4 custom_matrix;
};

#endif
