// The HTTP contract of the real RavoToneService, the way the desktop application and the page
// meet it: how it announces itself, who it refuses, what the polled endpoints answer, how uploads
// and names are checked, and how it ends together with its engines.
//
// Tests that only ask and are refused share one running service; tests that start, end or lock
// a service start their own.
#include "service_process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace ravo::service::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kBadNameSentence = "Names are 1 to 80 characters and cannot hold /, \\ or control characters.";
constexpr const char* kNotJsonSentence = "The request body must be a JSON object.";
constexpr const char* kFolderInUseSentence = "Another Ravo Tone service is already using this data folder. Quit it first.";
// A saved tone put in the shared service's data folder before it starts, so that the page can be
// checked for the guitarist's data and the name checks have a real tone to aim at.
constexpr const char* kSeededTone = "Velvet Fuzz 4471";
constexpr size_t kLargestBody = 8 * 1024 * 1024;

std::string readText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The permission bits of a file or folder, or -1 when it does not exist.
int modeOf(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return -1;
  return static_cast<int>(info.st_mode & 07777);
}

std::string octal(int mode) {
  std::ostringstream text;
  text << std::oct << mode;
  return text.str();
}

// A member of a reply, or null when the reply lacks it (a missing member is a failed expectation,
// not a crash of the test).
const Json& field(const Json& object, const char* key) {
  static const Json absent;
  if (!object.is_object()) return absent;
  const auto found = object.find(key);
  return found == object.end() ? absent : *found;
}

bool isErrorReply(const Reply& reply) {
  return reply.body.is_object() && reply.body.contains("error") && reply.body["error"].is_string() &&
         !reply.body["error"].get<std::string>().empty();
}

// ---- Processes ------------------------------------------------------------------------------

struct ProcessEntry {
  pid_t pid = 0;
  pid_t parent = 0;
  char state = '?';
  unsigned long long started = 0;  // clock ticks after boot; tells a reused id from the original
  std::string name;
};

std::optional<ProcessEntry> readProcess(pid_t pid) {
  const std::string text = readText("/proc/" + std::to_string(pid) + "/stat");
  const auto open = text.find('(');
  const auto close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 2 > text.size()) return std::nullopt;
  ProcessEntry entry;
  entry.pid = pid;
  entry.name = text.substr(open + 1, close - open - 1);
  std::istringstream fields(text.substr(close + 2));
  long long parent = 0;
  fields >> entry.state >> parent;
  std::string skipped;
  for (int field = 5; field <= 21; ++field) fields >> skipped;  // pgrp .. itrealvalue
  fields >> entry.started;
  if (!fields) return std::nullopt;
  entry.parent = static_cast<pid_t>(parent);
  return entry;
}

std::vector<ProcessEntry> childrenOf(pid_t parent) {
  std::vector<ProcessEntry> children;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto process = readProcess(static_cast<pid_t>(std::stol(name)));
    if (process && process->parent == parent && process->state != 'Z' && process->state != 'X') children.push_back(*process);
  }
  return children;
}

// True once the process is over: gone, a zombie waiting for whoever inherited it, or its id
// given to another process.
bool hasEnded(const ProcessEntry& process) {
  const auto now = readProcess(process.pid);
  return !now || now->started != process.started || now->state == 'Z' || now->state == 'X';
}

