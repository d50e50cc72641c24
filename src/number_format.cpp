/*
 * Formats numbers through std::to_chars, which ignores the locale and writes no terminating null.
 */
#include "number_format.hpp"

#include <charconv>

namespace cw {

char* write_integer(char* out, std::int64_t value) {
  return std::to_chars(out, out + kMaxNumberChars, value).ptr;
}

char* write_fixed3(char* out, double value) {
  // The sign survives rounding to zero: -0.0004 gives "-0.000".
  return std::to_chars(out, out + kMaxNumberChars, value, std::chars_format::fixed, 3)
      .ptr;
}

}  // namespace cw
