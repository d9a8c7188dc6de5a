#pragma once
// The session token: the secret every API request must present. The desktop window learns it
// from the ready file's URL fragment, which browsers never send to the server.
#include <string>
#include <string_view>

namespace ravo::service {

// 64 hexadecimal characters from the operating system's cryptographic random source.
std::string newSessionToken();

// Compares without revealing through its timing how much of `presented` was right.
bool tokenMatches(std::string_view presented, std::string_view token);

}  // namespace ravo::service
