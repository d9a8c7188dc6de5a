#pragma once
#include <exception>
#include <string>

namespace ravo::song {

// The song engine's error: its description is its message verbatim, written for the guitarist.
struct Failure : std::exception {
  explicit Failure(std::string text) : message(std::move(text)) {}
  const char* what() const noexcept override { return message.c_str(); }
  std::string message;
};

}  // namespace ravo::song
