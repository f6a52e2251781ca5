// SPDX-License-Identifier: MIT
#pragma once
// The build's date and time (UTC, 2026-10-11T19:39:30 form), taken when the build was
// configured; SOURCE_DATE_EPOCH fixes it for reproducible builds.
#ifndef BRELMO_BUILD_STAMP
#error "the build defines BRELMO_BUILD_STAMP"
#endif

namespace brelmo::mod {

inline constexpr char BUILD_STAMP[] = BRELMO_BUILD_STAMP;

}  // namespace brelmo::mod
