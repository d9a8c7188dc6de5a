#pragma once
// The engines run as child processes: long-running ones (tone-host, song-engine) talk JSON lines
// over their standard input and output, one-shot tools (audio-probe, track-prep) print one line
// and end. A long-running engine's standard error goes to the service's own (the log).
#include <atomic>
#include <chrono>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <sys/types.h>
#include <vector>

namespace ravo::service {

class ChildProcess {
public:
  // Starts `program` with `arguments`; the text of the failure when it cannot be started.
  static std::variant<std::unique_ptr<ChildProcess>, std::string> start(const std::string& program,
                                                                        const std::vector<std::string>& arguments);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // False once the child stopped reading.
  bool writeLine(const std::string& line);
  // The next line without its line feed; nothing at end of output (the child ended or closed it).
  std::optional<std::string> readLine();
  void closeInput();
  // Waits for the child to end, then SIGTERM, then SIGKILL; returns its exit status (-1 signal).
  int finish(std::chrono::milliseconds grace);
  pid_t pid() const { return pid_; }
  // False once the child has ended (it is then reaped).
  bool running();

private:
  ChildProcess() = default;
  pid_t pid_ = -1;
  std::atomic<int> input_{-1};  // closed by shutdown while a job may be writing
  int output_ = -1;
  std::string pending_;
  std::mutex reapMutex_;  // the child is reaped once, by whichever thread notices its end
  std::optional<int> status_;
  bool endOfOutput_ = false;
};

struct ToolResult {
  int status = -1;  // exit status, -1 when it was killed by a signal or could not start
  std::string output;
  std::string errors;
};

// Runs a one-shot tool to its end and collects what it printed.
ToolResult runTool(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace ravo::service
