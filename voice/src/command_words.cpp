/*
 * Splits text into lower-case words and reads a tone number from a number word or digits. Only
 * ASCII counts, so each byte of an accented UTF-8 letter separates words like a space. The order
 * of the number table carries its meaning: index plus one is the number.
 */
#include "command_words.h"

#include <charconv>

namespace ravo::voice {

namespace {

bool isWordCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '\'';
}

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

const std::array<const char*, kHighestToneNumber> kNumberWords = {
    "one",    "two",    "three",    "four",     "five",    "six",     "seven",
    "eight",  "nine",   "ten",      "eleven",   "twelve",  "thirteen", "fourteen",
    "fifteen", "sixteen", "seventeen", "eighteen", "nineteen", "twenty"};

std::vector<std::string> splitWords(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  for (char c : text) {
    if (isWordCharacter(c)) {
      current += lowerAscii(c);
    } else if (!current.empty()) {
      words.push_back(std::move(current));
      // A moved-from string has no guaranteed content, so it is emptied before the next word.
      current.clear();
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

std::optional<int> toneNumberFromWord(std::string_view word) {
  for (size_t i = 0; i < kNumberWords.size(); ++i) {
    if (word == kNumberWords[i]) return static_cast<int>(i) + 1;
  }
  int value = 0;
  const auto [end, failure] = std::from_chars(word.data(), word.data() + word.size(), value);
  // Digits must fill the whole word: "03x" stops at the x and gives nothing.
  if (failure != std::errc() || end != word.data() + word.size()) return std::nullopt;
  if (value < 1 || value > kHighestToneNumber) return std::nullopt;
  return value;
}

}  // namespace ravo::voice
