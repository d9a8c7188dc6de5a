/*
 * Runs a service executable as a child process, waits for the JSON file in which it announces
 * itself, and talks to it over HTTP on the loopback address. The object from waitReady carries a
 * "url" that ServiceClient splits into origin, token and port. get and post turn these into
 * headers and go through send, where replyOf converts the httplib result; waitJob and upload are
 * built on get and post. The exit status can be collected from the system only once, so waitExit
 * keeps it in status_, and the destructor looks there before it signals.
 */
#include "service_process.h"

#include "ravo/base64.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace ravo::service::testing {

ScratchFolder::ScratchFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ravo-service-test-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so it needs the string's own writable buffer;
  // afterwards pattern holds the real folder name.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  // The error_code overload keeps the destructor from throwing; a folder that cannot be removed is
  // simply left behind.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

ServiceProcess::ServiceProcess(const std::vector<std::string>& arguments, const std::string& program) {
  // The pointers borrow from program and arguments, which both outlive the spawn call. The cast
  // only satisfies the POSIX signature.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is /dev/null, so the child reads end of file at once and never takes input
  // meant for the test runner.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number directly. Throwing here means the destructor does not
  // run, so no signal goes to a process that was never started.
  if (rc != 0) throw std::runtime_error("cannot start the service");
}

std::vector<std::string> ServiceProcess::desktopArguments(const std::filesystem::path& readyFile,
                                                          const std::filesystem::path& data, pid_t parent) {
  return {"--desktop",    "--studio",        "--no-browser", "--port",     "0", "--ready-file", readyFile.string(),
          "--parent-pid", std::to_string(parent), "--data-dir", data.string()};
}

ServiceProcess::~ServiceProcess() {
  // Once the child has been reaped, the system may give its pid to another process, so a known
  // status must prevent the signal.
  if (status_ || pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  if (!waitExit(std::chrono::seconds(15))) {
    ::kill(pid_, SIGKILL);
    // Even a killed child stays a zombie until waitpid collects it.
    waitExit(std::chrono::seconds(5));
  }
}

std::optional<Json> ServiceProcess::waitReady(const std::filesystem::path& readyFile, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(readyFile);
    if (in) {
      std::stringstream text;
      text << in.rdbuf();
      // The file may be seen while it is half written. Parsing without exceptions gives a
      // discarded value then, and the loop tries again 20 ms later.
      auto parsed = Json::parse(text.str(), nullptr, false);
      if (!parsed.is_discarded() && parsed.is_object()) return parsed;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

std::optional<int> ServiceProcess::waitExit(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    // WNOHANG returns 0 while the child runs. The check comes before the deadline test, so a
    // timeout of zero still looks once.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

ServiceClient::ServiceClient(const Json& ready) {
  const std::string url = ready.at("url");
  const auto hash = url.find("/#");
  origin_ = url.substr(0, hash);
  token_ = url.substr(hash + 2);
  // The search runs from the end because the scheme has a colon too.
  port_ = std::stoi(origin_.substr(origin_.rfind(':') + 1));
}

ServiceClient::ServiceClient(std::string origin, std::string token) : origin_(std::move(origin)), token_(std::move(token)) {
  port_ = std::stoi(origin_.substr(origin_.rfind(':') + 1));
}

Reply ServiceClient::send(const std::string& method, const std::string& path, const httplib::Headers& headers,
                          const std::string& body) const {
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(120, 0);
  // Whatever is not "GET" is sent as a POST, and a GET ignores the body.
  return replyOf(method == "GET" ? client.Get(path, headers) : client.Post(path, headers, body, "application/json"));
}

Reply replyOf(const httplib::Result& result) {
  Reply reply;
  if (!result) return reply;
  reply.status = result->status;
  reply.raw = result->body;
  reply.contentType = result->get_header_value("Content-Type");
  // The prefix match also accepts a type followed by a charset. Malformed JSON leaves a discarded
  // body instead of throwing, and raw still holds the text.
  if (reply.contentType.rfind("application/json", 0) == 0) reply.body = Json::parse(result->body, nullptr, false);
  return reply;
}

Reply ServiceClient::get(const std::string& path) const { return send("GET", "/" + path, {{"X-Session", token_}}); }

Reply ServiceClient::post(const std::string& path, const Json& body) const {
  return send("POST", "/" + path, {{"X-Session", token_}, {"Origin", origin_}}, body.dump());
}

Json ServiceClient::waitJob(const std::string& statePath, const Reply& reply, std::chrono::milliseconds timeout) const {
  if (!reply.body.is_object() || !reply.body.contains("job")) throw std::runtime_error("no job in: " + reply.raw);
  const std::string id = reply.body["job"]["id"];
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const Reply state = get(statePath);
    const Json& job = state.body.is_object() ? state.body["job"] : Json();
    // The id is compared because the path may report a different job than the one this reply
    // started.
    if (job.is_object() && job.value("id", "") == id && job.value("state", "") != "pending") return job;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error("the job did not finish: " + id);
}

std::string ServiceClient::upload(const std::string& name, const std::string& bytes, size_t chunk) const {
  const Reply started = post("uploads/start", {{"name", name}});
  const std::string id = started.body.at("upload");
  // With the default chunk of 524288, 1200000 bytes go out at offsets 0, 524288 and 1048576, the
  // last holding 151424 bytes. Empty input sends no chunk and goes straight to the finish.
  for (size_t at = 0; at < bytes.size(); at += chunk) {
    const size_t size = std::min(chunk, bytes.size() - at);
    const Reply sent = post("uploads/chunk", {{"upload", id}, {"offset", at},
                                              {"data", encodeBase64(reinterpret_cast<const uint8_t*>(bytes.data() + at), size)}});
    if (sent.status != 200) throw std::runtime_error("chunk refused: " + sent.raw);
  }
  const Reply finished = post("uploads/finish", {{"upload", id}});
  if (finished.status != 200) throw std::runtime_error("upload refused: " + finished.raw);
  return id;
}

std::string sineWav(double seconds, int rate, double frequency, double amplitude, int channels) {
  const auto frames = static_cast<uint32_t>(seconds * rate);
  const uint32_t dataBytes = frames * 2 * static_cast<uint32_t>(channels);
  std::string wav;
  // Shifting out the low byte first writes little-endian, as WAV requires, whatever the byte order
  // of the host.
  auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) wav.push_back(static_cast<char>((v >> (8 * i)) & 0xFF)); };
  auto u16 = [&](uint16_t v) { for (int i = 0; i < 2; ++i) wav.push_back(static_cast<char>((v >> (8 * i)) & 0xFF)); };
  wav += "RIFF";
  // The RIFF size leaves out its own first eight bytes: 44 header bytes less 8 is 36. Half a
  // second at 48000 Hz mono is 24000 frames and 48000 data bytes, so 48036 is written here.
  u32(36 + dataBytes);
  wav += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(static_cast<uint16_t>(channels));
  u32(static_cast<uint32_t>(rate));
  u32(static_cast<uint32_t>(rate * 2 * channels));
  u16(static_cast<uint16_t>(2 * channels));
  u16(16);
  wav += "data";
  u32(dataBytes);
  for (uint32_t i = 0; i < frames; ++i) {
    // The amplitude is in sample units, not a fraction of full scale, and nothing clamps it, so it
    // must stay within 32767.
    const auto sample = static_cast<int16_t>(std::lrint(amplitude * std::sin(2 * M_PI * frequency * i / rate)));
    for (int c = 0; c < channels; ++c) u16(static_cast<uint16_t>(sample));
  }
  return wav;
}

}  // namespace ravo::service::testing
