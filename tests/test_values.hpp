#pragma once

#include <cstdint>
#include <limits>
#include <vector>

// Numbers shared by the formatting tests.
namespace cw::test {

// Every value where the number of digits changes (9 and 10, 99 and 100, ...,
// each one more and with its minus sign too), and the ends of the 32- and
// 64-bit types.
inline std::vector<std::int64_t> integers_at_every_length() {
  std::vector<std::int64_t> values = {0, std::numeric_limits<std::int32_t>::min(),
                                      std::numeric_limits<std::int32_t>::max(),
                                      std::numeric_limits<std::int64_t>::min(),
                                      std::numeric_limits<std::int64_t>::max()};
  // 10^0 to 10^18, the largest power of ten that 64 bits hold.
  for (int exponent = 0; exponent <= 18; ++exponent) {
    std::int64_t power = 1;
    for (int i = 0; i < exponent; ++i) power *= 10;
    for (std::int64_t value : {power - 1, power, power + 1}) {
      values.push_back(value);
      values.push_back(-value);
    }
  }
  return values;
}

}  // namespace cw::test
