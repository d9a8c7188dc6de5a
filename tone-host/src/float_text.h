#pragma once
#include <string>

namespace ravo::tone {

// The shortest decimal text that reads back as the same 32-bit float, with whole numbers given
// one decimal place ("1.0", "-65.0", "0.25"). Ordinary magnitudes never switch to exponent
// notation; only very large or very small values do.
std::string floatText(float value);

}  // namespace ravo::tone
