// The feed framework for real: RavoUpdates drives it against a local HTTPS server on 127.0.0.1
// whose certificate comes from a certificate authority made for this run. The feed's host name
// is reached through curl's connect-to override, so nothing ever goes to the network.
#include "ravo/updates/feed_updater.h"
#include "ravo/updates/appcast.h"

#include "ravo/base64.h"
#include "ravo/updates/ravo_updates.h"

#include "memory_store.h"
#include "scratch_folder.h"
#include "update_test_ports.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <array>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ravo::updates {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The host in the feed URLs and in the server certificate; the two must match for the TLS host
// check to pass.
constexpr const char* kFeedHost = "updates.ravo-tone.test";
// The version the app claims to run: a feed must offer more than 1.4.0 to count as an update.
constexpr const char* kRunningVersion = "1.4.0";
// The longest a check may take against the local server before the test gives up (seconds).
constexpr auto kCheckLimit = std::chrono::seconds(30);

// Goes through the shell with all output discarded, so a failing command shows up just as false.
bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A certificate authority and a server certificate for kFeedHost signed by it.
bool makeAuthority(const fs::path& folder, const std::string& name) {
  const std::string openssl = RAVO_OPENSSL;
  const std::string ca = (folder / (name + "-ca")).string();
  const std::string server = (folder / (name + "-server")).string();
  // Host names are matched against the subjectAltName, so the certificate needs this extension
  // file. A second authority in the same folder overwrites it with the same text.
  writeFile(folder / "server.ext",
            std::string("subjectAltName=DNS:") + kFeedHost + "\nbasicConstraints=CA:FALSE\n");
  // The steps run in order and stop at the first failure: the authority's own certificate, the
  // server's request, then that request signed by the authority. The keys are written without a
  // passphrase. The name "trusted" gives trusted-ca.pem and trusted-server.pem, which the fixture
  // looks for.
  return run(openssl + " req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=" +
             name + "-test-ca -keyout " + ca + ".key -out " + ca + ".pem") &&
         run(openssl + " req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=" + kFeedHost +
             " -keyout " + server + ".key -out " + server + ".csr") &&
         run(openssl + " x509 -req -days 2 -in " + server + ".csr -CA " + ca + ".pem -CAkey " + ca +
             ".key -CAcreateserial -extfile " + (folder / "server.ext").string() + " -out " + server + ".pem");
}

struct KeyPair {
  // Relies on sodium_init() having run; SetUpTestSuite() calls it before the first fixture, and so
  // the first key, is constructed.
  KeyPair() { crypto_sign_keypair(publicKey.data(), secretKey.data()); }
  std::string sign(const std::string& text) const {
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    // The length output may be null because a detached signature has a fixed size.
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                         secretKey.data());
    // The text of a .sig file: one line of Base64 with a newline at its end.
    return encodeBase64(signature.data(), signature.size()) + "\n";
  }
  std::string publicBase64() const { return encodeBase64(publicKey.data(), publicKey.size()); }
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> publicKey{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secretKey{};
};

// The arguments go into the XML as they are, so they must hold no characters that XML would need
// escaped.
std::string feedOffering(const std::string& version, const std::string& display, const std::string& download) {
  return R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:ravo="urn:ravo-tone:updates">
  <channel>
    <title>Ravo Tone</title>
    <item>
      <title>Ravo Tone )" + display + R"(</title>
      <ravo:version>)" + version + R"(</ravo:version>
      <ravo:displayVersion>)" + display + R"(</ravo:displayVersion>
      <enclosure url=")" + download + R"(" type="application/gzip"/>
    </item>
  </channel>
</rss>
)";
}

// The main thread's queue: the framework's worker posts here, the test runs what arrived.
class MainQueue {
public:
  PostToMain poster() {
    return [this](std::function<void()> work) {
      std::lock_guard lock(mutex_);
      work_.push_back(std::move(work));
      arrived_.notify_all();
    };
  }
  // Runs what was posted, waiting up to `limit` for the first; false when nothing came.
  bool runPosted(std::chrono::seconds limit = kCheckLimit) {
    // The work is moved out under the lock and run without it, so a task can post more without a
    // deadlock; what it posts waits for the next call.
    std::deque<std::function<void()>> ready;
    {
      std::unique_lock lock(mutex_);
      // The predicate also sees work posted before the wait began, so an early notification is not
      // lost.
      if (!arrived_.wait_for(lock, limit, [this] { return !work_.empty(); })) return false;
      ready.swap(work_);
    }
    for (auto& work : ready) work();
    return true;
  }

private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::function<void()>> work_;
};