bool waitEnded(const ProcessEntry& process, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!hasEnded(process)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// One line of /proc/PID/status holding a signal set, as a mask.
std::uint64_t signalSet(pid_t pid, const std::string& field) {
  std::istringstream lines(readText("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1), nullptr, 16);
  }
  return 0;
}

constexpr std::uint64_t bitOf(int signal) { return std::uint64_t{1} << (signal - 1); }

// A stand-in for the desktop application: a process the service may be told to outlive never.
class StandInParent {
public:
  StandInParent() {
    char program[] = "sleep";
    char seconds[] = "60";
    char* argv[] = {program, seconds, nullptr};
    if (::posix_spawnp(&pid_, "sleep", nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~StandInParent() { end(); }
  pid_t pid() const { return pid_; }
  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

private:
  pid_t pid_ = -1;
};

// ---- A service of the test's own ----------------------------------------------------------

struct RunningService {
  ScratchFolder scratch;
  fs::path readyFile = scratch.path() / "ready.json";
  fs::path data = scratch.path() / "data";
  std::unique_ptr<ServiceProcess> process;
  std::optional<Json> ready;
  std::unique_ptr<ServiceClient> client;

  // Starts the service with the desktop application's arguments; `seed` may fill the data folder
  // first; `program` is the build's service or a copy of it in a bundle of the test's own.
  explicit RunningService(pid_t parent = ::getpid(), const std::function<void(const fs::path&)>& seed = {},
                          const std::string& program = kServicePath) {
    if (seed) seed(data);
    process = std::make_unique<ServiceProcess>(ServiceProcess::desktopArguments(readyFile, data, parent), program);
    ready = process->waitReady(readyFile);
    if (ready && ready->contains("url")) client = std::make_unique<ServiceClient>(*ready);
  }
};

// ---- Launch ---------------------------------------------------------------------------------

TEST(ServiceLaunch, DesktopArgumentsAnnounceAddressTokenAndPidInAPrivateReadyFile) {
  RunningService service;
  ASSERT_TRUE(service.ready.has_value()) << "no ready file";
  ASSERT_TRUE(service.ready->is_object());
  ASSERT_TRUE(service.ready->contains("url")) << service.ready->dump();
  ASSERT_TRUE((*service.ready)["url"].is_string());

  std::smatch parts;
  const std::string url = (*service.ready)["url"];
  ASSERT_TRUE(std::regex_match(url, parts, std::regex(R"(http://127\.0\.0\.1:([0-9]{1,5})/#(.+))"))) << url;
  const long port = std::stol(parts[1]);
  EXPECT_GE(port, 1);
  EXPECT_LE(port, 65535);
  EXPECT_GE(parts[2].length(), 32) << "token: " << parts[2];
  ASSERT_TRUE(service.ready->contains("pid"));
  ASSERT_TRUE((*service.ready)["pid"].is_number_integer());
  EXPECT_EQ((*service.ready)["pid"].get<long long>(), service.process->pid());

  EXPECT_EQ(modeOf(service.readyFile), 0600) << octal(modeOf(service.readyFile));
  for (const fs::path& folder : {service.data, service.data / "studio", service.data / "songs", service.data / "uploads"}) {
    EXPECT_TRUE(fs::is_directory(folder)) << folder;
    EXPECT_EQ(modeOf(folder), 0700) << folder << " is " << octal(modeOf(folder));
  }

  // The announced address and token are the way in.
  const Reply state = service.client->get("studio/state");
  EXPECT_EQ(state.status, 200) << state.raw;
}

TEST(ServiceLaunch, BadCommandLinesAreReportedInTheReadyFileAndEndTheProcess) {
  struct Case {
    std::vector<std::string> arguments;
    std::string named;  // what the error text must mention
  };
  const Case cases[] = {
      {{"--bogus"}, "--bogus"},
      {{"--port", "70000"}, "port"},
      {{"--parent-pid", "abc"}, "parent process"},
      {{"--parent-pid", "0"}, "parent process"},
      {{"--studio", "--companion"}, "--companion"},
      {{"--desktop", "--desktop"}, "--desktop"},
      {{"--data-dir", ""}, "--data-dir"},
  };
  for (const Case& c : cases) {
    ScratchFolder scratch;
    const fs::path readyFile = scratch.path() / "ready.json";
    // The faulty part comes first (so no later argument is read before it), and the rest keeps a
    // wrongly started service harmless: a private data folder and no browser.
    std::vector<std::string> arguments = c.arguments;
    for (const std::string& more : {std::string("--no-browser"), std::string("--ready-file"), readyFile.string(),
                                    std::string("--data-dir"), (scratch.path() / "data").string()}) {
      arguments.push_back(more);
    }
    std::string shown;
    for (const auto& a : c.arguments) shown += " '" + a + "'";
    SCOPED_TRACE("arguments:" + shown);

    ServiceProcess process(arguments);
    const auto ready = process.waitReady(readyFile, 10s);
    ASSERT_TRUE(ready.has_value()) << "no ready file";
    EXPECT_FALSE(ready->contains("url")) << ready->dump();
    ASSERT_TRUE(ready->contains("error") && (*ready)["error"].is_string()) << ready->dump();
    EXPECT_NE((*ready)["error"].get<std::string>().find(c.named), std::string::npos) << ready->dump();
    const auto status = process.waitExit(10s);
    ASSERT_TRUE(status.has_value()) << "the service kept running";
    EXPECT_NE(*status, 0);
  }
}

TEST(ServiceLaunch, ASecondServiceOnTheSameDataFolderIsRefusedAndTheFirstKeepsServing) {
  RunningService first;
  ASSERT_TRUE(first.client) << "the first service did not start";

  const fs::path secondReady = first.scratch.path() / "second-ready.json";
  ServiceProcess second(ServiceProcess::desktopArguments(secondReady, first.data, ::getpid()));
  const auto ready = second.waitReady(secondReady, 10s);
  ASSERT_TRUE(ready.has_value()) << "the second service wrote no ready file";
  EXPECT_EQ(*ready, (Json{{"error", kFolderInUseSentence}}));
  const auto status = second.waitExit(10s);
  ASSERT_TRUE(status.has_value()) << "the second service kept running";
  EXPECT_NE(*status, 0);

  EXPECT_FALSE(first.process->waitExit(0ms).has_value()) << "the first service ended";
  const Reply state = first.client->get("studio/state");
  EXPECT_EQ(state.status, 200) << state.raw;
}

// ---- One shared service -------------------------------------------------------------------

class SharedService : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    service_ = new RunningService(::getpid(), [](const fs::path& data) {
      fs::create_directories(data);
      fs::permissions(data, fs::perms::owner_all, fs::perm_options::replace);
      std::ofstream tones(data / "tones.json");
      tones << Json{{"tones", {{{"name", kSeededTone}, {"key", "tseeded"}, {"saved_at", 1}, {"controls", Json::object()}}}}}.dump();
      tones.close();
      fs::permissions(data / "tones.json", fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    });
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(service_ && service_->client) << "the shared service did not start";
    ASSERT_FALSE(service_->process->waitExit(0ms).has_value()) << "the shared service has ended";
  }

  static const ServiceClient& client() { return *service_->client; }
  static const fs::path& data() { return service_->data; }
  static std::string host() { return "127.0.0.1:" + std::to_string(client().port()); }
  static std::string finishedUpload(const std::string& name) { return client().upload(name, sineWav(1.0, 48000, 220, 8000)); }

  // Nothing a refused or malformed request could have started: no studio job, no readiness
  // check, no song job, no song, the seeded tone as it was, and the service still running.
  static void expectUntouched() {
    const Reply studio = client().get("studio/state");
    ASSERT_EQ(studio.status, 200) << studio.raw;
    EXPECT_TRUE(field(studio.body, "job").is_null()) << field(studio.body, "job").dump();
    EXPECT_EQ(field(studio.body, "connected"), false) << studio.raw;
    EXPECT_EQ(field(field(studio.body, "readiness"), "status"), "unchecked") << field(studio.body, "readiness").dump();
    const Reply songs = client().get("song/state");
    ASSERT_EQ(songs.status, 200) << songs.raw;
    EXPECT_TRUE(field(songs.body, "job").is_null()) << field(songs.body, "job").dump();
    EXPECT_EQ(field(songs.body, "songs"), Json::array());
    const Reply tones = client().get("studio/tones");
    ASSERT_EQ(tones.status, 200) << tones.raw;
    ASSERT_EQ(field(tones.body, "tones").size(), 1u) << tones.raw;
    EXPECT_EQ(field(field(tones.body, "tones")[0], "name"), kSeededTone);
    std::error_code ignored;
    EXPECT_TRUE(fs::is_empty(data() / "songs", ignored)) << "something was created in the songs folder";
    EXPECT_FALSE(service_->process->waitExit(0ms).has_value()) << "the service ended";
  }

  static RunningService* service_;
};

RunningService* SharedService::service_ = nullptr;

// ---- Access control -------------------------------------------------------------------------

TEST_F(SharedService, RequestsWithoutTheSessionTheSiteOrTheHostAreRefusedAndChangeNothing) {
  const ServiceClient& c = client();
  std::string wrongToken = c.token();
  wrongToken[0] = wrongToken[0] == '0' ? '1' : '0';
  const std::string otherPort = "http://127.0.0.1:" + std::to_string(c.port() == 65535 ? 1 : c.port() + 1);
  const std::string localhost = "localhost:" + std::to_string(c.port());

  struct Case {
    const char* what;
    httplib::Headers headers;
    int status;
  };
  const Case cases[] = {
      {"no session", {{"Origin", c.origin()}}, 401},
      {"a wrong session", {{"X-Session", wrongToken}, {"Origin", c.origin()}}, 401},
      {"a longer session", {{"X-Session", c.token() + "0"}, {"Origin", c.origin()}}, 401},
      {"an empty session", {{"X-Session", ""}, {"Origin", c.origin()}}, 401},
      {"no origin", {{"X-Session", c.token()}}, 403},
      {"the localhost origin", {{"X-Session", c.token()}, {"Origin", "http://" + localhost}}, 403},
      {"another port's origin", {{"X-Session", c.token()}, {"Origin", otherPort}}, 403},
      {"an https origin", {{"X-Session", c.token()}, {"Origin", "https://" + host()}}, 403},
      {"the null origin", {{"X-Session", c.token()}, {"Origin", "null"}}, 403},
      {"the localhost host", {{"Host", localhost}, {"X-Session", c.token()}, {"Origin", c.origin()}}, 421},
      {"a foreign host", {{"Host", "evil.example"}, {"X-Session", c.token()}, {"Origin", c.origin()}}, 421},
      {"a host without the port", {{"Host", "127.0.0.1"}, {"X-Session", c.token()}, {"Origin", c.origin()}}, 421},
  };
  // Each of these would leave a mark if it ran: a studio job, a readiness check, the end of the service.
  for (const char* path : {"/studio/connect", "/studio/readiness", "/app/shutdown"}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string("POST ") + path + " with " + k.what);
      const Reply reply = c.send("POST", path, k.headers, "{}");
      EXPECT_EQ(reply.status, k.status) << reply.raw;
      EXPECT_TRUE(isErrorReply(reply)) << reply.raw;
    }
  }
  // GETs need the session and the host, not an origin.
  for (const char* path : {"/studio/state", "/song/state", "/studio/tones", "/setup/export"}) {
    for (const Case& k : cases) {
      if (k.status == 403) continue;
      SCOPED_TRACE(std::string("GET ") + path + " with " + k.what);
      const Reply reply = c.send("GET", path, k.headers);
      EXPECT_EQ(reply.status, k.status) << reply.raw;
      EXPECT_TRUE(isErrorReply(reply)) << reply.raw;
      EXPECT_EQ(reply.raw.find(kSeededTone), std::string::npos) << reply.raw;
    }
  }
  expectUntouched();
}

TEST_F(SharedService, TheStaticPageIsServedWithoutTheTokenButOnlyToItsOwnHost) {
  const ServiceClient& c = client();
  for (const char* path : {"/", "/index.html", "/assets/api.js"}) {
    SCOPED_TRACE(path);
    const Reply page = c.send("GET", path, {});
    ASSERT_EQ(page.status, 200) << page.raw.substr(0, 200);
    EXPECT_FALSE(page.raw.empty());
    EXPECT_EQ(page.raw.find(c.token()), std::string::npos) << "the page holds the session token";
    EXPECT_EQ(page.raw.find(kSeededTone), std::string::npos) << "the page holds the guitarist's data";
    EXPECT_EQ(page.raw.find(data().string()), std::string::npos) << "the page names the data folder";
  }
  EXPECT_EQ(c.send("GET", "/", {}).contentType.rfind("text/html", 0), 0u) << c.send("GET", "/", {}).contentType;

  for (const char* path : {"/", "/index.html", "/assets/api.js"}) {
    for (const std::string& name : {"localhost:" + std::to_string(c.port()), std::string("evil.example")}) {
      SCOPED_TRACE(std::string(path) + " for host " + name);
      const Reply refused = c.send("GET", path, {{"Host", name}});
      EXPECT_EQ(refused.status, 421) << refused.raw.substr(0, 200);
      EXPECT_TRUE(isErrorReply(refused)) << refused.raw.substr(0, 200);
    }
  }
  // Nothing outside the page's own folder is reachable through it.
  for (const char* path : {"/assets/../../../../../../../etc/passwd", "/assets/%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e/etc/passwd",
                           "/integrations/..%2f..%2f..%2f..%2f..%2fetc%2fpasswd"}) {
    SCOPED_TRACE(path);
    const Reply outside = c.send("GET", path, {});
    EXPECT_NE(outside.status, 200) << outside.raw.substr(0, 200);
    EXPECT_EQ(outside.raw.find("root:"), std::string::npos);
  }
}

// Sends `body` with "Transfer-Encoding: chunked", as a streaming client does, in 64 KiB pieces.
Reply postChunked(const ServiceClient& c, const std::string& path, const std::string& body) {
  // The service may answer and close before the whole body is sent; that must fail the write,
  // not end the test program.
  std::signal(SIGPIPE, SIG_IGN);
  httplib::Client client("127.0.0.1", c.port());
  client.set_read_timeout(60, 0);
  const httplib::Headers headers{{"X-Session", c.token()}, {"Origin", c.origin()}};
  auto sent = std::make_shared<size_t>(0);
  httplib::Result result = client.Post(
      path, headers,
      [&body, sent](size_t, httplib::DataSink& sink) {
        if (*sent >= body.size()) {
          sink.done();
          return true;
        }
        const size_t piece = std::min<size_t>(64 * 1024, body.size() - *sent);
        const bool written = sink.write(body.data() + *sent, piece);
        *sent += piece;
        return written;
      },
      "application/json");
  return replyOf(result);
}

// A JSON object of about `size` bytes: a chunk of valid Base64 for an upload that does not exist.
std::string chunkBodyOfSize(size_t size) {
  const std::string head = R"({"upload":"none","offset":0,"data":")";
  const std::string tail = R"("})";
  size_t fill = size - head.size() - tail.size();
  fill -= fill % 4;
  return head + std::string(fill, 'A') + tail;
}

