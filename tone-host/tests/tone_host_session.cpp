/*
 * Starts the tone host as a child process and exchanges JSON lines with it on behalf of the tests.
 * A session reads the start notice while it is being constructed, and from then on each exchange
 * writes one line and reads one, so a reply left unread would shift the pairs that follow. The
 * remaining functions look up parameters by display name in a status report and edit the values
 * inside a saved state file.
 */
#include "tone_host_session.h"

#include "snapshot/tone_snapshot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace ravo::testing {

namespace fs = std::filesystem;

std::string testComponent(const std::string& suffix) {
  return std::string(TEST_COMPONENTS_DIR) + "/kelvo-drissel-x-" + suffix + ".so";
}

// The folder member already exists when the body runs, so `program()` can be used as the copy's
// target. A failed copy or link throws and fails the test at once.
ProgramLayout::ProgramLayout(const std::string& componentFile) {
  fs::create_directories(fs::path(folder_.path()) / "bin");
  fs::create_directories(fs::path(folder_.path()) / "components");
  fs::copy_file(TONE_HOST_PATH, program());
  if (!componentFile.empty()) {
    fs::create_symlink(componentFile, fs::path(folder_.path()) / "components" / fs::path(componentFile).filename());
  }
}

std::string ProgramLayout::program() const { return (fs::path(folder_.path()) / "bin" / "tone-host").string(); }

ToneHostSession::ToneHostSession(const std::string& program, std::optional<std::string> session) {
  if (session) {
    session_ = *session;
  } else {
    ownFolder_ = std::make_unique<TemporaryFolder>();
    // Only the parent folder exists at this point; creating "session" is left to the program.
    session_ = ownFolder_->path() + "/session";
  }
  process_ = std::make_unique<EngineProcess>(program, std::vector<std::string>{session_});
  auto line = process_->readLine();
  // A program that ends without writing a line, as with a wrong command line, cannot be driven
  // through this class; such tests use EngineProcess directly.
  if (!line) throw std::runtime_error("the tone host wrote no notice");
  notice_ = Json::parse(*line);
}

std::string ToneHostSession::exchange(const std::string& line) {
  EXPECT_TRUE(process_->writeLine(line));
  auto reply = process_->readLine();
  EXPECT_TRUE(reply.has_value()) << "no reply to " << line.substr(0, 200);
  // Without a reply the failure is recorded and an empty object handed on, so callers can still
  // parse it.
  return reply.value_or("{}");
}

Json ToneHostSession::request(const Json& request) { return Json::parse(exchange(request.dump())); }

Json ToneHostSession::result(const Json& request) {
  Json reply = this->request(request);
  // The default is the opposite of what is expected, so a reply without "ok" counts as a failure.
  // `error` below does the same with true.
  EXPECT_EQ(reply.value("ok", false), true) << request.dump().substr(0, 200) << " -> " << reply.dump();
  return reply.value("result", Json::object());
}

std::string ToneHostSession::error(const Json& request) {
  Json reply = this->request(request);
  EXPECT_EQ(reply.value("ok", true), false) << request.dump().substr(0, 200) << " -> " << reply.dump().substr(0, 300);
  return reply.value("error", "");
}

const Json& control(const Json& status, const std::string& name) {
  for (const Json& record : status.at("exposed_controls")) {
    // The reference points into `status` and is valid only as long as that report lives. If a name
    // occurs twice, the first record is taken.
    if (record.at("name") == name) return record;
  }
  throw std::runtime_error("no parameter named " + name);
}

double valueOf(const Json& status, const std::string& name) { return control(status, name).at("value").get<double>(); }

std::string addressOf(const Json& status, const std::string& name) {
  return control(status, name).at("address").get<std::string>();
}

std::map<std::string, double> valuesByName(const Json& status) {
  std::map<std::string, double> values;
  // If a display name occurs twice, the last record's value stays.
  for (const Json& record : status.at("exposed_controls")) values[record.at("name")] = record.at("value").get<double>();
  return values;
}

void rewriteSavedValues(const std::string& path, const Json& status, const std::map<std::string, float>& values) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto snapshot = ToneSnapshot::decode(bytes);
  if (!snapshot) throw std::runtime_error("cannot decode " + path + ": " + snapshot.error());
  // Values in the file are keyed by address. `at` throws for an address that was not saved, so
  // this can replace values but not add any.
  for (const auto& [name, value] : values) snapshot.value().parameters.at(addressOf(status, name)) = value;
  auto encoded = snapshot.value().encode();
  if (!encoded) throw std::runtime_error("cannot encode: " + encoded.error());
  // The file is truncated only after encoding has succeeded, so an encoding error leaves the saved
  // state as it was.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(encoded.value().data()), static_cast<std::streamsize>(encoded.value().size()));
}

}  // namespace ravo::testing
