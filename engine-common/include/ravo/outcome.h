#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace ravo {

// A value, or the fixed English sentence that explains why there is none. The readers of tone
// snapshots pass that sentence on unchanged as the text of their own error type.
template <typename T>
class Outcome {
public:
    Outcome(T value) : value_(std::move(value)) {}

    static Outcome failure(std::string_view message) { return Outcome(FailureTag{}, message); }

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }

    T& value() & { return *value_; }
    const T& value() const& { return *value_; }
    T&& value() && { return std::move(*value_); }

    // Empty when the outcome holds a value.
    const std::string& error() const { return error_; }

private:
    struct FailureTag {};
    Outcome(FailureTag, std::string_view message) : error_(message) {}

    std::optional<T> value_;
    std::string error_;
};

}  // namespace ravo
