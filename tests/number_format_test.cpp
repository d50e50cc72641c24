#include "number_format.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

namespace cw {
namespace {

std::string fixed3(double value) {
  char text[kMaxFixed3Chars];
  return {text, write_fixed3(text, value)};
}

std::string printf_fixed3(double value) {
  char text[kMaxFixed3Chars];
  std::snprintf(text, sizeof text, "%1.3f", value);
  return text;
}

TEST(WriteFixed3, MatchesPrintfForEveryRawFieldValue) {
  // Every value that a field of up to four hex digits, with or without a
  // sign, yields in thousandths.
  for (int raw = -0xFFFF; raw <= 0xFFFF; ++raw) {
    double value = raw * 0.001;
    ASSERT_EQ(fixed3(value), printf_fixed3(value)) << "raw " << raw;
  }
}

TEST(WriteFixed3, MatchesPrintfForOtherDoubles) {
  const double values[] = {0.0,
                           -0.0,
                           0.0005,
                           0.0015,
                           2.0005,
                           -0.0004,
                           -0.0005,
                           1e-300,
                           123456789.98765,
                           4.35e15,
                           -1e300,
                           std::numeric_limits<double>::max(),
                           -std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::denorm_min()};
  for (double value : values) EXPECT_EQ(fixed3(value), printf_fixed3(value)) << value;
}

TEST(WriteFixed3, MatchesPrintfForRandomDoublesOfEveryMagnitude) {
  std::mt19937_64 random(42);
  for (int i = 0; i < 200000; ++i) {
    // Random bit patterns cover every exponent; halves of thousandths give
    // values right at the rounding boundaries.
    double value = std::bit_cast<double>(random());
    if (i % 2 == 0)
      value =
          static_cast<double>(static_cast<std::int64_t>(random() % 2000001) - 1000000) *
          0.0005;
    if (std::isnan(value)) continue;
    ASSERT_EQ(fixed3(value), printf_fixed3(value)) << value;
  }
}

TEST(WriteInteger, MatchesPrintf) {
  const std::int64_t values[] = {0,
                                 1,
                                 -1,
                                 123456,
                                 4294967295,
                                 std::numeric_limits<std::int64_t>::min(),
                                 std::numeric_limits<std::int64_t>::max()};
  for (std::int64_t value : values) {
    char expected[32];
    std::snprintf(expected, sizeof expected, "%" PRId64, value);
    char text[kMaxFixed3Chars];
    EXPECT_EQ(std::string(text, write_integer(text, value)), expected);
  }
}

}  // namespace
}  // namespace cw
