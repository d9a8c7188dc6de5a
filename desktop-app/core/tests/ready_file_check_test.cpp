#include "ravo/desktop/ready_file_check.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace ravo::desktop {
namespace {

constexpr int kPid = 4321;
const std::string kToken32 = "abcdefghijklmnopqrstuvwxyz012345";  // 32 characters
const std::string kToken31 = kToken32.substr(0, 31);

std::string file(const std::string& url, const std::string& pid = "4321") {
  return R"({"url":")" + url + R"(","pid":)" + pid + "}";
}

enum class Kind { notYet, error, invalid, accepted };

Kind kindOf(const ReadyFileVerdict& verdict) {
  if (std::holds_alternative<ReadyFileNotYet>(verdict)) return Kind::notYet;
  if (std::holds_alternative<ReadyFileError>(verdict)) return Kind::error;
  if (std::holds_alternative<ReadyFileInvalid>(verdict)) return Kind::invalid;
  return Kind::accepted;
}

std::string announcedUrl(const std::string& text) { return nlohmann::json::parse(text).at("url").get<std::string>(); }

struct ReadyCase {
  const char* name;
  std::optional<std::string> text;
  Kind kind;
  const char* origin = "";  // for accepted files
};

class ReadyFileCheckTest : public ::testing::TestWithParam<ReadyCase> {};

TEST_P(ReadyFileCheckTest, JudgesTheAnnouncement) {
  const ReadyCase& c = GetParam();
  const ReadyFileVerdict verdict = checkReadyFile(c.text, kPid);
  ASSERT_EQ(kindOf(verdict), c.kind);
  if (const auto* accepted = std::get_if<ReadyFileAccepted>(&verdict)) {
    EXPECT_EQ(accepted->origin, c.origin);
    const std::string url = announcedUrl(*c.text);
    EXPECT_EQ(accepted->url, url);
    EXPECT_EQ(accepted->token, url.substr(url.find('#') + 1));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReadyFileCheckTest,
    ::testing::Values(
        // Not written yet, or caught half written: look again.
        ReadyCase{"missingFile", std::nullopt, Kind::notYet},
        ReadyCase{"emptyFile", "", Kind::notYet},
        ReadyCase{"halfWritten", R"({"url":"http://127.0.0.1:80)", Kind::notYet},
        ReadyCase{"array", "[1,2]", Kind::notYet},
        ReadyCase{"string", R"("http://127.0.0.1:8000/#x")", Kind::notYet},
        ReadyCase{"number", "4321", Kind::notYet},
        // The service could not start.
        ReadyCase{"error", R"({"error":"The port is taken."})", Kind::error},
        ReadyCase{"errorBeatsUrl", R"({"error":"Busy.","url":"http://127.0.0.1:8000/#)" + kToken32 + R"(","pid":4321})",
                  Kind::error},
        ReadyCase{"nonStringErrorIgnored",
                  R"({"error":5,"url":"http://127.0.0.1:8000/#)" + kToken32 + R"(","pid":4321})", Kind::accepted,
                  "http://127.0.0.1:8000"},
        // Accepted announcements.
        ReadyCase{"plain", file("http://127.0.0.1:8000/#" + kToken32), Kind::accepted, "http://127.0.0.1:8000"},
        ReadyCase{"noPath", file("http://127.0.0.1:49152#" + kToken32), Kind::accepted, "http://127.0.0.1:49152"},
        ReadyCase{"pathAndQuery", file("http://127.0.0.1:1/app/index.html?v=2#" + kToken32), Kind::accepted,
                  "http://127.0.0.1:1"},
        ReadyCase{"highestPort", file("http://127.0.0.1:65535/#" + kToken32), Kind::accepted,
                  "http://127.0.0.1:65535"},
        ReadyCase{"leadingZeroPort", file("http://127.0.0.1:08000/#" + kToken32), Kind::accepted,
                  "http://127.0.0.1:8000"},
        ReadyCase{"longToken", file("http://127.0.0.1:8000/#" + kToken32 + kToken32), Kind::accepted,
                  "http://127.0.0.1:8000"},
        ReadyCase{"pidAsWholeFloat", file("http://127.0.0.1:8000/#" + kToken32, "4321.0"), Kind::accepted,
                  "http://127.0.0.1:8000"},
        // Announcements that fail a check.
        ReadyCase{"shortToken", file("http://127.0.0.1:8000/#" + kToken31), Kind::invalid},
        ReadyCase{"noFragment", file("http://127.0.0.1:8000/"), Kind::invalid},
        ReadyCase{"localhost", file("http://localhost:8000/#" + kToken32), Kind::invalid},
        ReadyCase{"otherLoopback", file("http://127.0.0.2:8000/#" + kToken32), Kind::invalid},
        ReadyCase{"ipv6Loopback", file("http://[::1]:8000/#" + kToken32), Kind::invalid},
        ReadyCase{"https", file("https://127.0.0.1:8000/#" + kToken32), Kind::invalid},
        ReadyCase{"upperCaseScheme", file("HTTP://127.0.0.1:8000/#" + kToken32), Kind::invalid},
        ReadyCase{"portZero", file("http://127.0.0.1:0/#" + kToken32), Kind::invalid},
        ReadyCase{"portMissing", file("http://127.0.0.1/#" + kToken32), Kind::invalid},
        ReadyCase{"portEmpty", file("http://127.0.0.1:/#" + kToken32), Kind::invalid},
        ReadyCase{"portTooHigh", file("http://127.0.0.1:65536/#" + kToken32), Kind::invalid},
        ReadyCase{"portHuge", file("http://127.0.0.1:99999999999999999999/#" + kToken32), Kind::invalid},
        ReadyCase{"portNotNumeric", file("http://127.0.0.1:80a/#" + kToken32), Kind::invalid},
        ReadyCase{"credentials", file("http://me@127.0.0.1:8000/#" + kToken32), Kind::invalid},
        ReadyCase{"spaceInUrl", file("http://127.0.0.1:8000/a b#" + kToken32), Kind::invalid},
        ReadyCase{"brokenEscapeInToken", file("http://127.0.0.1:8000/#%G1" + kToken32), Kind::invalid},
        ReadyCase{"noAuthority", file("http:127.0.0.1:8000/#" + kToken32), Kind::invalid},
        ReadyCase{"notAUrl", file(kToken32), Kind::invalid},
        ReadyCase{"urlNotString", R"({"url":8000,"pid":4321})", Kind::invalid},
        ReadyCase{"urlMissing", R"({"pid":4321})", Kind::invalid},
        ReadyCase{"emptyObject", "{}", Kind::invalid},
        ReadyCase{"otherPid", file("http://127.0.0.1:8000/#" + kToken32, "4322"), Kind::invalid},
        ReadyCase{"pidMissing", R"({"url":"http://127.0.0.1:8000/#)" + kToken32 + R"("})", Kind::invalid},
        ReadyCase{"pidString", file("http://127.0.0.1:8000/#" + kToken32, R"("4321")"), Kind::invalid},
        ReadyCase{"pidFraction", file("http://127.0.0.1:8000/#" + kToken32, "4321.5"), Kind::invalid},
        ReadyCase{"pidBoolean", file("http://127.0.0.1:8000/#" + kToken32, "true"), Kind::invalid},
        // 4321 plus 2^32: equal to our pid only if truncated to 32 bits.
        ReadyCase{"pidBeyond32Bits", file("http://127.0.0.1:8000/#" + kToken32, "4294971617"), Kind::invalid}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(ReadyFileCheckWithoutProcessTest, NoAnnouncementMatchesAMissingProcess) {
  EXPECT_EQ(kindOf(checkReadyFile(file("http://127.0.0.1:8000/#" + kToken32), std::nullopt)), Kind::invalid);
}

TEST(ReadyFileCheckErrorTest, PassesTheServicesSentenceOnUnchanged) {
  const auto verdict = checkReadyFile(R"({"error":"Another Ravo Tone is running…"})", kPid);
  ASSERT_TRUE(std::holds_alternative<ReadyFileError>(verdict));
  EXPECT_EQ(std::get<ReadyFileError>(verdict).message, "Another Ravo Tone is running…");
}

}  // namespace
}  // namespace ravo::desktop
