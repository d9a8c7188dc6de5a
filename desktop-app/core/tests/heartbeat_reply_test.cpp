/*
 * Checks how heartbeatReply turns a request path and an optional body into a report holding that
 * path and a voice state. The table separates two outcomes: no report when the path is not a voice
 * source or the body is not a JSON object, and the state "off" when the object lacks a usable
 * state string.
 */
#include "ravo/desktop/heartbeat_reply.h"

#include <gtest/gtest.h>

namespace ravo::desktop {
namespace {

struct ReplyCase {
  const char* name;
  const char* path;
  std::optional<std::string> body;
  std::optional<std::string> state;  // nothing: the reply is ignored
};

class HeartbeatReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(HeartbeatReplyTest, ReadsTheVoiceState) {
  const ReplyCase& c = GetParam();
  const auto report = heartbeatReply(c.path, c.body);
  // The assertion ends the case on a mismatch, so `c.state` is dereferenced below only when it
  // holds a value.
  ASSERT_EQ(report.has_value(), c.state.has_value());
  if (report) {
    EXPECT_EQ(report->path, c.path);
    EXPECT_EQ(report->state, *c.state);
  }
}

// The companion path takes its state from the nested `voice` object, the two voice paths from the
// top level. The body {"state":"listening"} therefore gives "listening" for `voice` but "off" for
// `companion/state`. Unknown words such as "sleepy" pass through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Replies, HeartbeatReplyTest,
    ::testing::Values(
        ReplyCase{"songStateIgnored", "song/state", R"({"state":"listening"})", std::nullopt},
        ReplyCase{"noData", "voice", std::nullopt, std::nullopt},
        ReplyCase{"badJson", "voice", R"({"state":"listen)", std::nullopt},
        ReplyCase{"notAnObject", "studio/voice", R"(["listening"])", std::nullopt},
        ReplyCase{"emptyBody", "voice", "", std::nullopt},
        ReplyCase{"voiceState", "voice", R"({"state":"listening"})", "listening"},
        ReplyCase{"studioVoiceState", "studio/voice", R"({"state":"reconnecting","x":1})", "reconnecting"},
        ReplyCase{"unknownWordPassedOn", "voice", R"({"state":"sleepy"})", "sleepy"},
        ReplyCase{"missingState", "voice", R"({"other":"x"})", "off"},
        ReplyCase{"nonStringState", "studio/voice", R"({"state":3})", "off"},
        ReplyCase{"nullState", "voice", R"({"state":null})", "off"},
        ReplyCase{"companionNested", "companion/state", R"({"voice":{"state":"testing"}})", "testing"},
        ReplyCase{"companionTopLevelStateIgnored", "companion/state", R"({"state":"listening"})", "off"},
        ReplyCase{"companionMissingVoice", "companion/state", R"({"connected":true})", "off"},
        ReplyCase{"companionVoiceNotObject", "companion/state", R"({"voice":"listening"})", "off"},
        ReplyCase{"companionNonStringState", "companion/state", R"({"voice":{"state":false}})", "off"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace ravo::desktop
