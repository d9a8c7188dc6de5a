#pragma once
#include <exception>
#include <string>
#include <string_view>

namespace ravo::tone {

// The tone host's error: its description is its message verbatim, written for the guitarist.
// Platform errors travel in it with the platform's own text.
struct HostFailure : std::exception {
  explicit HostFailure(std::string_view text) : message(text) {}
  const char* what() const noexcept override { return message.c_str(); }
  std::string message;
};

}  // namespace ravo::tone
