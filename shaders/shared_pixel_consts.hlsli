// SPDX-License-Identifier: MIT
#ifndef BRELMO_SHARED_PIXEL_CONSTS_HLSLI
#define BRELMO_SHARED_PIXEL_CONSTS_HLSLI

// The game's frame constants, 5456 bytes; only the AgX sigmoid switch (row 221 w) is read.
cbuffer SharedPixelConsts : register(b12) {
  float4 shared_rows[341];
};

float SigmoidSwitch() { return shared_rows[221].w; }

#endif
