// The JACK library choice: when the engines are switched to PipeWire's libjack, and when the
// environment is left exactly as it was; and the observations it rests on (a listening PipeWire
// socket against a stale one, PipeWire's libjack found among the candidate folders).
#include "engine_environment.h"
#include "service_process.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace ravo::service::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFolder = "/usr/lib/x86_64-linux-gnu/pipewire-0.3/jack";
// What `pw-jack` puts on the path: the loader expands ${LIB} itself.
constexpr const char* kPwJackEntry = "/usr/${LIB}/pipewire-0.3/jack";

struct ChoiceCase {
  const char* name;
  JackAnswer jack;
  bool pipewireRuns;
  bool libraryInstalled;
  std::optional<std::string> libraryPath;
  std::optional<std::string> expected;  // nothing: the environment is kept
};

class EngineLibraryPathChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(EngineLibraryPathChoice, FollowsTheSoundServerThatAnswers) {
  const ChoiceCase& c = GetParam();
  SoundServerFacts facts;
  facts.jack = c.jack;
  facts.pipewireRuns = c.pipewireRuns;
  if (c.libraryInstalled) facts.pipewireJack = kFolder;
  facts.libraryPath = c.libraryPath;
  EXPECT_EQ(engineLibraryPath(facts), c.expected);
}

const std::string kFolderText = kFolder;

INSTANTIATE_TEST_SUITE_P(
    Cases, EngineLibraryPathChoice,
    ::testing::Values(
        // A stock desktop: PipeWire runs, jackd does not.
        ChoiceCase{"PipeWireAlone", JackAnswer::NoServer, true, true, std::nullopt, kFolderText},
        ChoiceCase{"PipeWireAloneEmptyPath", JackAnswer::NoServer, true, true, std::string(), kFolderText},
        // The guitarist's own library folders stay, after PipeWire's.
        ChoiceCase{"PipeWireAloneOwnPath", JackAnswer::NoServer, true, true, std::string("/opt/audio/lib:/home/g/lib"),
                   kFolderText + ":/opt/audio/lib:/home/g/lib"},
        // jackd2 (or anything else that answers) first: nothing changes, even beside PipeWire.
        ChoiceCase{"JackAnswers", JackAnswer::Answers, true, true, std::nullopt, std::nullopt},
        ChoiceCase{"JackAnswersOwnPath", JackAnswer::Answers, true, true, std::string("/opt/audio/lib"), std::nullopt},
        // A server that hangs is the guitarist's: switching away would hide it.
        ChoiceCase{"JackHangs", JackAnswer::NoReply, true, true, std::nullopt, std::nullopt},
        // Nothing to switch to.
        ChoiceCase{"NoPipeWire", JackAnswer::NoServer, false, true, std::nullopt, std::nullopt},
        ChoiceCase{"PipeWireWithoutItsLibjack", JackAnswer::NoServer, true, false, std::nullopt, std::nullopt},
        ChoiceCase{"Nothing", JackAnswer::NoServer, false, false, std::nullopt, std::nullopt},
        // Started under `pw-jack`: PipeWire's libjack answers.
        ChoiceCase{"UnderPwJack", JackAnswer::Answers, true, true, std::string(kPwJackEntry), std::nullopt},
        // The folder is on the path already (the second start, or the guitarist's own setting),
        // however it is written: no second entry, no endless restarts.
        ChoiceCase{"AlreadyFirst", JackAnswer::NoServer, true, true, kFolderText, std::nullopt},
        ChoiceCase{"AlreadyLater", JackAnswer::NoServer, true, true, std::string("/opt/audio/lib:") + kFolder,
                   std::nullopt},
        ChoiceCase{"AlreadyWithSlash", JackAnswer::NoServer, true, true, kFolderText + "/", std::nullopt},
        ChoiceCase{"AlreadyWithDot", JackAnswer::NoServer, true, true,
                   std::string("/usr/lib/./x86_64-linux-gnu/pipewire-0.3/jack"), std::nullopt},
        // A folder that only starts like it is another folder.
        ChoiceCase{"SimilarFolder", JackAnswer::NoServer, true, true, kFolderText + "-old",
                   kFolderText + ":" + kFolderText + "-old"}),
    [](const ::testing::TestParamInfo<ChoiceCase>& param) { return std::string(param.param.name); });