class FeedServer {
public:
  // Starts the Python server as a child and learns its port from the first line it prints. True
  // means that a usable port was read.
  bool start(const fs::path& root, const fs::path& cert, const fs::path& key, const fs::path& log) {
    int out[2];
    if (::pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the write end of the pipe, and its copy of the read end
    // is closed.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string python = RAVO_PYTHON3;
    const std::string script = RAVO_FEED_SERVER;
    std::vector<std::string> arguments = {python,        script, "--root", root.string(), "--cert", cert.string(),
                                          "--key",       key.string(), "--log", log.string()};
    // The pointers refer into the strings of arguments, which must therefore be complete before
    // this loop and stay unchanged until the spawn. The list ends with a null pointer.
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int spawned = ::posix_spawn(&pid_, python.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
      ::close(out[0]);
      // A failed posix_spawn() leaves the process id unspecified, so it is reset for the
      // destructor's test.
      pid_ = -1;
      return false;
    }
    // Reading ends at the newline or at the end of the pipe. The parent has closed its own write
    // end, so a server that dies before printing ends the loop and does not hang it.
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    // Empty or non-numeric text gives 0, which is reported as a failed start; the destructor still
    // stops the child.
    port_ = std::atoi(line.c_str());
    return port_ > 0;
  }
  ~FeedServer() {
    // Needed because kill() with -1 would signal every process the test is allowed to reach.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // Waiting collects the child and makes sure it has ended before the folder it serves from is
    // deleted.
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  int port() const { return port_; }

private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// The folder, the certificates and the server are shared by the whole suite, while the signing
// key, store, page, queue and controller are new for each test. Served files and the request log
// outlive a test, so each feed uses a folder name of its own.
class FeedChecks : public testing::Test {
protected:
  static void SetUpTestSuite() {
    ASSERT_GE(sodium_init(), 0);
    folder_ = new ScratchFolder();
    ASSERT_TRUE(makeAuthority(folder_->path(), "trusted")) << "openssl could not make the test authority";
    // The server never presents this authority's certificate; a controller that trusts this one
    // alone must refuse the connection.
    ASSERT_TRUE(makeAuthority(folder_->path(), "unknown"));
    server_ = new FeedServer();
    ASSERT_TRUE(server_->start(folder_->path() / "www", folder_->path() / "trusted-server.pem",
                               folder_->path() / "trusted-server.key", folder_->path() / "requests.log"));
  }
  static void TearDownTestSuite() {
    // The server goes first, since it uses files in the folder.
    delete server_;
    delete folder_;
  }

  fs::path www() const { return folder_->path() / "www"; }
  // No port is named, because the configuration accepts none but 443; the connect-to option leads
  // to the server's real port.
  std::string feedUrl(const std::string& name) const {
    return std::string("https://") + kFeedHost + "/" + name + "/appcast.xml";
  }
  // The log holds the requests of earlier tests too, so a test should look for particular paths
  // and not count lines.
  std::vector<std::string> requests() const {
    std::vector<std::string> lines;
    std::istringstream log(fileContents(folder_->path() / "requests.log"));
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
  }

  // A configured controller on the real framework, started on the feed `name`, trusting `authority`.
  void startController(const std::string& name, const std::string& authority = "trusted") {
    // ravoUpdateConfiguration() needs all seven settings with these types and switch values; with
    // one missing, no controller would be made and check() would only publish.
    const json settings = {{kFeedUrlSetting, feedUrl(name)},
                           {kPublicKeySetting, key.publicBase64()},
                           {kTeamSetting, "ABCDE12345"},
                           {kRequireSignedFeedSetting, true},
                           {kVerifyBeforeExtractionSetting, true},
                           {kAutomaticChecksSetting, false},
                           {kAutomaticDownloadsSetting, false}};
    FeedTestOptions options;
    options.caFile = folder_->path() / (authority + "-ca.pem");
    options.connectTo = std::string(kFeedHost) + ":443:127.0.0.1:" + std::to_string(server_->port());
    // The service origin is known, the app is not quitting and this is no smoke test, so states
    // are published and checks may run.
    UpdateHost host{[] { return true; }, [] { return false; }, false, &page};
    updates = std::make_unique<RavoUpdates>(RavoUpdatesSetup{
        host, settings, kRunningVersion, folder_->path(), defaults, clock, timers, identity, opener,
        [&](const RavoUpdateConfiguration& configuration, UpdaterDelegate& delegate) {
          // options is a local captured by reference, so this must run before startController()
          // returns. The start() below calls it, and started_ keeps any later start() from calling
          // it again.
          return makeFeedUpdater(configuration, delegate, kRunningVersion, queue.poster(), options);
        }});
    updates->start();
  }

  // Such a controller checks once and reports its last state.
  json checkOnce(const std::string& name, const std::string& authority = "trusted") {
    startController(name, authority);
    // The automatic preference has not been stored, so start() stops at ready and the check below
    // is the first.
    EXPECT_EQ(publishedStates(page, kRunningVersion).back()["state"], kUpdateStateReady);
    updates->check();
    // The worker only posts its outcome; the callbacks change the state when the queue is run
    // here, on the test's thread.
    EXPECT_TRUE(queue.runPosted()) << "the check never came back";
    return publishedStates(page, kRunningVersion).back();
  }

  static ScratchFolder* folder_;
  static FeedServer* server_;
  KeyPair key;
  MemoryStore defaults;
  RecordingPage page;
  FixedClock clock;
  ManualTimers timers;
  ScriptedIdentity identity;
  RecordingOpener opener;
  // Declared before updates, so it is destroyed after it: the poster holds a pointer to this
  // queue, and the worker may post until the controller's destructor has joined it.
  MainQueue queue;
  std::unique_ptr<RavoUpdates> updates;
};

ScratchFolder* FeedChecks::folder_ = nullptr;
FeedServer* FeedChecks::server_ = nullptr;

TEST_F(FeedChecks, ASignedFeedWithANewerVersionIsAvailableAndNothingIsDownloaded) {
  const std::string download = std::string("https://") + kFeedHost + "/good/RavoTone-1.5.0.tar.gz";
  const std::string feed = feedOffering("1.5.0", "1.5", download);
  writeFile(www() / "good/appcast.xml", feed);
  writeFile(www() / "good/appcast.xml.sig", key.sign(feed));
  // The archive really is there, so a download would succeed and appear in the log; its absence
  // there then means something.
  writeFile(www() / "good/RavoTone-1.5.0.tar.gz", "an archive nobody may fetch");

  const json state = checkOnce("good");
  EXPECT_EQ(state["state"], kUpdateStateAvailable);
  EXPECT_EQ(state["available_version"], "1.5");
  // The display version 1.5 stands between the message's prefix and suffix, not the full 1.5.0.
  EXPECT_EQ(state["message"], "Ravo Tone 1.5 is available. Update when your session is finished.");
  EXPECT_EQ(state["checking"], false);
  EXPECT_EQ(state["last_error"], "");
  // The URL goes to the recording opener, so even this step fetches nothing.
  updates->openDownload();
  EXPECT_EQ(opener.opened, std::vector<std::string>{download});
  const auto fetched = requests();
  EXPECT_NE(std::find(fetched.begin(), fetched.end(), "/good/appcast.xml"), fetched.end());
  EXPECT_NE(std::find(fetched.begin(), fetched.end(), "/good/appcast.xml.sig"), fetched.end());
  EXPECT_EQ(std::find(fetched.begin(), fetched.end(), "/good/RavoTone-1.5.0.tar.gz"), fetched.end());
}

TEST_F(FeedChecks, TheSameVersionIsCurrent) {
  const std::string feed = feedOffering(kRunningVersion, "1.4", std::string("https://") + kFeedHost + "/x.tar.gz");
  writeFile(www() / "same/appcast.xml", feed);
  writeFile(www() / "same/appcast.xml.sig", key.sign(feed));
  const json state = checkOnce("same");
  EXPECT_EQ(state["state"], kUpdateStateCurrent);
  EXPECT_EQ(state["available_version"], "");
  // The fixed clock's time as iso8601() writes it; a check that finds nothing new still counts as
  // a check.
  EXPECT_EQ(state["last_checked"], "2026-01-31T14:05:09Z");
}

TEST_F(FeedChecks, ANewerVersionWithAnHttpDownloadIsRefused) {
  // Newer and correctly signed, so just the http scheme is left for shouldProceed() to refuse; its
  // sentence reaches last_error through cycleFinished().
  const std::string feed = feedOffering("1.5.0", "1.5", std::string("http://") + kFeedHost + "/x.tar.gz");
  writeFile(www() / "plain/appcast.xml", feed);
  writeFile(www() / "plain/appcast.xml.sig", key.sign(feed));
  const json state = checkOnce("plain");
  EXPECT_EQ(state["state"], kUpdateStateError);
  EXPECT_EQ(state["last_error"], "Invalid update download.");
}

TEST_F(FeedChecks, AFeedThatCannotBeTrustedEndsInAnErrorWithItsSentence) {
  const std::string download = std::string("https://") + kFeedHost + "/bad/RavoTone-1.5.0.tar.gz";
  const std::string feed = feedOffering("1.5.0", "1.5", download);
  // Half of the feed's bytes, so the XML breaks off before its closing tags.
  const std::string cut = feed.substr(0, feed.size() / 2);
  struct Case {
    const char* name;
    std::string served;
    std::optional<std::string> signature;  // none: no .sig file
    const char* authority;
    const char* sentence;
  };
  // The order of the steps shows in the sentences: "truncated" is broken XML too, yet it reports
  // the signature, which is checked before the feed is read. "truncatedButSigned" passes that
  // check and fails at the XML. In "unknownAuthority" feed and signature are both good, and the
  // connection alone is refused.
  const Case cases[] = {
      {"unsigned", feed, std::nullopt, "trusted", kFeedUnsigned},
      {"otherKey", feed, KeyPair().sign(feed), "trusted", kFeedSignatureInvalid},
      {"garbledSignature", feed, std::string("not a signature\n"), "trusted", kFeedSignatureInvalid},
      {"truncated", cut, key.sign(feed), "trusted", kFeedSignatureInvalid},
      {"truncatedButSigned", cut, key.sign(cut), "trusted", kFeedUnreadable},
      {"unknownAuthority", feed, key.sign(feed), "unknown", kFeedCertificateRefused},
      {"noFeed", "", std::nullopt, "trusted", kFeedNotServed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string("bad-") + c.name;
    // An empty text means that no file is written, so the server has nothing to serve for
    // "noFeed".
    if (!c.served.empty()) writeFile(www() / name / "appcast.xml", c.served);
    if (c.signature) writeFile(www() / name / "appcast.xml.sig", *c.signature);
    // The page is shared by the cases; clearing it keeps the states of the case before out of this
    // one.
    page.scripts.clear();
    const json state = checkOnce(name, c.authority);
    EXPECT_EQ(state["state"], kUpdateStateError);
    EXPECT_EQ(state["message"], "Could not finish the update check. Your current app is unchanged.");
    EXPECT_EQ(state["last_error"], c.sentence);
    EXPECT_EQ(state["available_version"], "");
    updates->openDownload();
    // The opener is never cleared between cases, so one opened URL would fail this case and those
    // after it.
    EXPECT_TRUE(opener.opened.empty());
  }
  // Looks through the whole log, so it also covers archive requests made by tests that ran earlier
  // in the suite.
  for (const std::string& path : requests()) EXPECT_EQ(path.find(".tar.gz"), std::string::npos) << path;
}

TEST_F(FeedChecks, DestroyingTheControllerDuringACheckDropsTheOutcome) {
  const std::string feed = feedOffering("1.5.0", "1.5", std::string("https://") + kFeedHost + "/x.tar.gz");
  writeFile(www() / "gone/appcast.xml", feed);
  writeFile(www() / "gone/appcast.xml.sig", key.sign(feed));
  startController("gone");
  updates->check();
  updates.reset();  // joins the worker: whatever it posted is in the queue already, and must find nobody
  // Counted after the controller is gone, so states it published up to its end do not matter.
  const size_t published = page.scripts.size();
  // A limit of zero runs what is already queued without waiting. The result is ignored, because
  // the queue may rightly be empty.
  queue.runPosted(std::chrono::seconds(0));
  EXPECT_EQ(page.scripts.size(), published);
}

}  // namespace
}  // namespace ravo::updates
