#pragma once
// The names a guitarist gives tones and songs. They never become paths (files are named by
// generated keys), but they do become download names and menu entries, so path separators and
// control characters are refused rather than carried around.
#include <string>

namespace ravo::service {

// The name with surrounding spaces removed; throws a ServiceFailure when it cannot be used.
std::string checkedName(const std::string& name);

inline constexpr const char* kBadNameMessage =
    "Names are 1 to 80 characters and cannot hold /, \\ or control characters.";

}  // namespace ravo::service