TEST_F(SharedService, BodiesOverTheLimitAreRefusedWith413) {
  const ServiceClient& c = client();
  const httplib::Headers headers{{"X-Session", c.token()}, {"Origin", c.origin()}};

  const Reply over = c.send("POST", "/uploads/chunk", headers, chunkBodyOfSize(kLargestBody + 4));
  EXPECT_EQ(over.status, 413) << over.raw.substr(0, 200);
  EXPECT_TRUE(isErrorReply(over)) << over.raw.substr(0, 200);

  // Just under the limit the body is read and the chunk judged on its merits: the upload is unknown.
  const std::string under = chunkBodyOfSize(kLargestBody - 1);
  ASSERT_LE(under.size(), kLargestBody);
  const Reply read = c.send("POST", "/uploads/chunk", headers, under);
  EXPECT_EQ(read.status, 404) << read.raw.substr(0, 200);
  EXPECT_TRUE(isErrorReply(read)) << read.raw.substr(0, 200);
}

TEST_F(SharedService, ChunkedBodiesAreRefusedBeforeTheyAreRead) {
  const ServiceClient& c = client();
  // The body limit can only be kept for bodies of a stated length, so a body without one is
  // refused whatever its size, and nothing it asks for happens.
  const Reply small = postChunked(c, "/uploads/start", R"({"name": "chunked.wav"})");
  EXPECT_EQ(small.status, 411) << small.raw;
  EXPECT_TRUE(isErrorReply(small)) << small.raw;
  // A large one is answered before its body is read; the connection may be cut while the
  // client still writes, which is a refusal too.
  const Reply over = postChunked(c, "/uploads/chunk", chunkBodyOfSize(kLargestBody + 1024 * 1024));
  EXPECT_TRUE(over.status == 411 || over.status == 0) << over.status << " " << over.raw.substr(0, 200);
  if (over.status == 411) {
    EXPECT_TRUE(isErrorReply(over)) << over.raw.substr(0, 200);
  }
  EXPECT_EQ(c.get("song/state").status, 200);  // and the service carries on
}

