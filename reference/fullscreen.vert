#version 450
// SPDX-License-Identifier: MIT
// One triangle over the whole target; the inputs carry the pixel centre's (u, v), v = 0 at the top.
layout(constant_id = 0) const bool MIRROR_LOCATION0 = false;
layout(location = 0) out vec2 tc0;
layout(location = 1) out vec2 tc1;
layout(location = 2) out vec2 tc2;

void main() {
  vec2 p = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2);
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
  tc0 = MIRROR_LOCATION0 ? vec2(1.0) - p : p;
  tc1 = p;
  tc2 = p;
}
