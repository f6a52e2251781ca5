// SPDX-License-Identifier: MIT
// One triangle over the target; uv = (0, 0) at the top-left corner, as on Direct3D.
struct Full {
  float4 position : SV_Position;
  float2 uv : TEXCOORD0;
};

Full FullScreen(uint id) {
  Full f;
  f.uv = float2((id << 1) & 2, id & 2);
  f.position = float4(f.uv.x * 2.0f - 1.0f, 1.0f - f.uv.y * 2.0f, 0.0f, 1.0f);
  return f;
}

#if defined(TONE_MAP_VS)
float4 vs_main(uint id : SV_VertexID) : SV_Position { return FullScreen(id).position; }
#elif defined(OVERLAY_VS)
struct OverlayOut {
  float4 position : SV_Position;
  float2 effect_uv : TEXCOORD0;
  float2 picture_uv : TEXCOORD1;
  float2 unused_uv : TEXCOORD2;
};
OverlayOut vs_main(uint id : SV_VertexID) {
  Full f = FullScreen(id);
  OverlayOut o;
  o.position = f.position;
  o.effect_uv = f.uv;
  o.picture_uv = f.uv;
  o.unused_uv = f.uv;
  return o;
}
#else
Full vs_main(uint id : SV_VertexID) { return FullScreen(id); }
#endif
