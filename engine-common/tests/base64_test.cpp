// Strict Base64: the one decoding of audio sent over the request channels and uploads.
#include "ravo/base64.h"

#include <gtest/gtest.h>

namespace ravo {
namespace {

TEST(StrictBase64, AcceptsOnlyPaddedStandardText) {
  EXPECT_EQ(decodeStrictBase64("QUJD", 10), (std::vector<uint8_t>{'A', 'B', 'C'}));
  EXPECT_EQ(decodeStrictBase64("QUI=", 10), (std::vector<uint8_t>{'A', 'B'}));
  EXPECT_EQ(decodeStrictBase64("", 10), std::vector<uint8_t>{});
  // "\xC3\xA9" is "é": bytes from 0x80 up are no Base64 characters, whatever the decoder makes of them.
  for (const char* text : {"QUI", "QUJD\n", "QU JD", "QUJD====", "QR==", "QUI=QUJD", "Q-_D", "QUJ*", "\xC3\xA9\xC3\xA9",
                           "QUJD\xC3\xA9\xC3\xA9", "\x80\xFF\x80\xFF"}) {
    EXPECT_EQ(decodeStrictBase64(text, 10), std::nullopt) << text;
  }
  EXPECT_EQ(decodeStrictBase64("QUJDRA==", 3), std::nullopt);  // decodes to more than allowed
}

TEST(StrictBase64, EncodingRoundTripsEveryLength) {
  std::vector<uint8_t> bytes;
  for (int n = 0; n < 40; ++n) {
    const std::string text = encodeBase64(bytes.data(), bytes.size());
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(decodeStrictBase64(text, bytes.size()), bytes) << n;
    bytes.push_back(static_cast<uint8_t>(n * 37 + 255));
  }
  EXPECT_EQ(encodeBase64(reinterpret_cast<const uint8_t*>("AB"), 2), "QUI=");
}

}  // namespace
}  // namespace ravo
