// The song engine and the files of a session: what it refuses to read, and what happens to a
// take when its audio cannot be written.
#include "song_session_client.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ravo::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNotRegular = "The path does not name a regular file.";

// Limits the size of every file written by the children started while it lives.
class FileSizeLimit {
public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    const rlimit limited{bytes, previous_.rlim_max};
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  }
  ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &previous_); }

private:
  rlimit previous_{};
};

mode_t modeOf(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// "frames" and "first_frames" of a take describe exactly what its four files hold.
void expectCountsMatchTheFiles(const Json& take, const fs::path& takePath) {
  const char* streams[] = {"dry", "guitar", "mix", "backing"};
  for (size_t row = 0; row < 4; ++row) {
    SCOPED_TRACE(streams[row]);
    const auto frames = readWav((takePath / (std::string(streams[row]) + ".wav")).string()).left.size();
    EXPECT_EQ(take["frames"][row], frames);
    EXPECT_EQ(take["first_frames"][row], frames > 0 ? Json(0) : Json(nullptr));
  }
}

Json readJson(const fs::path& path) {
  std::ifstream in(path);
  return Json::parse(in);
}

TEST_F(SongSession, APlanNestedTooDeeplyIsInvalidAndTheEngineCarriesOn) {
  const std::string id = makeSession(folder.path());
  const size_t depth = 150'000;
  std::ofstream(fs::path(folder.path()) / id / "plan.json")
      << R"({"schema":1,"tone_count":1,"cues":[{"frame":0,"slot":0}],"extra":)" << std::string(depth, '[')
      << std::string(depth, ']') << "}";
  EXPECT_EQ(errorOf(prepare(id)), "Invalid song plan.");
  EXPECT_EQ(status()["prepared"], false);
}

TEST_F(SongSession, PlanFailuresAreWordedAsReads) {
  using Setup = std::function<void(const fs::path& plan)>;
  const struct {
    const char* name;
    Setup setup;
    std::string error;
  } cases[] = {
      {"a folder", [](const fs::path& plan) { fs::create_directory(plan); }, "The path names a folder, not a file."},
      {"a symbolic link to itself", [](const fs::path& plan) { fs::create_symlink(plan.filename(), plan); },
       "The path loops through symbolic links."},
      {"a FIFO", [](const fs::path& plan) { ::mkfifo(plan.c_str(), 0600); }, kNotRegular},
      {"missing", [](const fs::path&) {}, "The file does not exist."},
      {"a NUL byte after a valid plan",
       [](const fs::path& plan) {
         std::ofstream(plan) << R"({"schema":1,"tone_count":1,"cues":[{"frame":0,"slot":0}]})" << '\0' << "junk";
       },
       "The song plan is not valid JSON."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = makeSession(folder.path());
    const fs::path plan = fs::path(folder.path()) / id / "plan.json";
    fs::remove(plan);
    c.setup(plan);
    EXPECT_EQ(errorOf(prepare(id)), c.error);
  }
}

TEST_F(SongSession, InputsThatAreNotRegularFilesAreRefusedWithoutBlocking) {
  for (const char* name : {"backing.wav", "dry.wav", "tone-0.plist"}) {
    SCOPED_TRACE(name);
    const std::string id = makeSession(folder.path());
    const fs::path path = fs::path(folder.path()) / id / name;
    fs::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_EQ(errorOf(prepare(id)), kNotRegular);
    EXPECT_EQ(status()["prepared"], false);  // the engine still answers
  }
}

// The audio library's sentence for a file that passes the size limit.
constexpr const char* kAudioTooLarge = "System error : File too large.";

TEST_F(SongSession, ARenderThatCannotWriteItsAudioFailsAndItsTakeCountsOnlyWhatReachedTheFiles) {
  const std::string id = makeSession(folder.path());
  {
    // Room for part of the first 16,384-frame piece of one stream, and for take.json.
    FileSizeLimit limit(100'000);
    start();
  }
  ASSERT_EQ(prepare(id)["ok"], true);
  auto reply = render();
  EXPECT_EQ(errorOf(reply), kAudioTooLarge);

  const Json take = status()["take"];
  ASSERT_TRUE(take.is_object());
  EXPECT_EQ(take["complete"], false);
  const fs::path takePath = takeFolder(id, take);
  EXPECT_EQ(readJson(takePath / "take.json"), take);
  expectCountsMatchTheFiles(take, takePath);
  EXPECT_GT(take["frames"][0], 0);   // the limit cut the first piece of the first stream short
  EXPECT_LT(take["frames"][0], 16'384);
}

TEST_F(SongSession, OnAFullDiskTheRenderNamesTheAudioFailureNotTheMetadataOne) {
  const std::string id = makeSession(folder.path());
  {
    // Room for the audio files' headers only: take.json cannot be written either.
    FileSizeLimit limit(300);
    start();
  }
  ASSERT_EQ(prepare(id)["ok"], true);
  EXPECT_EQ(errorOf(render()), kAudioTooLarge);
  const Json take = status()["take"];
  EXPECT_EQ(take["complete"], false);
  expectCountsMatchTheFiles(take, takeFolder(id, take));
  EXPECT_EQ(take["error"].get<std::string>().rfind("Could not save take metadata: ", 0), 0u) << take["error"];
  EXPECT_FALSE(fs::exists(takeFolder(id, take) / "take.json"));
}

TEST_F(SongSession, TakeFilesAreOwnerOnlyWhateverTheUmask) {
  const std::string id = makeSession(folder.path());
  const mode_t previous = ::umask(0);
  start();
  ::umask(previous);
  ASSERT_EQ(prepare(id)["ok"], true);
  auto reply = render();
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  const fs::path takePath = takeFolder(id, reply["result"]["take"]);
  EXPECT_EQ(modeOf(takePath), 0700u);
  for (const char* name : {"dry.wav", "guitar.wav", "mix.wav", "backing.wav", "take.json"}) {
    EXPECT_EQ(modeOf(takePath / name), 0600u) << name;
  }
}

}  // namespace
}  // namespace ravo::testing
