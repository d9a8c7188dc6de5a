/*
 * Turns a list of parameter values into a property-list dictionary and back. Encoding writes the
 * values twice, into a checksummed blob and as readable entries, while decoding reads the blob
 * alone. Decoding checks format, size, magic, count and checksum before it takes a single value,
 * so the result is the complete list or nothing.
 */
#include "state_codec.h"

#include <array>
#include <cstring>
#include <string>

namespace kelvo {

namespace plist = ravo::platform::plist;

namespace {
// Blob layout, little-endian: magic, entry count, entries of (address u64, value f32), then an
// FNV-1a checksum of everything before it.
constexpr std::array<uint8_t, 4> kMagic{'K', 'D', 'X', 'S'};
// Eight address bytes plus four value bytes.
constexpr size_t kEntrySize = 12;

void putBytes(plist::Data& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint64_t getBytes(const uint8_t* in, int bytes) {
  uint64_t value = 0;
  // Widening before the shift matters: a byte would otherwise be promoted to int, which cannot be
  // shifted by 32 or more.
  for (int i = 0; i < bytes; ++i) value |= uint64_t(in[i]) << (8 * i);
  return value;
}

uint32_t checksum(const uint8_t* data, size_t size) {
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  return hash;
}

uint32_t floatBits(float value) {
  uint32_t bits;
  // Copying the bytes keeps the exact bit pattern and avoids reading a float through a pointer of
  // another type, which the language does not allow.
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

float bitsFloat(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}
}  // namespace

plist::Dictionary encodeState(const std::vector<StoredValue>& values, uint32_t version) {
  plist::Data blob(kMagic.begin(), kMagic.end());
  putBytes(blob, values.size(), 4);
  plist::Dictionary byAddress;
  for (const StoredValue& v : values) {
    putBytes(blob, v.address, 8);
    putBytes(blob, floatBits(v.value), 4);
    byAddress[std::to_string(v.address)] = plist::Value(v.value);
  }
  // The checksum is computed before its own bytes are appended, so it covers everything up to
  // here.
  putBytes(blob, checksum(blob.data(), blob.size()), 4);

  plist::Dictionary state;
  state[kStateFormatKey] = plist::Value(kStateFormat);
  state[kStateVersionKey] = plist::Value(int64_t{version});
  state[kStateDataKey] = plist::Value(std::move(blob));
  state[kStateParametersKey] = plist::Value(std::move(byAddress));
  return state;
}

std::optional<std::vector<StoredValue>> decodeState(const plist::Dictionary& state) {
  auto format = state.find(kStateFormatKey);
  // A value of another type yields null and is refused like a missing key.
  if (format == state.end() || format->second.get<int64_t>() == nullptr ||
      *format->second.get<int64_t>() != kStateFormat) {
    return std::nullopt;
  }
  auto data = state.find(kStateDataKey);
  if (data == state.end() || data->second.get<plist::Data>() == nullptr) return std::nullopt;
  const plist::Data& blob = *data->second.get<plist::Data>();

  constexpr size_t kHeader = 8, kTrailer = 4;
  // The size is tested first, so the magic, count and checksum reads below stay inside the blob.
  if (blob.size() < kHeader + kTrailer || !std::equal(kMagic.begin(), kMagic.end(), blob.begin())) return std::nullopt;
  const uint64_t count = getBytes(blob.data() + 4, 4);
  // The size must match exactly: two entries need 8 + 24 + 4 = 36 bytes. The count comes from four
  // bytes, so the 64-bit product cannot overflow, and `reserve` is never asked for more than the
  // blob holds.
  if (blob.size() != kHeader + count * kEntrySize + kTrailer) return std::nullopt;
  const size_t body = blob.size() - kTrailer;
  if (getBytes(blob.data() + body, 4) != checksum(blob.data(), body)) return std::nullopt;

  std::vector<StoredValue> values;
  values.reserve(count);
  for (size_t offset = kHeader; offset < body; offset += kEntrySize) {
    values.push_back({getBytes(blob.data() + offset, 8),
                      bitsFloat(static_cast<uint32_t>(getBytes(blob.data() + offset + 8, 4)))});
  }
  return values;
}

}  // namespace kelvo
