// SPDX-License-Identifier: MIT
// The DXIL of a test add-on: test containers under the replacement programs' names, so that the
// add-on's Direct3D 12 path runs whole in a build without DXC. Not compiled programs.
#include "shaders/dxil_programs.h"
#include "shaders/embedded.h"
#include "support/dxil_fixture.h"

namespace brelmo::shaders::dxil {
namespace {
// Tagged with the game shader each one stands for, so that the four differ.
constexpr test::DxilFixture HDR_OUTPUT = test::MakeDxilFixture({.tag = HDR_OUTPUT_CRC32});
constexpr test::DxilFixture TONE_MAP_ONE_CURVE = test::MakeDxilFixture({.tag = TONE_MAP_ONE_CURVE_CRC32});
constexpr test::DxilFixture TONE_MAP_TWO_CURVES = test::MakeDxilFixture({.tag = TONE_MAP_TWO_CURVES_CRC32});
constexpr test::DxilFixture OVERLAY_BLEND = test::MakeDxilFixture({.tag = OVERLAY_BLEND_CRC32});
}  // namespace

std::span<const std::uint8_t> HdrOutputCode() noexcept { return HDR_OUTPUT.code(); }
std::span<const std::uint8_t> ToneMapOneCurveCode() noexcept { return TONE_MAP_ONE_CURVE.code(); }
std::span<const std::uint8_t> ToneMapTwoCurvesCode() noexcept { return TONE_MAP_TWO_CURVES.code(); }
std::span<const std::uint8_t> OverlayBlendCode() noexcept { return OVERLAY_BLEND.code(); }
const char* Compiler() noexcept { return "test containers, not compiled programs"; }

}  // namespace brelmo::shaders::dxil
