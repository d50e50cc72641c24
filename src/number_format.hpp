#pragma once

#include <cstddef>
#include <cstdint>

namespace cw {

// Room that any number written below needs. A double in fixed-point notation
// with three decimals is the longest: up to 309 digits before the point.
inline constexpr std::size_t kMaxNumberChars = 320;

// Writes `value` in signed decimal with no leading blanks or zeros, as "%d"
// does, starting at `out`; returns the end of what was written.
char* write_integer(char* out, std::int64_t value);

// Writes `value` in fixed-point with exactly three decimals, as "%1.3f" does
// (correctly rounded, a minus sign when negative), starting at `out`; returns
// the end of what was written.
char* write_fixed3(char* out, double value);

}  // namespace cw