TEST_F(SharedService, PostBodiesMustBeJsonObjects) {
  const ServiceClient& c = client();
  const httplib::Headers headers{{"X-Session", c.token()}, {"Origin", c.origin()}};
  for (const char* body : {"[1]", "not json", "", "null", "42", "\"text\"", "{\"name\": ", "{} {}"}) {
    for (const char* path : {"/uploads/start", "/studio/connect", "/songs/create"}) {
      SCOPED_TRACE(std::string(path) + " with body '" + body + "'");
      const Reply reply = c.send("POST", path, headers, body);
      EXPECT_EQ(reply.status, 400) << reply.raw;
      EXPECT_EQ(reply.body, (Json{{"error", kNotJsonSentence}})) << reply.raw;
    }
  }
  expectUntouched();
}

TEST_F(SharedService, UnknownApiPathsAnswer404InJson) {
  const ServiceClient& c = client();
  for (const char* path : {"no/such/path", "studio/nothing", "songs"}) {
    SCOPED_TRACE(path);
    const Reply got = c.get(path);
    EXPECT_EQ(got.status, 404) << got.raw;
    EXPECT_TRUE(isErrorReply(got)) << got.raw;
    const Reply posted = c.post(path);
    EXPECT_EQ(posted.status, 404) << posted.raw;
    EXPECT_TRUE(isErrorReply(posted)) << posted.raw;
  }
  // An unknown path is still the API: without the token it is refused before anything else.
  const Reply anonymous = c.send("GET", "/no/such/path", {});
  EXPECT_EQ(anonymous.status, 401) << anonymous.raw;
}

// ---- What the desktop application polls and sends ------------------------------------------

