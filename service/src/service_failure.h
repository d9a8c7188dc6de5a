#pragma once
// A refusal or failure whose text is meant for the guitarist as it stands: the service's own
// sentences and the engines' messages, passed on unchanged.
#include <stdexcept>
#include <string>

namespace ravo::service {

class ServiceFailure : public std::runtime_error {
public:
  explicit ServiceFailure(const std::string& message, int status = 400) : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

private:
  int status_;
};

}  // namespace ravo::service
