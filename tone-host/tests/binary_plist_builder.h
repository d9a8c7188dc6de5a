#pragma once

// Hand-assembles binary property lists, including ones no writer would produce (shared
// containers, cycles, counts larger than the file), to exercise the reader's guards.

#include <cstdint>
#include <string_view>
#include <vector>

namespace ravo::testing {

using Bytes = std::vector<std::uint8_t>;

inline void appendBigEndian(Bytes& out, std::uint64_t value, std::size_t width) {
    for (std::size_t i = width; i-- > 0;) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// An object marker with its count, using the extended count form above 14.
inline Bytes markerWithCount(std::uint8_t kind, std::uint64_t count) {
    Bytes out;
    if (count < 15) {
        out.push_back(static_cast<std::uint8_t>(kind << 4 | count));
        return out;
    }
    out.push_back(static_cast<std::uint8_t>(kind << 4 | 0x0F));
    out.push_back(0x13);  // an 8-byte integer follows
    appendBigEndian(out, count, 8);
    return out;
}

class BinaryPlistBuilder {
public:
    explicit BinaryPlistBuilder(std::size_t refSize = 4) : refSize_(refSize) {}

    std::uint64_t add(Bytes object) {
        objects_.push_back(std::move(object));
        return objects_.size() - 1;
    }
    // Reserves an index so objects can refer to each other before they exist.
    std::uint64_t reserve() { return add({}); }
    void set(std::uint64_t index, Bytes object) { objects_[index] = std::move(object); }

    Bytes integer(std::uint64_t value) const {
        Bytes out{0x13};
        appendBigEndian(out, value, 8);
        return out;
    }
    Bytes integer128(std::uint64_t high, std::uint64_t low) const {
        Bytes out{0x14};
        appendBigEndian(out, high, 8);
        appendBigEndian(out, low, 8);
        return out;
    }
    Bytes ascii(std::string_view text) const {
        Bytes out = markerWithCount(0x5, text.size());
        out.insert(out.end(), text.begin(), text.end());
        return out;
    }
    Bytes array(const std::vector<std::uint64_t>& refs) const {
        Bytes out = markerWithCount(0xA, refs.size());
        for (std::uint64_t ref : refs) appendBigEndian(out, ref, refSize_);
        return out;
    }
    Bytes dictionary(const std::vector<std::uint64_t>& keys, const std::vector<std::uint64_t>& values) const {
        Bytes out = markerWithCount(0xD, keys.size());
        for (std::uint64_t ref : keys) appendBigEndian(out, ref, refSize_);
        for (std::uint64_t ref : values) appendBigEndian(out, ref, refSize_);
        return out;
    }

    // The whole file; `objectCount` and `tableOffset` may be overridden to lie.
    Bytes build(std::uint64_t top = 0, std::uint64_t objectCount = 0, std::uint64_t tableOffset = 0) const {
        Bytes out{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
        std::vector<std::uint64_t> offsets;
        for (const Bytes& object : objects_) {
            offsets.push_back(out.size());
            out.insert(out.end(), object.begin(), object.end());
        }
        const std::uint64_t table = out.size();
        for (std::uint64_t offset : offsets) appendBigEndian(out, offset, 4);
        out.insert(out.end(), 6, 0);
        out.push_back(4);  // offset size
        out.push_back(static_cast<std::uint8_t>(refSize_));
        appendBigEndian(out, objectCount != 0 ? objectCount : objects_.size(), 8);
        appendBigEndian(out, top, 8);
        appendBigEndian(out, tableOffset != 0 ? tableOffset : table, 8);
        return out;
    }

private:
    std::size_t refSize_;
    std::vector<Bytes> objects_;
};

}  // namespace ravo::testing