TEST_F(SharedService, TheDesktopApplicationsEndpointsAnswerAsItExpects) {
  const auto voiceOff = [](const Json& body) {
    ASSERT_TRUE(body.contains("voice") && body["voice"].is_object()) << body.dump();
    EXPECT_EQ(field(field(body, "voice"), "state"), "off") << body.dump();
  };
  struct Case {
    const char* method;
    const char* path;
    std::function<void(const Json&)> check;
  };
  const Case cases[] = {
      {"POST", "song/stop",
       [](const Json& body) {
         ASSERT_TRUE(body.contains("stopped") && body["stopped"].is_boolean()) << body.dump();
         EXPECT_FALSE(field(body, "stopped").get<bool>());
       }},
      {"POST", "studio/voice/stop", voiceOff},
      {"POST", "companion/voice/stop", voiceOff},
      {"POST", "voice/stop", voiceOff},
      {"GET", "studio/voice", [](const Json& body) { EXPECT_EQ(body.value("state", ""), "off") << body.dump(); }},
      {"GET", "voice", [](const Json& body) { EXPECT_EQ(body.value("state", ""), "off") << body.dump(); }},
      {"GET", "companion/state",
       [&](const Json& body) {
         voiceOff(body);
         ASSERT_TRUE(body.contains("midi") && body["midi"].is_object()) << body.dump();
         EXPECT_EQ(field(field(body, "midi"), "connected"), false) << body.dump();
       }},
      {"GET", "song/state",
       [](const Json& body) {
         ASSERT_TRUE(body.contains("job")) << body.dump();
         ASSERT_TRUE(body.contains("songs") && body["songs"].is_array()) << body.dump();
         ASSERT_TRUE(body.contains("live") && body["live"].is_object()) << body.dump();
         EXPECT_EQ(field(field(body, "live"), "playing"), false) << body.dump();
         EXPECT_EQ(field(field(body, "live"), "recording"), false) << body.dump();
       }},
      {"GET", "studio/state",
       [](const Json& body) {
         EXPECT_EQ(field(body, "connected"), false) << body.dump();
         EXPECT_EQ(field(body, "hardware_audio_started"), false) << body.dump();
         EXPECT_TRUE(body.contains("job") && body["job"].is_null()) << body.dump();
         EXPECT_TRUE(body.contains("status") && body["status"].is_null()) << body.dump();
         EXPECT_TRUE(body.contains("gain_percent") && body["gain_percent"].is_null()) << body.dump();
         EXPECT_TRUE(body.contains("readiness") && body["readiness"].is_object()) << body.dump();
         EXPECT_TRUE(body.contains("tones") && body["tones"].is_array()) << body.dump();
       }},
  };
  // Asked twice, as the desktop application does on every poll: the answer does not drift.
  for (int round = 0; round < 2; ++round) {
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(k.method) + " " + k.path);
      const Reply reply = std::string(k.method) == "GET" ? client().get(k.path) : client().post(k.path);
      ASSERT_EQ(reply.status, 200) << reply.raw;
      ASSERT_TRUE(reply.body.is_object()) << reply.raw;
      k.check(reply.body);
    }
  }

  // Asking the companion to listen is answered with the reason it cannot, and it stays off.
  const Reply resume = client().post("companion/voice/resume");
  ASSERT_NE(resume.status, 0);
  EXPECT_LT(resume.status, 500) << resume.raw;
  EXPECT_TRUE(isErrorReply(resume)) << resume.raw;
  voiceOff(resume.body);
  expectUntouched();
}

TEST_F(SharedService, TheCompanionTakesTypedCommandsUnderTheIdentityGiven) {
  const Reply identity = client().post("companion/identity", {{"name", "Riff"}, {"character", "spark"}, {"style", "playful"}});
  ASSERT_EQ(identity.status, 200) << identity.raw;
  const Reply who = client().post("companion/command", {{"text", "who are you"}});
  ASSERT_EQ(who.status, 200) << who.raw;
  EXPECT_NE(field(who.body, "answer").get<std::string>().find("Riff"), std::string::npos) << who.raw;
  EXPECT_EQ(field(who.body, "midi_sent"), false) << who.raw;
  const Reply state = client().get("companion/state");
  EXPECT_EQ(field(field(state.body, "identity"), "character"), "spark") << state.raw;
  EXPECT_EQ(field(field(state.body, "last_command"), "heard"), "who are you") << state.raw;

  const Reply unknown = client().post("companion/command", {{"text", "make it sound like the record"}});
  EXPECT_EQ(unknown.status, 400) << unknown.raw;
  EXPECT_TRUE(isErrorReply(unknown)) << unknown.raw;
  const Reply badStyle = client().post("companion/identity", {{"style", "grumpy"}});
  EXPECT_EQ(badStyle.status, 400) << badStyle.raw;
}

TEST_F(SharedService, SongStateLiveHoldsEveryField) {
  // The page and the desktop application read these without checking for them.
  const Reply reply = client().get("song/state");
  ASSERT_EQ(reply.status, 200) << reply.raw;
  const Json& live = field(reply.body, "live");
  for (const char* field : {"playing", "recording", "position_seconds", "guitar_level", "message", "song"}) {
    EXPECT_TRUE(live.contains(field)) << "live lacks \"" << field << "\": " << live.dump();
  }
  EXPECT_TRUE(reply.body.contains("hardware_audio_started")) << reply.raw;
}

// ---- Uploads and names ----------------------------------------------------------------------

