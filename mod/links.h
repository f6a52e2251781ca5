// SPDX-License-Identifier: MIT
#pragma once
// The addresses the link buttons open.
#include <string>

namespace brelmo::mod {

// ChatInvite appends an invite code to this base, so the base keeps its trailing slash and the
// codes carry none. The other addresses are complete and go to the link buttons as they stand.
inline constexpr char CHAT_INVITE_BASE[] = "https://discord.gg/";
inline constexpr char BRELMO_CHAT_INVITE[] = "brelmo-framework";
inline constexpr char GLOWHALL_CHAT_INVITE[] = "glowhall";
inline constexpr char MORE_MODS_ADDRESS[] = "https://brelmo-framework.github.io/mods";
inline constexpr char SOURCE_ADDRESS[] = "https://github.com/brelmo-framework/brelmo";
inline constexpr char DONATION_ADDRESS[] = "https://ko-fi.com/pellrow";

inline std::string ChatInvite(const char* code) { return std::string(CHAT_INVITE_BASE) + code; }

}  // namespace brelmo::mod
