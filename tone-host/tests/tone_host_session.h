#pragma once
// Starting the real tone-host program and talking to it, with the stand-in plug-in or one of its
// misbehaving test builds.
#include "engine_process.h"

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace ravo::testing {

using Json = nlohmann::json;

// The component file a test build of the stand-in was given, by its name suffix
// ("seven-stuck", "silent", …).
std::string testComponent(const std::string& suffix);

// A program folder with bin/tone-host (a copy: the program finds its components through its own
// real path) and a components/ folder holding just `componentFile`, or nothing when it is empty.
class ProgramLayout {
public:
  explicit ProgramLayout(const std::string& componentFile);
  std::string program() const;

private:
  TemporaryFolder folder_;
};

// One running tone host on a session folder.
class ToneHostSession {
public:
  // The normal program with the normal stand-in, or a program from a ProgramLayout. The session
  // folder is a fresh one unless given.
  explicit ToneHostSession(const std::string& program = TONE_HOST_PATH, std::optional<std::string> session = {});

  // The first line the program wrote (the ready or failure notice), parsed.
  const Json& notice() const { return notice_; }
  // Writes one request and returns the reply line.
  std::string exchange(const std::string& line);
  Json request(const Json& request);
  // A request that must succeed; returns its "result".
  Json result(const Json& request);
  // A request that must fail; returns its "error".
  std::string error(const Json& request);

  Json status() { return result({{"action", "status"}, {"id", 1}}); }
  EngineProcess& process() { return *process_; }
  const std::string& session() const { return session_; }
  std::string statePath(const std::string& key) const { return session_ + "/states/" + key + ".plist"; }

private:
  std::unique_ptr<TemporaryFolder> ownFolder_;
  std::string session_;
  std::unique_ptr<EngineProcess> process_;
  Json notice_;
};

// The control record of the parameter with this display name in a status report.
const Json& control(const Json& status, const std::string& name);
// Its current value and its address text.
double valueOf(const Json& status, const std::string& name);
std::string addressOf(const Json& status, const std::string& name);
// Every parameter's value by display name.
std::map<std::string, double> valuesByName(const Json& status);

// Rewrites a saved snapshot file: the parameter values named here replace the saved ones (the
// plug-in's own state inside is left as it was).
void rewriteSavedValues(const std::string& path, const Json& status, const std::map<std::string, float>& values);

}  // namespace ravo::testing
