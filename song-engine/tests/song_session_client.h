#pragma once
// A real song-engine program with its private folder, and the requests the session tests send.
#include "engine_process.h"
#include "session_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace ravo::testing {

class SongSession : public ::testing::Test {
protected:
  void SetUp() override { start(); }

  // (Re)starts the engine; the child inherits the test process's umask and resource limits.
  void start() {
    engine = std::make_unique<EngineProcess>(SONG_ENGINE_PATH, std::vector<std::string>{folder.path()});
    ASSERT_TRUE(engine->readLine().has_value());
  }

  Json send(const Json& request) {
    EXPECT_TRUE(engine->writeLine(request.dump()));
    auto line = engine->readLine(std::chrono::milliseconds(60'000));
    EXPECT_TRUE(line.has_value()) << "no reply to " << request.dump().substr(0, 200);
    return line ? Json::parse(*line) : Json();
  }
  Json prepare(const std::string& session) { return send({{"id", 1}, {"action", "prepare"}, {"session", session}}); }
  Json status() { return send({{"id", 2}, {"action", "status"}})["result"]; }
  Json render(Json request = Json::object()) {
    request["action"] = "render";
    request["id"] = 3;
    return send(request);
  }
  std::string errorOf(const Json& reply) { return reply.value("error", std::string("(succeeded)")); }
  std::filesystem::path takeFolder(const std::string& session, const Json& take) {
    return std::filesystem::path(folder.path()) / session / "takes" / take["id"].get<std::string>();
  }

  TemporaryFolder folder;
  std::unique_ptr<EngineProcess> engine;
};

}  // namespace ravo::testing
