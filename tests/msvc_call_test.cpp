// SPDX-License-Identifier: MIT
// The methods that return a class by value, called through the add-on's declarations on objects
// built for the MSVC ABI (tests/support/msvc_host_objects.cpp), as the host is built: the
// arguments and the result must arrive where an MSVC callee has them.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/reshade/device.h"

// Checks by arithmetic that calls cross the ABI boundary intact. A factory below gets storage and
// a base number, and the results its object returns mix that base with the call's arguments, so a
// misplaced this, argument or result pointer shows up as a wrong number. The factories return
// void*, so the static_casts in the tests adjust nothing and the address must already be that of
// the interface.
extern "C" void* MakeMsvcDevice(void* storage, std::uint64_t base);
extern "C" void* MakeMsvcSwapchain(void* storage, std::uint64_t base);
extern "C" void* MakeMsvcEffectRuntime(void* storage, std::uint64_t base);

namespace brelmo::test {
namespace {

using namespace reshade::api;

// Raw room for one host object, left uninitialised. It must outlive each use of the pointer made
// from it, and no test runs a destructor on it.
struct alignas(16) Storage {
  unsigned char bytes[64];
};

TEST(MsvcCalls, DeviceResultsArriveThroughTheHiddenPointer) {
  Storage storage;
  auto* device = static_cast<reshade::api::device*>(MakeMsvcDevice(&storage, 600));

  const resource_desc desc = device->get_resource_desc(resource{0x1234});
  EXPECT_EQ(desc.type, resource_type::texture_2d);
  EXPECT_EQ(desc.texture.width, 0x1234u) << "the handle arrives as the argument";
  EXPECT_EQ(desc.texture.height, 600u) << "this arrives as this";
  EXPECT_EQ(desc.texture.depth_or_layers, 1u);
  EXPECT_EQ(desc.texture.levels, 2u);
  EXPECT_EQ(desc.texture.format, format::r8g8b8a8_unorm);
  EXPECT_EQ(desc.texture.samples, 1u);
  EXPECT_EQ(desc.heap, memory_heap::default_);
  EXPECT_EQ(desc.usage, resource_usage::render_target);
  EXPECT_EQ(desc.flags, resource_flags::immutable);

  // MSVC returns a class from a member function through a hidden pointer, however small the class,
  // and hands that pointer back. This overload makes it explicit, so the address can be checked
  // too; view 5 on base 600 gives 605.
  resource from_view{};
  EXPECT_EQ(device->get_resource_from_view(&from_view, resource_view{5}), &from_view) << "the callee returns out";
  EXPECT_EQ(from_view.handle, 605u);
  EXPECT_EQ(device->get_resource_from_view(resource_view{7}).handle, 607u);

  const resource_view_desc view = device->get_resource_view_desc(resource_view{3});
  EXPECT_EQ(view.type, resource_view_type::texture_2d);
  EXPECT_EQ(view.format, format::r16g16b16a16_float);
  EXPECT_EQ(view.texture.first_level, 3u);
  EXPECT_EQ(view.texture.level_count, 1u);
  EXPECT_EQ(view.texture.layer_count, 600u);
}

TEST(MsvcCalls, RuntimeAndSwapchainResultsArriveThroughTheHiddenPointer) {
  // Different bases keep the two objects' back buffers apart: index 2 on the swapchain gives
  // 0x2000002.
  Storage runtime_storage, swapchain_storage;
  auto* runtime = static_cast<effect_runtime*>(MakeMsvcEffectRuntime(&runtime_storage, 0x1000000));
  auto* chain = static_cast<swapchain*>(MakeMsvcSwapchain(&swapchain_storage, 0x2000000));

  struct Case {
    const char* call;
    std::uint64_t handle;
    std::uint64_t expected;
  };
  // The calls run while this array is filled, before any trace names them. The find functions add
  // an offset per kind and the first letter of each name: "Eff" and "uni" give 0x1010000 + 0x4500
  // + 0x75 = 0x1014575, so swapped strings would not match.
  const Case cases[] = {
      {"swapchain::get_back_buffer", chain->get_back_buffer(2).handle, 0x2000002},
      {"effect_runtime::get_back_buffer", runtime->get_back_buffer(1).handle, 0x1000001},
      {"find_uniform_variable", runtime->find_uniform_variable("Eff", "uni").handle, 0x1010000 + ('E' << 8) + 'u'},
      {"find_texture_variable", runtime->find_texture_variable("Fx", "tex").handle, 0x1020000 + ('F' << 8) + 't'},
      {"find_technique", runtime->find_technique("Gx", "Tech").handle, 0x1030000 + ('G' << 8) + 'T'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(c.handle, c.expected);
  }
  // The explicit result pointer again, now with two arguments behind it: 0x1030000 + 0x4100 + 0x42
  // = 0x1034142.
  effect_technique technique{};
  EXPECT_EQ(runtime->find_technique(&technique, "A", "B"), &technique);
  EXPECT_EQ(technique.handle, 0x1030000u + ('A' << 8) + 'B');
}

}  // namespace
}  // namespace brelmo::test
