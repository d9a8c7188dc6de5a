/*
 * Converts between property-list bytes and libplist node trees. Reading applies the size limit
 * first, then the structure check for the form it detects, and only then calls libplist, so
 * refused input never reaches the parser. The tree that comes back is owned by the returned
 * handle, while writing only borrows the root it is given.
 */
#include "snapshot/property_list.h"

#include "snapshot/property_list_guard.h"

#include <plist/plist.h>

#include <string>
#include <string_view>

namespace ravo {
namespace {

constexpr std::string_view kBinaryHeader = "bplist00";

std::string_view shapeMessage(PropertyListShape shape) {
    switch (shape) {
        case PropertyListShape::malformed:
            return kNotAPropertyList;
        case PropertyListShape::tooComplex:
            return kPropertyListTooComplex;
        case PropertyListShape::numberTooLarge:
            return kPropertyListNumberTooLarge;
        case PropertyListShape::nulInText:
            return kPropertyListNulInText;
        // Not a refusal, so it has no text; callers ask for a message only after ruling this shape
        // out.
        case PropertyListShape::acceptable:
            break;
    }
    return {};
}

}  // namespace

void PropertyListFree::operator()(void* node) const {
    plist_free(static_cast<plist_t>(node));
}

Outcome<PropertyList> parsePropertyList(std::span<const std::uint8_t> bytes) {
    // This must come before the cast below: a size of 0x100000001 would otherwise be passed on as
    // a length of 1.
    if (bytes.size() > kMaxPropertyListBytes) return Outcome<PropertyList>::failure(kPropertyListTooLarge);
    const auto length = static_cast<std::uint32_t>(bytes.size());
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());

    // libplist leaves its output untouched on failure, so it must start out empty.
    plist_t root = nullptr;
    // Everything without the binary header takes the XML path, even empty input; text without a
    // single '<' passes the shape check there and is left for libplist to judge.
    if (text.starts_with(kBinaryHeader)) {
        if (auto shape = checkBinaryPropertyListShape(bytes); shape != PropertyListShape::acceptable) {
            return Outcome<PropertyList>::failure(shapeMessage(shape));
        }
        plist_from_bin(text.data(), length, &root);
    } else {
        if (auto shape = checkXmlPropertyListShape(text); shape != PropertyListShape::acceptable) {
            return Outcome<PropertyList>::failure(shapeMessage(shape));
        }
        // A terminated copy, so the XML reader cannot run past the end of the input.
        const std::string terminated(text);
        plist_from_xml(terminated.c_str(), length, &root);
    }
    // Neither parser's return value is looked at, so a root that is still null is the sign of
    // failure for both forms.
    if (root == nullptr) return Outcome<PropertyList>::failure(kNotAPropertyList);
    return PropertyList(root);
}

Outcome<std::vector<std::uint8_t>> writeBinaryPropertyList(void* root) {
    // plist_to_bin writes nothing when its output pointer is not null on entry.
    char* bytes = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(static_cast<plist_t>(root), &bytes, &length);
    if (bytes == nullptr) return Outcome<std::vector<std::uint8_t>>::failure(kPropertyListNotWritten);
    // Copied out because the buffer is libplist's allocation and has to be released with
    // plist_to_bin_free.
    std::vector<std::uint8_t> result(bytes, bytes + length);
    plist_to_bin_free(bytes);
    return result;
}

}  // namespace ravo
