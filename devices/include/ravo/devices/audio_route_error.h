#pragma once
// The one error of the device inventory and channel routing. Its description is its message with
// nothing added: a sentence for the guitarist that the engines pass on unchanged as their error
// reply. Raised on the caller's thread by the functions that name it; carries no other state.
#include <exception>
#include <string>
#include <utility>

namespace ravo::devices {

class AudioRouteError : public std::exception {
public:
  enum class Kind { invalid };

  static AudioRouteError invalid(std::string message) { return AudioRouteError(Kind::invalid, std::move(message)); }

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

private:
  AudioRouteError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind_;
  std::string message_;
};

}  // namespace ravo::devices