// A Unix socket listening at `path` for as long as the object lives, as PipeWire's does.
class ListeningSocket {
public:
  explicit ListeningSocket(const fs::path& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    listening_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(fd_, 4) == 0;
  }
  ~ListeningSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool listening() const { return listening_; }

private:
  int fd_ = -1;
  bool listening_ = false;
};

TEST(PipeWireSocket, OnlyASocketThatTakesConnectionsCounts) {
  ScratchFolder scratch;
  const std::string runtime = scratch.path().string();
  EXPECT_FALSE(pipewireListens(runtime, std::nullopt)) << "no socket at all";
  EXPECT_FALSE(pipewireListens(std::nullopt, std::nullopt)) << "no runtime folder";
  {
    ListeningSocket server(scratch.path() / "pipewire-0");
    ASSERT_TRUE(server.listening());
    EXPECT_TRUE(pipewireListens(runtime, std::nullopt));
    EXPECT_TRUE(pipewireListens(runtime, std::string())) << "an empty remote is the default one";
    EXPECT_FALSE(pipewireListens(runtime, std::string("pipewire-1"))) << "another remote was asked for";
  }
  // The server ended and left its socket file behind.
  ASSERT_TRUE(fs::exists(scratch.path() / "pipewire-0"));
  EXPECT_FALSE(pipewireListens(runtime, std::nullopt));

  ListeningSocket other(scratch.path() / "pipewire-1");
  ASSERT_TRUE(other.listening());
  EXPECT_TRUE(pipewireListens(runtime, std::string("pipewire-1")));
  EXPECT_TRUE(pipewireListens(std::nullopt, (scratch.path() / "pipewire-1").string())) << "a remote given as a path";
  // A path longer than a socket address holds reaches no server.
  EXPECT_FALSE(pipewireListens(runtime + "/" + std::string(120, 'x'), std::nullopt));
}

TEST(PipeWireLibrary, TheFirstCandidateHoldingLibjackIsChosen) {
  ScratchFolder scratch;
  const fs::path empty = scratch.path() / "lib64" / "pipewire-0.3" / "jack";
  const fs::path installed = scratch.path() / "lib" / "pipewire-0.3" / "jack";
  const fs::path alsoInstalled = scratch.path() / "lib32" / "pipewire-0.3" / "jack";
  for (const fs::path& folder : {empty, installed, alsoInstalled}) fs::create_directories(folder);
  std::ofstream(installed / "libjack.so.0") << "library";
  std::ofstream(alsoInstalled / "libjack.so.0") << "library";
  // A folder named like the library is no library.
  fs::create_directories(empty / "libjack.so.0");

  const std::string missing = (scratch.path() / "absent" / "pipewire-0.3" / "jack").string();
  EXPECT_EQ(findPipewireJack({missing, empty.string(), installed.string(), alsoInstalled.string()}),
            fs::canonical(installed).string());
  EXPECT_EQ(findPipewireJack({missing, empty.string()}), std::nullopt);
  EXPECT_EQ(findPipewireJack({}), std::nullopt);
}

TEST(PipeWireLibrary, CandidatesAreAbsoluteFoldersNamedAsPwJackNamesThem) {
  const std::vector<std::string> candidates = pipewireJackCandidates();
  ASSERT_FALSE(candidates.empty());
  for (const std::string& candidate : candidates) {
    EXPECT_TRUE(fs::path(candidate).is_absolute()) << candidate;
    EXPECT_TRUE(candidate.ends_with("/pipewire-0.3/jack")) << candidate;
  }
  // The machine's own installation is found, when there is one, among them.
  const fs::path debian = "/usr/lib/x86_64-linux-gnu/pipewire-0.3/jack/libjack.so.0";
  if (fs::exists(debian)) {
    EXPECT_EQ(findPipewireJack(candidates), fs::canonical(debian.parent_path()).string());
  }
}

}  // namespace
}  // namespace ravo::service::testing
