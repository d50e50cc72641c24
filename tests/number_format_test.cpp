#include "decoder/number_format.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "printf_numbers.hpp"
#include "test_values.hpp"

namespace cw {
namespace {

std::string fixed3(double value) {
  char text[kMaxFixed3Chars];
  return {text, write_fixed3(text, value)};
}

TEST(WriteFixed3, MatchesPrintfForEveryRawFieldValue) {
  // Every value that a field of up to four hex digits, with or without a
  // sign, yields in thousandths.
  for (int raw = -0xFFFF; raw <= 0xFFFF; ++raw) {
    double value = raw * 0.001;
    ASSERT_EQ(fixed3(value), test::printf_fixed3(value)) << "raw " << raw;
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
  for (double value : values)
    EXPECT_EQ(fixed3(value), test::printf_fixed3(value)) << value;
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
    ASSERT_EQ(fixed3(value), test::printf_fixed3(value)) << value;
  }
}

TEST(WriteInteger, MatchesPrintfAtEveryChangeOfLengthAndTheEndsOfTheTypes) {
  for (std::int64_t value : test::integers_at_every_length()) {
    // The text is written in the middle of a buffer, so that a write before
    // its start or past its end shows as changed guard bytes.
    char buffer[3 * kMaxIntegerChars];
    std::memset(buffer, '#', sizeof buffer);
    char* const start = buffer + kMaxIntegerChars;
    char* const end = write_integer(start, value);
    EXPECT_EQ(std::string(start, end), test::printf_integer(value));
    EXPECT_EQ(std::string(buffer, start), std::string(kMaxIntegerChars, '#')) << value;
    EXPECT_LE(end - start, static_cast<std::ptrdiff_t>(kMaxIntegerChars));
  }
}

TEST(WriteInteger, MatchesPrintfForEveryValueUpToTwoMillion) {
  char text[kMaxIntegerChars];
  for (std::int64_t value = -2'000'000; value <= 2'000'000; ++value) {
    ASSERT_EQ(std::string(text, write_integer(text, value)), test::printf_integer(value));
  }
}

}  // namespace
}  // namespace cw
