// SPDX-License-Identifier: MIT
#pragma once
// The build's date and time (UTC, 2026-10-11T19:39:30 form): SOURCE_DATE_EPOCH, else the time
// of the last commit, else the configure time (cmake/build_stamp.cmake), so that one commit
// builds the same bytes.
#ifndef BRELMO_BUILD_STAMP
#error "the build defines BRELMO_BUILD_STAMP"
#endif

namespace brelmo::mod {

inline constexpr char BUILD_STAMP[] = BRELMO_BUILD_STAMP;

}  // namespace brelmo::mod
