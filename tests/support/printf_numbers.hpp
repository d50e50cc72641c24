#pragma once

// Numbers written the plain way, with snprintf: what the decoder's own
// formatting is compared with by the tests and the fuzz targets.

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

#include "decoder/number_format.hpp"

namespace cw::test {

// As "%d" writes it.
inline std::string printf_integer(std::int64_t value) {
  char text[kMaxIntegerChars + 1];
  std::snprintf(text, sizeof text, "%" PRId64, value);
  return text;
}

// As "%1.3f" writes it.
inline std::string printf_fixed3(double value) {
  char text[kMaxFixed3Chars + 1];
  std::snprintf(text, sizeof text, "%1.3f", value);
  return text;
}

}  // namespace cw::test
