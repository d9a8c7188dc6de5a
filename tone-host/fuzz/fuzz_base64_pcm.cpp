// Base64 PCM as "render" and "compare" take it. Whatever decodes must be the one canonical text
// of its bytes (standard alphabet, "=" padding, no stray bits), and a clip either becomes one
// sample per two bytes or is refused with the PCM sentence.
#include "host_failure.h"
#include "render_input.h"
#include "ravo/base64.h"

#include <sodium.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {
constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;
constexpr size_t kShortestClipText = 64'000;  // Base64 of 48,000 bytes, the shortest clip

void checkCanonical(std::string_view text) {
  const auto bytes = ravo::decodeStrictBase64(text, ravo::tone::kLongestPcmBytes);
  if (!bytes) return;
  std::string again(sodium_base64_encoded_len(bytes->size(), kVariant), '\0');
  sodium_bin2base64(again.data(), again.size(), bytes->data(), bytes->size(), kVariant);
  again.resize(again.size() - 1);  // the terminating NUL
  if (again != text) std::abort();
}

void checkClip(const std::string& text) {
  const auto bytes = ravo::decodeStrictBase64(text, ravo::tone::kLongestPcmBytes);
  try {
    auto buffer = ravo::tone::inputBuffer(ravo::Json{{"pcm", text}, {"rate", 48000}});
    if (!bytes || buffer->frameLength() != bytes->size() / 2) std::abort();
  } catch (const ravo::tone::HostFailure& failure) {
    if (failure.message != ravo::tone::kBadPcmMessage) std::abort();
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  checkCanonical(text);
  // Fuzz inputs are shorter than any clip: repeat the text up to a clip's length, which keeps
  // a valid text without padding valid.
  std::string clip;
  while (!text.empty() && clip.size() < kShortestClipText) clip += text;
  checkClip(clip);
  return 0;
}
