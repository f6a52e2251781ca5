// SPDX-License-Identifier: MIT
// The constant block: four 32-bit values the add-on pushes at every replaced draw and the
// programs read. Both sides include this file (mod/inject_data.h, shaders/inject.hlsli), so it
// holds only what C++ and HLSL preprocess alike: plain #defines.
#ifndef BRELMO_CONSTANT_BLOCK_H
#define BRELMO_CONSTANT_BLOCK_H

// Where Direct3D 12 finds it: root constants at b13, space 50 (on Vulkan, a push constant block).
#define BRELMO_BLOCK_REGISTER 13
#define BRELMO_BLOCK_SPACE 50

// The fields, by index: each sits at byte 4 * index.
#define BRELMO_BLOCK_OPTION_MODE 0          // the shown option's code, 0 for the game's own look
#define BRELMO_BLOCK_GAME_HDR_PLUS_REACH 1  // "Game HDR +": how far above SDR white it reaches
#define BRELMO_BLOCK_GAME_HDR_PLUS_START 2  // "Game HDR +": where it starts, 0 to 1
#define BRELMO_BLOCK_BLACK_LEVEL_FIX 3      // 0 to 1
#define BRELMO_BLOCK_VALUES 4

// The option codes the programs tell apart.
#define BRELMO_OPTION_GAME_HDR_PLUS 8
#define BRELMO_OPTION_REVERSE_TONE_MAPPER_A 5
#define BRELMO_OPTION_REVERSE_TONE_MAPPER_B 9

#endif
