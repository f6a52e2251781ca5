// SPDX-License-Identifier: MIT
#pragma once
// Which container layout this module's shared objects have. The stores hold standard containers
// and hash maps, whose layout (and hashing) is that of the standard library the module was built
// with: an add-on built with another library would read them as garbage. So the registries'
// object names and the host private-data keys whose records hold such containers carry a tag of
// the layout, and only add-ons of one layout meet; add-ons of another layout keep registries of
// their own (their own stores, headers, owners and registrations) and never see ours.
// - The tag names the standard library and the version of its binary interface (not its
//   release: one interface spans many releases), the pointer size, and a sum of the sizes and
//   alignments of the containers that the stores hold, with the hash-map library's version.
// - The layout the stores were laid out for (Microsoft's library, no iterator debugging, 64-bit)
//   has the empty tag: its names and keys stay those of add-ons that know no tag.
// - Made at compile time; nothing here runs on the draw path.
#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "platform/os/os.h"
#include "platform/reshade/api.h"
#include "utils/cross_addon/process_heap_allocator.h"
#include "utils/cross_addon/shared_map.h"

namespace brelmo::utils::cross_addon {

enum class StandardLibrary : std::uint8_t { OTHER, LIBSTDCXX, LIBCXX, MSVC_STL };

struct ContainerAbi {
  StandardLibrary library;
  std::uint32_t
      abi_version;  // libstdc++: new-ABI flag + 2 for debug mode; libc++: ABI version; MSVC: iterator debug level
  std::uint32_t pointer_size;  // bytes
  std::uint32_t layout_sum;    // sizes and alignments of the stores' containers, hash-map library version
};

inline constexpr std::size_t LAYOUT_TAG_LENGTH = 32;  // with the terminating zero
using LayoutTag = std::array<wchar_t, LAYOUT_TAG_LENGTH>;

namespace detail {
constexpr std::uint32_t Fnv1a(std::uint32_t sum, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) {
    sum ^= static_cast<std::uint8_t>(value >> (8 * i));
    sum *= 16777619u;
  }
  return sum;
}

template <typename T>
constexpr std::uint32_t AddType(std::uint32_t sum) {
  return Fnv1a(Fnv1a(sum, sizeof(T)), alignof(T));
}

constexpr std::uint32_t ThisLayoutSum() {
  using Key = std::uint64_t;
  std::uint32_t sum = 2166136261u;
  sum = AddType<std::vector<void*, ProcessHeapAllocator<void*>>>(sum);
  sum = AddType<std::unordered_map<Key, Key, std::hash<Key>, std::equal_to<Key>,
                                   ProcessHeapAllocator<std::pair<const Key, Key>>>>(sum);
  sum = AddType<SharedFlatMap<Key, Key>>(sum);
  sum = AddType<SharedNodeMap<Key, Key>>(sum);
  sum = AddType<SharedFlatSet<Key>>(sum);
  sum = AddType<os::SrwLock>(sum);
  sum = Fnv1a(sum, PHMAP_VERSION_MAJOR * 1000000ull + PHMAP_VERSION_MINOR * 1000ull + PHMAP_VERSION_PATCH);
  return sum;
}

constexpr std::size_t Append(LayoutTag& tag, std::size_t at, const char* text) {
  for (; *text != 0 && at + 1 < LAYOUT_TAG_LENGTH; ++text) tag[at++] = static_cast<wchar_t>(*text);
  return at;
}

constexpr std::size_t AppendNumber(LayoutTag& tag, std::size_t at, std::uint64_t value, unsigned base, int min_digits) {
  char digits[24] = {};
  int n = 0;
  do {
    digits[n++] = "0123456789ABCDEF"[value % base];
    value /= base;
  } while (value != 0 || n < min_digits);
  while (n > 0 && at + 1 < LAYOUT_TAG_LENGTH) tag[at++] = static_cast<wchar_t>(digits[--n]);
  return at;
}
}  // namespace detail

// The layout the stores were laid out for: its tag is empty.
constexpr bool IsReferenceLayout(const ContainerAbi& abi) {
  return abi.library == StandardLibrary::MSVC_STL && abi.abi_version == 0 && abi.pointer_size == 8;
}

constexpr ContainerAbi ThisContainerAbi() {
  ContainerAbi abi{StandardLibrary::OTHER, 0, static_cast<std::uint32_t>(sizeof(void*)), detail::ThisLayoutSum()};
#if defined(_LIBCPP_VERSION)
  abi.library = StandardLibrary::LIBCXX;
  abi.abi_version = _LIBCPP_ABI_VERSION;
#elif defined(__GLIBCXX__)
  abi.library = StandardLibrary::LIBSTDCXX;
#if defined(_GLIBCXX_USE_CXX11_ABI) && _GLIBCXX_USE_CXX11_ABI
  abi.abi_version = 1;
#endif
#if defined(_GLIBCXX_DEBUG)
  abi.abi_version += 2;
#endif
#elif defined(_MSVC_STL_VERSION) || defined(_CPPLIB_VER)
  abi.library = StandardLibrary::MSVC_STL;
  abi.abi_version = _ITERATOR_DEBUG_LEVEL;
#endif
  return abi;
}

// "<library><ABI version>_<pointer bits>_<layout sum, 8 hex digits>", for example
// "gnu1_64_1B2C3D4E"; empty for the reference layout. Letters, digits and '_' only.
constexpr LayoutTag MakeLayoutTag(const ContainerAbi& abi) {
  LayoutTag tag{};
  if (IsReferenceLayout(abi)) return tag;
  const char* library = abi.library == StandardLibrary::LIBSTDCXX  ? "gnu"
                        : abi.library == StandardLibrary::LIBCXX   ? "llvm"
                        : abi.library == StandardLibrary::MSVC_STL ? "msvc"
                                                                   : "std";
  std::size_t at = detail::Append(tag, 0, library);
  at = detail::AppendNumber(tag, at, abi.abi_version, 10, 1);
  at = detail::Append(tag, at, "_");
  at = detail::AppendNumber(tag, at, std::uint64_t{abi.pointer_size} * 8, 10, 1);
  at = detail::Append(tag, at, "_");
  detail::AppendNumber(tag, at, abi.layout_sum, 16, 8);
  return tag;
}

// This module's tag.
inline constexpr LayoutTag LAYOUT_TAG = MakeLayoutTag(ThisContainerAbi());

namespace detail {
constexpr reshade::api::guid MixTag(const reshade::api::guid& key, const wchar_t* tag) {
  if (tag[0] == 0) return key;
  std::uint64_t hash = 14695981039346656037ull;
  for (const wchar_t* c = tag; *c != 0; ++c) {
    hash ^= static_cast<std::uint64_t>(*c);
    hash *= 1099511628211ull;
  }
  reshade::api::guid result = key;
  for (int i = 0; i < 8; ++i) result.data4[i] = static_cast<std::uint8_t>(key.data4[i] ^ (hash >> (8 * i)));
  return result;
}
}  // namespace detail

// A host private-data key for records of this layout: the key itself for the reference layout,
// otherwise the key with a hash of the tag in its trailing bytes, so that add-ons of two layouts
// that track the same objects never read each other's records.
constexpr reshade::api::guid KeyForLayout(const reshade::api::guid& key, const wchar_t* tag) {
  return tag == nullptr ? key : detail::MixTag(key, tag);
}

// Without a null test: the sanitizers' builds do not fold a global's address compared with null.
constexpr reshade::api::guid KeyForThisLayout(const reshade::api::guid& key) {
  return detail::MixTag(key, LAYOUT_TAG.data());
}

}  // namespace brelmo::utils::cross_addon
