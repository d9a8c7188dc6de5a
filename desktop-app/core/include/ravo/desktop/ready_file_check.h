#pragma once
// Judging the ready file the service writes when it has started (or failed to). A pure function of
// the file's text and the started process's id, so every edge of the announcement is testable
// without a service.
#include <optional>
#include <string>
#include <variant>

namespace ravo::desktop {

// The service writes the file in one rename, but a missing file or one caught half written (not a
// JSON object) simply means "look again on the next tick".
struct ReadyFileNotYet {};
// The service could not start and says why, in a sentence meant for the user.
struct ReadyFileError {
  std::string message;
};
// A JSON object that fails a check: some other process's file, or a broken service.
struct ReadyFileInvalid {};
struct ReadyFileAccepted {
  std::string origin;  // "http://127.0.0.1:" and the port, no trailing slash
  std::string token;   // the URL's fragment: the session token
  std::string url;     // as announced, fragment included, for the web view
};

using ReadyFileVerdict = std::variant<ReadyFileNotYet, ReadyFileError, ReadyFileInvalid, ReadyFileAccepted>;

// `text` is the whole file, or nothing when it could not be read. `servicePid` is the id of the
// process we started; nothing when there is none, which no announcement can match.
ReadyFileVerdict checkReadyFile(const std::optional<std::string>& text, std::optional<int> servicePid);

}  // namespace ravo::desktop
