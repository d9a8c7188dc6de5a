#pragma once
// The About box: the version the guitarist runs and what kind of build it is. The texts are the
// product's own and stay exactly as written, trailing space included.
//
// Pure; main thread.
#include <nlohmann/json.hpp>
#include <string>

namespace ravo::desktop {

// The bundle information key that names the distribution channel.
inline constexpr const char* kDistributionChannelKey = "RavoToneDistributionChannel";
// The channel value of a beta candidate; any other value, or none, is a private build.
inline constexpr const char* kCandidateChannel = "candidate";

inline constexpr const char* kAboutTitlePrefix = "Ravo Tone ";
inline constexpr const char* kAboutDescription =
    "Voice companion for prepared tones in your licensed MIDI-compatible application. Product and DAW mappings "
    "are separate. Automatic setup and optional practice studio remain Drissel-specific. ";
inline constexpr const char* kCandidateNote =
    "Beta candidate. This label does not certify signing, notarization or compatibility; see the release "
    "acceptance report.";
inline constexpr const char* kPrivateBuildNote = "Private Apple Silicon build; not notarized for public distribution.";

struct AboutText {
  std::string message;
  std::string informative;
};

// `shortVersion` is the bundle's short version string (empty when it has none); `channel` is the
// value under kDistributionChannelKey (null when absent). Only the string "candidate" marks a beta.
AboutText aboutText(const std::string& shortVersion, const nlohmann::json& channel);

}  // namespace ravo::desktop