TEST_F(SharedService, UploadChunksAreStrictAboutBase64AndOffset) {
  const ServiceClient& c = client();
  const Reply started = c.post("uploads/start", {{"name", "take.wav"}});
  ASSERT_EQ(started.status, 200) << started.raw;
  ASSERT_TRUE(field(started.body, "upload").is_string()) << started.raw;
  const std::string id = field(started.body, "upload");

  // None of these may add a byte: the correct first chunk must still start at 0.
  for (const char* data : {"not base64!", "QUJ", "QUJDRA", "QUJ*", "QUJD\n", "QUI=QUI=", "Q===", "QR==", "QUJ D", "w6k"}) {
    SCOPED_TRACE(std::string("data '") + data + "'");
    const Reply bad = c.post("uploads/chunk", {{"upload", id}, {"offset", 0}, {"data", data}});
    EXPECT_EQ(bad.status, 400) << bad.raw;
    EXPECT_TRUE(isErrorReply(bad)) << bad.raw;
  }
  const Reply first = c.post("uploads/chunk", {{"upload", id}, {"offset", 0}, {"data", "QUJD"}});
  ASSERT_EQ(first.status, 200) << first.raw;
  EXPECT_EQ(field(first.body, "bytes"), 3);

  // A chunk that does not continue where the upload stands: sent twice, skipped ahead, or no offset.
  const Json wrongOffsets[] = {0, 2, 4, 100, -1, 3.5, "3", nullptr};
  for (const Json& offset : wrongOffsets) {
    SCOPED_TRACE("offset " + offset.dump());
    const Reply wrong = c.post("uploads/chunk", {{"upload", id}, {"offset", offset}, {"data", "REVG"}});
    EXPECT_EQ(wrong.status, 409) << wrong.raw;
    EXPECT_TRUE(isErrorReply(wrong)) << wrong.raw;
  }
  const Reply missing = c.post("uploads/chunk", {{"upload", id}, {"data", "REVG"}});
  EXPECT_EQ(missing.status, 409) << missing.raw;

  const Reply second = c.post("uploads/chunk", {{"upload", id}, {"offset", 3}, {"data", "REVG"}});
  ASSERT_EQ(second.status, 200) << second.raw;
  EXPECT_EQ(field(second.body, "bytes"), 6);

  const Reply finished = c.post("uploads/finish", {{"upload", id}});
  ASSERT_EQ(finished.status, 200) << finished.raw;
  EXPECT_EQ(finished.body, (Json{{"upload", id}, {"bytes", 6}, {"name", "take.wav"}}));

  // A finished upload takes no more chunks.
  const Reply late = c.post("uploads/chunk", {{"upload", id}, {"offset", 6}, {"data", "R0hJ"}});
  EXPECT_EQ(late.status, 404) << late.raw;
  EXPECT_TRUE(isErrorReply(late)) << late.raw;
}

TEST_F(SharedService, UnknownUploadsAreAnswered404) {
  for (const char* id : {"no-such-upload", "", "../uploads", "00000000-0000-0000-0000-000000000000"}) {
    SCOPED_TRACE(std::string("upload '") + id + "'");
    const Reply finish = client().post("uploads/finish", {{"upload", id}});
    EXPECT_EQ(finish.status, 404) << finish.raw;
    EXPECT_TRUE(isErrorReply(finish)) << finish.raw;
    const Reply chunk = client().post("uploads/chunk", {{"upload", id}, {"offset", 0}, {"data", "QUJD"}});
    EXPECT_EQ(chunk.status, 404) << chunk.raw;
  }
}

