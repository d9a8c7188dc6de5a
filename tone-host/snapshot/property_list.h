#pragma once

#include "ravo/outcome.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace ravo {

// libplist reports failures without any text; these are the reader's and writer's texts.
inline constexpr std::string_view kNotAPropertyList = "The data is not a property list.";
inline constexpr std::string_view kPropertyListTooComplex =
    "The property list is nested too deeply or repeats its contents too often to be read.";
inline constexpr std::string_view kPropertyListNumberTooLarge = "The property list holds a number too large to be read.";
inline constexpr std::string_view kPropertyListNulInText = "The property list holds text with a NUL character.";
inline constexpr std::string_view kPropertyListTooLarge = "The data is too large to be read as a property list.";
inline constexpr std::string_view kPropertyListNotWritten = "The property list could not be written.";

// libplist takes and gives lengths as 32-bit values.
inline constexpr std::uint64_t kMaxPropertyListBytes = 0xFFFFFFFFull;

struct PropertyListFree {
    void operator()(void* node) const;
};

// An owned libplist node (a plist_t); freeing it frees the tree below it.
using PropertyList = std::unique_ptr<void, PropertyListFree>;

// Reads a binary ("bplist00") or an XML property list. Input that would make libplist recurse
// too deep, build a tree far larger than the input, or silently cut a number is refused first.
Outcome<PropertyList> parsePropertyList(std::span<const std::uint8_t> bytes);

// Writes `root` (a plist_t) in the binary form.
Outcome<std::vector<std::uint8_t>> writeBinaryPropertyList(void* root);

}  // namespace ravo
