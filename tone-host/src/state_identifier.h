#pragma once
#include <string_view>

namespace ravo::tone {

// A saved tone's identifier: 1 to 64 ASCII letters, digits, underscores or hyphens. Nothing else
// can reach a file name, so no identifier can name a path outside the "states" folder.
bool isStateIdentifier(std::string_view text);

}  // namespace ravo::tone
