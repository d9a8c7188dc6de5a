#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace ravo {

// libplist 2.2 parses by recursion with no depth limit, and it copies an object once for every
// reference to it, so a few hundred bytes of binary property list can ask for gigabytes or crash
// the process. These checks walk the input's structure first, without building anything, and
// refuse what would make libplist recurse too deep or build a tree far larger than the input.

// Containers nested deeper than this are refused; real plug-in states are a handful deep.
inline constexpr std::size_t kMaxPropertyListDepth = 512;

// A well-formed binary property list expands to at most one node per byte of input (every node
// but the root costs a reference of at least one byte). Only shared containers go beyond that.
// Payload (strings and data) copied for repeated references gets a fixed allowance on top of
// a few times the input, so files that share a long string a few times still read.
inline constexpr std::uint64_t kPayloadAllowanceBytes = 64ull * 1024 * 1024;
inline constexpr std::uint64_t kPayloadBytesPerInputByte = 4;

enum class PropertyListShape {
    acceptable,      // libplist may parse it safely (it may still find it invalid)
    malformed,       // not a property list: broken structure, references out of range, a cycle
    tooComplex,      // nested too deeply or expands too far
    numberTooLarge,  // a 128-bit integer beyond 64 bits, which libplist would silently truncate
    nulInText,       // a string holding a NUL character, which libplist asserts on when read
};

// `bytes` must start with the binary property-list header "bplist00".
PropertyListShape checkBinaryPropertyListShape(std::span<const std::uint8_t> bytes);

// Checks element nesting of XML text and refuses NUL bytes, which XML does not allow (and
// which libplist would keep inside C strings); everything else is left to libplist.
PropertyListShape checkXmlPropertyListShape(std::string_view text);

}  // namespace ravo
