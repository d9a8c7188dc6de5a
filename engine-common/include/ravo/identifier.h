#pragma once
#include <string>

namespace ravo {

// A fresh random UUID in its canonical 36-character upper-case form: the identifier of takes,
// renders and comparisons.
std::string newIdentifier();

}  // namespace ravo
