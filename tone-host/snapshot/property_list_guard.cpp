#include "snapshot/property_list_guard.h"

#include <algorithm>
#include <string>
#include <vector>

namespace ravo {
namespace {

constexpr std::size_t kHeaderSize = 8;   // "bplist00"
constexpr std::size_t kTrailerSize = 32;

std::uint64_t readBigEndian(const std::uint8_t* bytes, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value = (value << 8) | bytes[i];
    return value;
}

// Object markers of the binary format: the high nibble is the kind.
enum Kind : std::uint8_t {
    kInteger = 0x1,
    kData = 0x4,
    kAsciiString = 0x5,
    kUtf16String = 0x6,
    kArray = 0xA,
    kSet = 0xC,
    kDictionary = 0xD,
};

// Walks the object graph from the top object the way libplist will, visiting a shared object
// once per reference, and stops as soon as a limit is passed. The walk is iterative and its
// work is bounded by the node budget, so it is linear in the input size.
class BinaryWalk {
public:
    explicit BinaryWalk(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    PropertyListShape run() {
        if (bytes_.size() < kHeaderSize + kTrailerSize) return PropertyListShape::malformed;
        const std::uint8_t* trailer = bytes_.data() + bytes_.size() - kTrailerSize;
        offsetSize_ = trailer[6];
        refSize_ = trailer[7];
        objectCount_ = readBigEndian(trailer + 8, 8);
        const std::uint64_t topObject = readBigEndian(trailer + 16, 8);
        tableOffset_ = readBigEndian(trailer + 24, 8);

        // Every writer uses 1 to 8 bytes for offsets and references.
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return PropertyListShape::malformed;
        const std::uint64_t tableEnd = bytes_.size() - kTrailerSize;
        if (objectCount_ == 0 || topObject >= objectCount_) return PropertyListShape::malformed;
        if (tableOffset_ < kHeaderSize || tableOffset_ >= tableEnd) return PropertyListShape::malformed;
        if (objectCount_ > (tableEnd - tableOffset_) / offsetSize_) return PropertyListShape::malformed;

        nodeBudget_ = bytes_.size();
        payloadBudget_ = kPayloadAllowanceBytes + kPayloadBytesPerInputByte * bytes_.size();
        onPath_.assign(objectCount_, false);

        if (auto shape = enter(topObject); shape != PropertyListShape::acceptable) return shape;
        while (!stack_.empty()) {
            Frame& frame = stack_.back();
            if (frame.next == frame.childCount) {
                onPath_[frame.object] = false;
                stack_.pop_back();
                continue;
            }
            const std::uint64_t child = readBigEndian(bytes_.data() + frame.refs + frame.next * refSize_, refSize_);
            ++frame.next;
            if (child >= objectCount_) return PropertyListShape::malformed;
            if (auto shape = enter(child); shape != PropertyListShape::acceptable) return shape;
        }
        return PropertyListShape::acceptable;
    }

private:
    struct Frame {
        std::uint64_t object;
        std::uint64_t refs;        // position of the first reference
        std::uint64_t childCount;  // references to follow (keys and values for a dictionary)
        std::uint64_t next;
    };

    // Accounts for one node and, for a container, pushes it so its references are followed.
    PropertyListShape enter(std::uint64_t object) {
        if (++nodes_ > nodeBudget_) return PropertyListShape::tooComplex;

        const std::uint64_t position = readBigEndian(bytes_.data() + tableOffset_ + object * offsetSize_, offsetSize_);
        if (position < kHeaderSize || position >= tableOffset_) return PropertyListShape::malformed;
        const std::uint8_t marker = bytes_[position];
        const auto kind = static_cast<std::uint8_t>(marker >> 4);
        const auto nibble = static_cast<std::uint8_t>(marker & 0x0F);
        std::uint64_t cursor = position + 1;

        if (kind == kInteger) {
            if (nibble > 4) return PropertyListShape::malformed;
            const std::uint64_t width = std::uint64_t{1} << nibble;
            if (width > tableOffset_ - cursor) return PropertyListShape::malformed;
            // libplist keeps only the low 64 bits of a 128-bit integer.
            if (width == 16 && readBigEndian(bytes_.data() + cursor, 8) != 0) return PropertyListShape::numberTooLarge;
            return PropertyListShape::acceptable;
        }
        const bool sized = kind == kData || kind == kAsciiString || kind == kUtf16String || kind == kArray ||
                           kind == kSet || kind == kDictionary;
        if (!sized) return PropertyListShape::acceptable;  // fixed-size scalars: libplist checks them

        std::uint64_t count = nibble;
        if (nibble == 0x0F) {
            if (cursor >= tableOffset_ || (bytes_[cursor] >> 4) != kInteger) return PropertyListShape::malformed;
            const std::uint64_t width = std::uint64_t{1} << (bytes_[cursor] & 0x0F);
            ++cursor;
            if (width > tableOffset_ - cursor) return PropertyListShape::malformed;
            // Like libplist, a count wider than 64 bits keeps its low 64 bits.
            const std::uint64_t used = std::min<std::uint64_t>(width, 8);
            count = readBigEndian(bytes_.data() + cursor + (width - used), static_cast<std::size_t>(used));
            cursor += width;
        }
        const std::uint64_t room = tableOffset_ - cursor;

        const std::uint8_t* content = bytes_.data() + cursor;
        switch (kind) {
            case kData:
                if (count > room) return PropertyListShape::malformed;
                return addPayload(count);
            case kAsciiString:
                if (count > room) return PropertyListShape::malformed;
                // The budget goes first: it also bounds the time spent scanning shared strings.
                if (auto shape = addPayload(count); shape != PropertyListShape::acceptable) return shape;
                if (std::find(content, content + count, 0) != content + count) return PropertyListShape::nulInText;
                return PropertyListShape::acceptable;
            case kUtf16String:
                if (count > room / 2) return PropertyListShape::malformed;
                // libplist's conversion buffer holds four bytes per unit.
                if (auto shape = addPayload(4 * (count + 1)); shape != PropertyListShape::acceptable) return shape;
                for (std::uint64_t unit = 0; unit < count; ++unit) {
                    if (content[2 * unit] == 0 && content[2 * unit + 1] == 0) return PropertyListShape::nulInText;
                }
                return PropertyListShape::acceptable;
            default:
                break;
        }

        const std::uint64_t references = kind == kDictionary ? 2 : 1;
        if (count > room / refSize_ / references) return PropertyListShape::malformed;
        if (onPath_[object]) return PropertyListShape::malformed;  // a container inside itself
        if (stack_.size() >= kMaxPropertyListDepth) return PropertyListShape::tooComplex;
        onPath_[object] = true;
        stack_.push_back(Frame{object, cursor, count * references, 0});
        return PropertyListShape::acceptable;
    }

    PropertyListShape addPayload(std::uint64_t size) {
        if (size > payloadBudget_ - payload_) return PropertyListShape::tooComplex;
        payload_ += size;
        return PropertyListShape::acceptable;
    }

    std::span<const std::uint8_t> bytes_;
    std::uint8_t offsetSize_ = 0;
    std::uint8_t refSize_ = 0;
    std::uint64_t objectCount_ = 0;
    std::uint64_t tableOffset_ = 0;
    std::uint64_t nodeBudget_ = 0;
    std::uint64_t payloadBudget_ = 0;
    std::uint64_t nodes_ = 0;
    std::uint64_t payload_ = 0;
    std::vector<bool> onPath_;
    std::vector<Frame> stack_;
};

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view elementName(std::string_view tag) {
    std::size_t end = 0;
    while (end < tag.size() && !isXmlSpace(tag[end]) && tag[end] != '/') ++end;
    return tag.substr(0, end);
}

}  // namespace

PropertyListShape checkBinaryPropertyListShape(std::span<const std::uint8_t> bytes) {
    return BinaryWalk(bytes).run();
}

PropertyListShape checkXmlPropertyListShape(std::string_view text) {
    // The <plist> element itself adds one level above the property list's own containers.
    constexpr std::size_t maxOpenElements = kMaxPropertyListDepth + 1;
    if (text.find('\0') != std::string_view::npos) return PropertyListShape::malformed;
    std::vector<std::string_view> open;
    std::size_t at = 0;
    while ((at = text.find('<', at)) != std::string_view::npos) {
        const std::string_view rest = text.substr(at);
        std::string_view terminator = ">";
        if (rest.starts_with("<!--")) {
            terminator = "-->";
        } else if (rest.starts_with("<![CDATA[")) {
            terminator = "]]>";
        } else if (rest.starts_with("<?")) {
            terminator = "?>";
        }
        const std::size_t end = text.find(terminator, at + 1);
        if (end == std::string_view::npos) return PropertyListShape::malformed;
        const std::string_view tag = text.substr(at + 1, end - at - 1);
        at = end + terminator.size();
        if (terminator != ">" || tag.starts_with('!')) continue;  // comment, text, declaration

        if (tag.starts_with('/')) {
            // A closing tag must close the innermost open element, or the nesting seen here
            // could differ from what the parser builds.
            if (open.empty() || elementName(tag.substr(1)) != open.back()) return PropertyListShape::malformed;
            open.pop_back();
        } else if (!tag.ends_with('/')) {
            open.push_back(elementName(tag));
            if (open.size() > maxOpenElements) return PropertyListShape::tooComplex;
        }
    }
    return PropertyListShape::acceptable;
}

}  // namespace ravo
