// SPDX-License-Identifier: MIT
// Host objects compiled for the MSVC ABI (clang --target=x86_64-pc-windows-msvc), standing in for
// the host's compiler: the methods that return a class by value, declared as the host declares
// them, at the host's slots. Every other slot traps. Linked into the Windows test program, which
// calls them through the add-on's declarations.
// - No headers and no runtime: the object must link into a mingw program as it is.
// - Each result mixes the arguments with the object's own `base`, so a wrong `this`, a swapped
//   argument or a result read from the wrong place shows.
// Laid out by slot number, a row of traps where slots are not served.
// clang-format off

using u16 = unsigned short;
using u32 = unsigned int;
using u64 = unsigned long long;

struct resource { u64 handle; };
struct resource_view { u64 handle; };
struct effect_technique { u64 handle; };
struct effect_texture_variable { u64 handle; };
struct effect_uniform_variable { u64 handle; };

struct resource_desc {
  u32 type;
  union {
    struct { u64 size; u32 stride; } buffer;
    struct { u32 width; u32 height; u16 depth_or_layers; u16 levels; u32 format; u16 samples; } texture;
  };
  u32 heap;
  u32 usage;
  u32 flags;
};
static_assert(sizeof(resource_desc) == 48);

struct resource_view_desc {
  u32 type;
  u32 format;
  union {
    struct { u64 offset; u64 size; } buffer;
    struct { u32 first_level; u32 level_count; u32 first_layer; u32 layer_count; } texture;
  };
};
static_assert(sizeof(resource_view_desc) == 24);

#define TRAP(n) \
  virtual void slot##n() { __builtin_trap(); }

struct Device {
  TRAP(0) TRAP(1) TRAP(2) TRAP(3) TRAP(4) TRAP(5) TRAP(6) TRAP(7) TRAP(8) TRAP(9)
  virtual resource_desc get_resource_desc(resource r) const {  // 10
    resource_desc desc{};
    desc.type = 3;  // texture_2d
    desc.texture.width = static_cast<u32>(r.handle);
    desc.texture.height = static_cast<u32>(base);
    desc.texture.depth_or_layers = 1;
    desc.texture.levels = 2;
    desc.texture.format = 28;
    desc.texture.samples = 1;
    desc.heap = 1;
    desc.usage = 4;
    desc.flags = 0x10;
    return desc;
  }
  TRAP(11) TRAP(12)
  virtual resource get_resource_from_view(resource_view view) const { return {view.handle + base}; }  // 13
  virtual resource_view_desc get_resource_view_desc(resource_view view) const {  // 14
    resource_view_desc desc{};
    desc.type = 4;  // texture_2d
    desc.format = 10;
    desc.texture.first_level = static_cast<u32>(view.handle);
    desc.texture.level_count = 1;
    desc.texture.first_layer = 0;
    desc.texture.layer_count = static_cast<u32>(base);
    return desc;
  }
  u64 base;
};

struct Swapchain {
  TRAP(0) TRAP(1) TRAP(2) TRAP(3) TRAP(4)
  virtual resource get_back_buffer(u32 index) { return {base + index}; }  // 5
  u64 base;
};

// Names mix in as (first character of the effect << 8) | first character of the variable.
inline u64 Names(const char* effect, const char* name) {
  return (static_cast<u64>(static_cast<unsigned char>(effect[0])) << 8) | static_cast<unsigned char>(name[0]);
}

struct EffectRuntime {
  TRAP(0) TRAP(1) TRAP(2) TRAP(3) TRAP(4)
  virtual resource get_back_buffer(u32 index) { return {base + index}; }  // 5
  TRAP(6) TRAP(7) TRAP(8) TRAP(9) TRAP(10) TRAP(11) TRAP(12) TRAP(13) TRAP(14) TRAP(15) TRAP(16) TRAP(17)
  TRAP(18) TRAP(19)
  virtual effect_uniform_variable find_uniform_variable(const char* effect, const char* name) const {  // 20
    return {base + 0x10000 + Names(effect, name)};
  }
  TRAP(21) TRAP(22) TRAP(23) TRAP(24) TRAP(25) TRAP(26) TRAP(27) TRAP(28) TRAP(29) TRAP(30) TRAP(31) TRAP(32)
  TRAP(33) TRAP(34) TRAP(35) TRAP(36)
  virtual effect_texture_variable find_texture_variable(const char* effect, const char* name) const {  // 37
    return {base + 0x20000 + Names(effect, name)};
  }
  TRAP(38) TRAP(39) TRAP(40) TRAP(41) TRAP(42) TRAP(43) TRAP(44) TRAP(45) TRAP(46) TRAP(47)
  virtual effect_technique find_technique(const char* effect, const char* name) {  // 48
    return {base + 0x30000 + Names(effect, name)};
  }
  u64 base;
};

#undef TRAP

inline void* operator new(decltype(sizeof 0), void* where) noexcept { return where; }

// The caller provides the storage (64 bytes, 16-aligned); the objects need no destruction.
extern "C" void* MakeMsvcDevice(void* storage, u64 base) {
  auto* object = new (storage) Device;
  object->base = base;
  return object;
}
extern "C" void* MakeMsvcSwapchain(void* storage, u64 base) {
  auto* object = new (storage) Swapchain;
  object->base = base;
  return object;
}
extern "C" void* MakeMsvcEffectRuntime(void* storage, u64 base) {
  auto* object = new (storage) EffectRuntime;
  object->base = base;
  return object;
}
// clang-format on
