/*
 * Checks the two texts of the about box against a table of versions and release channels. The
 * version appears in the message alone, while the channel decides which note follows the fixed
 * description.
 */
#include "ravo/desktop/about_box.h"

#include <gtest/gtest.h>

namespace ravo::desktop {
namespace {

// Ends with a space because the note is appended directly to it.
constexpr const char* kDescription =
    "Voice companion for prepared tones in your licensed MIDI-compatible application. Product and DAW mappings "
    "are separate. Automatic setup and optional practice studio remain Drissel-specific. ";

TEST(AboutBox, MessageAndNoteFollowTheVersionAndTheChannel) {
  struct Case {
    const char* name;
    std::string version;
    nlohmann::json channel;
    const char* message;
    bool candidate;
  };
  // Only the exact JSON string "candidate" selects the beta note. Different case, a trailing
  // space, null, a boolean or a list holding the word all give the private note. An empty version
  // leaves the message ending in a space.
  const Case cases[] = {
      {"candidate", "1.4.2", "candidate", "Ravo Tone 1.4.2", true},
      {"no version", "", "candidate", "Ravo Tone ", true},
      {"private build", "1.4.2", nullptr, "Ravo Tone 1.4.2", false},
      {"other channel", "1.4.2", "beta", "Ravo Tone 1.4.2", false},
      {"case matters", "1.4.2", "Candidate", "Ravo Tone 1.4.2", false},
      {"spaces matter", "1.4.2", "candidate ", "Ravo Tone 1.4.2", false},
      {"not a string", "1.4.2", true, "Ravo Tone 1.4.2", false},
      {"a list holding it", "1.4.2", nlohmann::json::array({"candidate"}), "Ravo Tone 1.4.2", false},
  };
  const std::string candidateNote =
      "Beta candidate. This label does not certify signing, notarization or compatibility; see the release "
      "acceptance report.";
  const std::string privateNote = "Private Apple Silicon build; not notarized for public distribution.";
  for (const auto& c : cases) {
    // Names the row in a failure report, since all rows share the same expectations.
    SCOPED_TRACE(c.name);
    const AboutText text = aboutText(c.version, c.channel);
    EXPECT_EQ(text.message, c.message);
    EXPECT_EQ(text.informative, kDescription + (c.candidate ? candidateNote : privateNote));
  }
}

}  // namespace
}  // namespace ravo::desktop
