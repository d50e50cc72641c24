#pragma once

#include <cstddef>
#include <cstdint>

namespace cw {

// The most characters that write_integer and write_fixed3 write. A double
// in fixed-point notation has up to 309 digits before the point.
inline constexpr std::size_t kMaxIntegerChars = 20;
inline constexpr std::size_t kMaxFixed3Chars = 320;

// Writes `value` in signed decimal with no leading blanks or zeros, as "%d"
// does, starting at `out`; returns the end of what was written.
char* write_integer(char* out, std::int64_t value);

// Writes `value` in fixed-point with exactly three decimals, as "%1.3f" does
// (correctly rounded, a minus sign when negative), starting at `out`; returns
// the end of what was written.
char* write_fixed3(char* out, double value);

}  // namespace cw
