#pragma once

// International Morse code for the characters a beacon sends (letters,
// digits and "/") and the signs an operator keys around them: punctuation
// and the prosigns, each one character here and written in the log as the
// sign itself or as its letters in angle brackets ("<SK>"). A pattern is
// written with "." for a dot and "-" for a dash.
// Timing, in units of one dot: a dash is 3 units, the gap between the
// elements of a character 1, between characters 3, between words 7. A dot
// lasts 1.2 s over the speed in words a minute (PARIS, 50 units, once a
// minute).

#include <string_view>

namespace cw::listen {

// A dot's length in seconds, times the speed in words a minute.
inline constexpr double kDotSecondsTimesWpm = 1.2;
inline constexpr int kDashUnits = 3;
inline constexpr int kElementGapUnits = 1;
inline constexpr int kCharacterGapUnits = 3;
inline constexpr int kWordGapUnits = 7;

struct MorseCharacter {
  char character;
  std::string_view pattern;
  std::string_view written = {};  // in the log, where not the character itself
};

// Every character, the hexadecimal digits first.
inline constexpr MorseCharacter kMorseCode[] = {
    {'0', "-----"},
    {'1', ".----"},
    {'2', "..---"},
    {'3', "...--"},
    {'4', "....-"},
    {'5', "....."},
    {'6', "-...."},
    {'7', "--..."},
    {'8', "---.."},
    {'9', "----."},
    {'A', ".-"},
    {'B', "-..."},
    {'C', "-.-."},
    {'D', "-.."},
    {'E', "."},
    {'F', "..-."},
    {'G', "--."},
    {'H', "...."},
    {'I', ".."},
    {'J', ".---"},
    {'K', "-.-"},
    {'L', ".-.."},
    {'M', "--"},
    {'N', "-."},
    {'O', "---"},
    {'P', ".--."},
    {'Q', "--.-"},
    {'R', ".-."},
    {'S', "..."},
    {'T', "-"},
    {'U', "..-"},
    {'V', "...-"},
    {'W', ".--"},
    {'X', "-..-"},
    {'Y', "-.--"},
    {'Z', "--.."},
    {'/', "-..-."},
    // Punctuation, and the prosigns: BT is "=", AR "+", KN "(" (their
    // patterns), SK has no sign of its own.
    {'=', "-...-"},
    {'?', "..--.."},
    {'.', ".-.-.-"},
    {',', "--..--"},
    {'+', ".-.-.", "<AR>"},
    {'(', "-.--.", "<KN>"},
    {'*', "...-.-", "<SK>"},
};
inline constexpr int kHexCharacterCount = 16;

// The pattern of `c` (upper case), or an empty one when Morse has none.
constexpr std::string_view morse_pattern(char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (const MorseCharacter& m : kMorseCode) {
    if (m.character == c) return m.pattern;
  }
  return {};
}

// How `c` is written in the log: a prosign as its letters in angle
// brackets, any other character as itself.
constexpr std::string_view written_form(const char& c) {
  for (const MorseCharacter& m : kMorseCode) {
    if (m.character == c && !m.written.empty()) return m.written;
  }
  return {&c, 1};
}

}  // namespace cw::listen