TEST_F(SharedService, UploadNamesAreCheckedLikeEveryOtherName) {
  struct Case {
    std::string name;
    bool accepted;
  };
  std::string eightyAccents;
  for (int i = 0; i < 80; ++i) eightyAccents += "\xC3\xA9";  // é: 80 characters, 160 bytes
  const Case cases[] = {
      {"take.wav", true},
      {"  padded take.wav  ", true},
      {std::string(80, 'x'), true},
      {eightyAccents, true},
      {"../x.wav", false},
      {"a/b", false},
      {"a\\b", false},
      {"/etc/passwd", false},
      {"..", false},
      {"", false},
      {"   ", false},
      {"tab\there.wav", false},
      {"line\nbreak.wav", false},
      {"del\x7F.wav", false},
      {std::string(81, 'x'), false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE("name '" + k.name + "'");
    const Reply reply = client().post("uploads/start", {{"name", k.name}});
    if (k.accepted) {
      EXPECT_EQ(reply.status, 200) << reply.raw;
      EXPECT_TRUE(reply.body.contains("upload")) << reply.raw;
    } else {
      EXPECT_EQ(reply.status, 400) << reply.raw;
      EXPECT_EQ(reply.body, (Json{{"error", kBadNameSentence}})) << reply.raw;
    }
  }
  const Reply missing = client().post("uploads/start", Json::object());
  EXPECT_EQ(missing.status, 400) << missing.raw;
  EXPECT_EQ(missing.body, (Json{{"error", kBadNameSentence}})) << missing.raw;
}

TEST_F(SharedService, SongAndToneNamesWithPathCharactersAreRefusedAndNothingIsCreated) {
  const std::string backing = finishedUpload("backing.wav");
  const Json requests[][2] = {
      {"songs/create", {{"name", "a/b"}, {"bpm", 120}, {"backing", backing}}},
      {"songs/create", {{"name", "..\\evil"}, {"bpm", 120}, {"backing", backing}}},
      {"songs/create", {{"name", "../../escape"}, {"bpm", 120}, {"backing", backing}}},
      {"studio/tones/save", {{"name", "a/b"}}},
      {"studio/tones/restore", {{"name", "../x"}}},
      {"studio/tones/rename", {{"name", kSeededTone}, {"new_name", "a/b"}}},
      {"studio/tones/rename", {{"name", "a\\b"}, {"new_name", "fine"}}},
      {"studio/tones/delete", {{"name", "a/b"}}},
      {"studio/render", {{"tone", "a/b"}}},
      {"studio/compare", {{"a", "a/b"}, {"b", kSeededTone}}},
      {"studio/command", {{"command", "save a/b"}}},
      {"studio/command", {{"command", "tone ../x"}}},
  };
  for (const auto& request : requests) {
    const std::string path = request[0];
    SCOPED_TRACE(path + " " + request[1].dump());
    const Reply reply = client().post(path, request[1]);
    EXPECT_EQ(reply.status, 400) << reply.raw;
    EXPECT_EQ(reply.body, (Json{{"error", kBadNameSentence}})) << reply.raw;
  }
  expectUntouched();
}

// ---- Setup export ----------------------------------------------------------------------------

// A bundle of the test's own: the service where every bundle has it, and the bundle's
// information file as a case writes it (or none, as for a service run outside any bundle).
// Nothing else of a bundle is there: the export needs no engine and no page.
struct ScratchBundle {
  ScratchFolder folder;
  fs::path program = folder.path() / "resources" / "service" / "RavoToneService" / "RavoToneService";

  explicit ScratchBundle(const std::optional<std::string>& info) {
    fs::create_directories(program.parent_path());
    std::error_code error;
    fs::create_hard_link(kServicePath, program, error);  // no copy when the folders share a file system
    if (error) fs::copy_file(kServicePath, program);
    fs::permissions(program, fs::perms::owner_all, fs::perm_options::replace);
    if (info) std::ofstream(folder.path() / "resources" / "info.json") << *info;
  }
};

// The guitarist's data as the service keeps it, internal keys included: the export must carry
// what the guitarist named and placed, and leave the data folder's own bookkeeping behind.
constexpr const char* kExportSongId = "0123456789abcdef0123456789abcdef";
const Json kStoredTones = Json::array({
    {{"name", "Glass Clean"}, {"key", "t1"}, {"saved_at", 1700000000}, {"controls", {{"gain", 0.3}, {"treble", 0.6}}}},
    {{"name", "Brown Lead"}, {"key", "t2"}, {"saved_at", 1700000100}, {"controls", {{"gain", 0.9}}}},
});
const Json kStoredCues = Json::array({
    {{"id", 1}, {"time", 2.5}, {"label", "Verse"}, {"note", "Palm-mute"}, {"tone", "Glass Clean"}},
    {{"id", 2}, {"time", 30.0}, {"label", "Solo"}, {"note", ""}, {"tone", "Brown Lead"}},
});
const Json kStoredSettings = {{"speed", 0.75}, {"count_in_beats", 4}, {"range", nullptr},
                              {"loop", {{"start", 28.0}, {"end", 40.0}, {"repeats", 3}}},
                              {"tones", {"Glass Clean", "Brown Lead"}}};
const Json kStoredSong = {{"id", kExportSongId}, {"name", "Night Drive"}, {"bpm", 96}, {"backing_name", "night-drive.wav"},
                          {"backing_file", "original-backing"}, {"has_dry", false}, {"dry_name", nullptr},
                          {"seconds", 184.5}, {"cues", kStoredCues}, {"next_cue", 3}, {"settings", kStoredSettings},
                          {"prepared_speed", 0.75}, {"takes", 2}, {"latency_seconds", 0.05},
                          {"created_at", 1700000200000}};

void seedSetup(const fs::path& data) {
  const fs::path song = data / "songs" / kExportSongId;
  fs::create_directories(song);
  for (const fs::path& folder : {data, data / "songs", song}) fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  std::ofstream(data / "tones.json") << Json{{"tones", kStoredTones}}.dump();
  std::ofstream(song / "song.json") << kStoredSong.dump();
  for (const fs::path& file : {data / "tones.json", song / "song.json"}) {
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  }
}

struct SetupExportCase {
  const char* what;
  std::optional<std::string> info;     // the bundle's info.json, if it has one
  std::optional<std::string> version;  // the export's "version", if it may have one
};

TEST(SetupExport, CarriesTheBundlesVersionOnlyWhenItHasOneWithTheTonesAndSongs) {
  const SetupExportCase cases[] = {
      {"a bundle with a version", R"({"short_version": "7.3.1-test", "channel": null})", "7.3.1-test"},
      {"no information file (outside a bundle)", std::nullopt, std::nullopt},
      {"an information file without a version", R"({"channel": "beta"})", std::nullopt},
      {"a blank version", R"({"short_version": ""})", std::nullopt},
  };
  Json expectedSong = kStoredSong;
  for (const char* internal : {"backing_file", "next_cue", "prepared_speed", "latency_seconds", "has_dry"}) expectedSong.erase(internal);
  Json expectedTones = kStoredTones;
  for (Json& tone : expectedTones) tone.erase("key");

  for (const SetupExportCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchBundle bundle(c.info);
    RunningService service(::getpid(), seedSetup, bundle.program.string());
    ASSERT_TRUE(service.client) << "the service did not start from the scratch bundle";

    const Reply reply = service.client->get("setup/export");
    ASSERT_EQ(reply.status, 200) << reply.raw;
    ASSERT_TRUE(reply.body.is_object()) << reply.raw;
    EXPECT_EQ(field(reply.body, "format"), "ravo-tone-setup") << reply.raw;
    if (c.version) {
      EXPECT_EQ(field(reply.body, "version"), *c.version) << reply.raw;
    } else {
      EXPECT_FALSE(reply.body.contains("version")) << reply.raw;
    }
    EXPECT_TRUE(field(reply.body, "exported_at").is_number_integer()) << reply.raw;
    EXPECT_EQ(field(reply.body, "tones"), expectedTones) << reply.raw;
    EXPECT_EQ(field(reply.body, "songs"), Json::array({expectedSong})) << reply.raw;
    EXPECT_EQ(reply.raw.find("original-backing"), std::string::npos) << "a data-folder file name leaked: " << reply.raw;
  }
}

// ---- The service's end ----------------------------------------------------------------------

enum class Ending { shutdownRequest, terminateSignal, parentEnds };

struct EndingCase {
  const char* name;
  Ending how;
};

class ServiceEnding : public ::testing::TestWithParam<EndingCase> {};

// However the service is told to end, it saves the session, ends the engine it started, and
// exits 0, so that the desktop application can start the next one on the same data folder.
TEST_P(ServiceEnding, SavesTheSessionEndsTheToneHostAndExitsZero) {
  StandInParent parent;
  ASSERT_GT(parent.pid(), 0) << "cannot start a stand-in parent";
  RunningService service(parent.pid());
  ASSERT_TRUE(service.client) << "the service did not start";
  const ServiceClient& c = *service.client;

  const Reply connect = c.post("studio/connect");
  ASSERT_EQ(connect.status, 200) << connect.raw;
  const Json job = c.waitJob("studio/state", connect, 60s);
  ASSERT_EQ(job.value("state", ""), "completed") << job.dump();
  const Reply state = c.get("studio/state");
  ASSERT_EQ(field(state.body, "connected"), true) << state.raw;

  const auto children = childrenOf(service.process->pid());
  const auto toneHost = std::find_if(children.begin(), children.end(), [](const ProcessEntry& p) { return p.name == "tone-host"; });
  ASSERT_NE(toneHost, children.end()) << "no tone-host among the service's children";
  EXPECT_FALSE(fs::exists(service.data / "session.json")) << "the session was saved before the end";

  // A page that stays open holds idle keep-alive connections; they must not hold up the end,
  // or the desktop application's quit would run into its escalation signals.
  httplib::Client page("127.0.0.1", c.port());
  page.set_keep_alive(true);
  ASSERT_TRUE(page.Get("/song/state", httplib::Headers{{"X-Session", c.token()}}));

  switch (GetParam().how) {
    case Ending::shutdownRequest: {
      const Reply reply = c.post("app/shutdown");
      EXPECT_EQ(reply.status, 200) << reply.raw;
      EXPECT_EQ(field(reply.body, "shutting_down"), true) << reply.raw;
      break;
    }
    case Ending::terminateSignal:
      ASSERT_EQ(::kill(service.process->pid(), SIGTERM), 0);
      break;
    case Ending::parentEnds:
      parent.end();
      break;
  }

  // Well within the 12 s after which the desktop application starts signalling.
  const auto status = service.process->waitExit(6s);
  ASSERT_TRUE(status.has_value()) << "the service did not end";
  EXPECT_EQ(*status, 0);

  const fs::path session = service.data / "session.json";
  ASSERT_TRUE(fs::exists(session)) << "no session.json";
  EXPECT_EQ(modeOf(session), 0600) << octal(modeOf(session));
  const Json saved = Json::parse(readText(session), nullptr, false);
  EXPECT_TRUE(saved.is_object()) << readText(session);

  for (const ProcessEntry& child : children) {
    EXPECT_TRUE(waitEnded(child, 5s)) << child.name << " (" << child.pid << ") outlived the service";
  }

  // The data folder is free again: the next service on it starts.
  const fs::path nextReady = service.scratch.path() / "next-ready.json";
  ServiceProcess next(ServiceProcess::desktopArguments(nextReady, service.data, ::getpid()));
  const auto announced = next.waitReady(nextReady);
  ASSERT_TRUE(announced.has_value()) << "the next service wrote no ready file";
  EXPECT_TRUE(announced->contains("url")) << announced->dump();
}

INSTANTIATE_TEST_SUITE_P(Ways, ServiceEnding,
                         ::testing::Values(EndingCase{"ShutdownRequest", Ending::shutdownRequest},
                                           EndingCase{"TerminateSignal", Ending::terminateSignal},
                                           EndingCase{"ParentEnds", Ending::parentEnds}),
                         [](const ::testing::TestParamInfo<EndingCase>& ending) { return std::string(ending.param.name); });

// The engines are the service's children but not its clones: SIGTERM must reach them (the
// service's own escalation when an engine hangs relies on it, and so does anyone ending a stray
// engine), and they must not hold the page's HTTP connections.
TEST(ToneHostChild, StartsWithSigtermDeliverableAndNoneOfTheServicesConnections) {
  RunningService service;
  ASSERT_TRUE(service.client) << "the service did not start";
  const ServiceClient& c = *service.client;

  // A connection the page keeps open, as a browser does between polls.
  httplib::Client keeper("127.0.0.1", c.port());
  keeper.set_keep_alive(true);
  const auto kept = keeper.Get("/studio/state", httplib::Headers{{"X-Session", c.token()}});
  ASSERT_TRUE(kept && kept->status == 200);

  const Reply connect = c.post("studio/connect");
  ASSERT_EQ(connect.status, 200) << connect.raw;
  const Json job = c.waitJob("studio/state", connect, 60s);
  ASSERT_EQ(job.value("state", ""), "completed") << job.dump();
  const auto children = childrenOf(service.process->pid());
  const auto toneHost = std::find_if(children.begin(), children.end(), [](const ProcessEntry& p) { return p.name == "tone-host"; });
  ASSERT_NE(toneHost, children.end()) << "no tone-host among the service's children";

  // Sockets this test itself holds could have come down through the service from here; any
  // other socket in tone-host is one of the service's.
  const auto socketsOf = [](const std::string& process) {
    std::map<std::string, std::string> sockets;  // "socket:[inode]" -> fd
    std::error_code ignored;
    for (const auto& fd : fs::directory_iterator("/proc/" + process + "/fd", ignored)) {
      const std::string target = fs::read_symlink(fd.path(), ignored).string();
      if (target.rfind("socket:", 0) == 0) sockets[target] = fd.path().filename().string();
    }
    return sockets;
  };
  const auto ours = socketsOf("self");
  const auto serviceSockets = socketsOf(std::to_string(service.process->pid()));
  std::string leaked;
  for (const auto& [socket, fd] : socketsOf(std::to_string(toneHost->pid))) {
    if (ours.contains(socket)) continue;
    leaked += " fd " + fd + " (" + socket + (serviceSockets.contains(socket) ? ", also open in the service)" : ")");
  }
  EXPECT_TRUE(leaked.empty()) << "tone-host holds sockets it did not open:" << leaked;

  EXPECT_EQ(signalSet(toneHost->pid, "SigBlk") & (bitOf(SIGTERM) | bitOf(SIGINT)), 0u)
      << "tone-host starts with SIGTERM/SIGINT blocked (SigBlk " << std::hex << signalSet(toneHost->pid, "SigBlk") << ")";
  ASSERT_EQ(::kill(toneHost->pid, SIGTERM), 0);
  EXPECT_TRUE(waitEnded(*toneHost, 5s)) << "tone-host did not end on SIGTERM";
}

}  // namespace
}  // namespace ravo::service::testing
