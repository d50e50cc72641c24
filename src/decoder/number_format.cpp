#include "decoder/number_format.hpp"

#include <bit>
#include <charconv>
#include <cstring>

namespace cw {

namespace {

// "00" to "99", for writing two digits at a time.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes `value`, below 100, as two digits.
void put_two_digits(char* out, std::uint64_t value) {
  std::memcpy(out, kDigitPairs + 2 * value, 2);
}

int decimal_digits(std::uint64_t value) {
  int digits = 1;
  for (; value >= 10000; value /= 10000) digits += 4;
  return digits + (value >= 10) + (value >= 100) + (value >= 1000);
}

char* write_unsigned(char* out, std::uint64_t value) {
  // Most values in a frame are switches, small counters and the whole parts
  // of the analogue values.
  if (value < 10) {
    *out = static_cast<char>('0' + value);
    return out + 1;
  }
  if (value < 100) {
    put_two_digits(out, value);
    return out + 2;
  }
  // From the last digits to the first, two at a time.
  char* const end = out + decimal_digits(value);
  char* next = end;
  for (; value >= 100; value /= 100) {
    next -= 2;
    put_two_digits(next, value % 100);
  }
  if (value >= 10) {
    put_two_digits(next - 2, value);
  } else {
    next[-1] = static_cast<char>('0' + value);
  }
  return end;
}

// Writes `thousandths` / 1000 with exactly three decimals. From one value to
// the next, the sign and the number of digits before the point change at
// random, so for the usual values, below 100, neither takes a branch.
char* write_thousandths(char* out, bool negative, std::uint64_t thousandths) {
  *out = '-';
  out += negative;
  const std::uint64_t whole = thousandths / 1000;
  if (whole < 100) {
    // One digit is the second character of its pair; the byte copied after
    // it is overwritten by the point.
    const bool one_digit = whole < 10;
    std::memcpy(out, kDigitPairs + 2 * whole + one_digit, 2);
    out += 2 - one_digit;
  } else {
    out = write_unsigned(out, whole);
  }
  const auto fraction = static_cast<unsigned>(thousandths % 1000);
  out[0] = '.';
  out[1] = static_cast<char>('0' + fraction / 100);
  put_two_digits(out + 2, fraction % 100);
  return out + 4;
}

}  // namespace

char* write_integer(char* out, std::int64_t value) {
  if (value < 0) {
    *out++ = '-';
    // Negating in unsigned arithmetic keeps the most negative value exact.
    return write_unsigned(out, 0 - static_cast<std::uint64_t>(value));
  }
  return write_unsigned(out, static_cast<std::uint64_t>(value));
}

char* write_fixed3(char* out, double value) {
  // Exact fast path for the usual magnitudes. A finite, normal double is
  // m * 2^-shift with a 53-bit m. value * 1000 is then m * 1000 (below 2^63)
  // shifted right by `shift`; rounding that to an integer, ties to even as
  // printf does, gives the thousandths. Zeros of either sign are written
  // directly; subnormal, very small (below 2^-11, where the shift would pass
  // 63), very large (from 2^52, where it would be below 1) and non-finite
  // values go to the general conversion.
  constexpr int kMantissaBits = 52;
  constexpr int kExponentBias = 1023 + kMantissaBits;
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const bool negative = (bits >> 63) != 0;
  const int exponent = static_cast<int>((bits >> kMantissaBits) & 0x7FF);
  const int shift = kExponentBias - exponent;
  if (exponent != 0 && shift >= 1 && shift <= 63) {
    const std::uint64_t mantissa =
        (bits & ((1ULL << kMantissaBits) - 1)) | (1ULL << kMantissaBits);
    const std::uint64_t scaled = mantissa * 1000;
    std::uint64_t thousandths = scaled >> shift;
    const std::uint64_t rest = scaled & ((1ULL << shift) - 1);
    const std::uint64_t half = 1ULL << (shift - 1);
    // Without a branch: the outcome is as good as random.
    thousandths += (rest > half) | ((rest == half) & (thousandths & 1));
    return write_thousandths(out, negative, thousandths);
  }
  if ((bits << 1) == 0) return write_thousandths(out, negative, 0);
  return std::to_chars(out, out + kMaxFixed3Chars, value, std::chars_format::fixed, 3)
      .ptr;
}

}  // namespace cw
