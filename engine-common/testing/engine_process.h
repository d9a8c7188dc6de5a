#pragma once
// A real engine program started as a child process with pipes on its standard input, output and
// error, the way its controlling process drives it.
#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace ravo::testing {

class EngineProcess {
public:
  using Duration = std::chrono::milliseconds;

  EngineProcess(const std::string& program, const std::vector<std::string>& arguments);
  ~EngineProcess();
  EngineProcess(const EngineProcess&) = delete;
  EngineProcess& operator=(const EngineProcess&) = delete;

  // Writes all bytes to the child's standard input (blocking); false once the child stopped reading.
  bool write(const std::string& bytes);
  bool writeLine(const std::string& line) { return write(line + "\n"); }
  void closeInput();

  // The next line of standard output without its line feed, or nothing on timeout or end of output.
  std::optional<std::string> readLine(Duration timeout = Duration(10000));
  // Everything the child writes to standard error until it closes it.
  std::string readAllErrors(Duration timeout = Duration(10000));

  // The exit status once the child has ended (-1 when killed by a signal), or nothing on timeout.
  std::optional<int> waitExit(Duration timeout = Duration(10000));

  pid_t pid() const { return pid_; }

private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  int errors_ = -1;
  std::string pending_;
  std::optional<int> exitStatus_;
};

// A fresh private folder under the system's temporary folder, removed with everything in it.
class TemporaryFolder {
public:
  TemporaryFolder();
  ~TemporaryFolder();
  const std::string& path() const { return path_; }

private:
  std::string path_;
};

}  // namespace ravo::testing
