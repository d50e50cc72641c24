#include "decoder/cw_record.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "decoder/field_table.hpp"

namespace cw {

namespace {

// The analogue values are sent in thousandths of their unit.
constexpr double kMilli = 0.001;

// What each byte is to a field: white space (space, and tab to CR; bytes
// from 0x80 on are not), a hexadecimal digit with its value, or neither.
constexpr signed char kWhiteSpace = -2;
constexpr signed char kOther = -1;

constexpr auto kCharClass = [] {
  std::array<signed char, 256> classes{};
  classes.fill(kOther);
  for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) classes[c] = kWhiteSpace;
  for (int d = 0; d < 10; ++d) classes['0' + d] = static_cast<signed char>(d);
  for (int d = 0; d < 6; ++d) {
    classes['a' + d] = classes['A' + d] = static_cast<signed char>(10 + d);
  }
  return classes;
}();

signed char char_class(char c) { return kCharClass[static_cast<unsigned char>(c)]; }

// The value of the hexadecimal field at `position`. Its token is what
// follows any white space from there: up to `width` characters, ending early
// at white space or at the end of the line. A leading blank thus lets the
// token run on into the next field, and a field with nothing but white space
// after it has no token and the value 0. The token is read as a hexadecimal
// number: an optional sign, an optional 0x or 0X, then digits up to the first
// character that is not one; a token without digits is 0. White space is not
// a digit, so the digits never run past the token's end. Tokens are at most 8
// characters, so the value always fits.
std::int64_t token_value(std::string_view line, std::size_t position, std::size_t width) {
  std::size_t i = std::min(position, line.size());
  while (i < line.size() && char_class(line[i]) == kWhiteSpace) ++i;
  const std::size_t token_end = std::min(i + width, line.size());

  bool negative = false;
  if (i < token_end && (line[i] == '+' || line[i] == '-')) {
    negative = line[i] == '-';
    ++i;
  }
  if (i + 2 < token_end && line[i] == '0' && (line[i + 1] == 'x' || line[i + 1] == 'X') &&
      char_class(line[i + 2]) >= 0) {
    i += 2;
  }
  std::int64_t value = 0;
  for (; i < token_end && char_class(line[i]) >= 0; ++i) {
    value = value * 16 + char_class(line[i]);
  }
  return negative ? -value : value;
}

// Where the last hexadecimal field of a frame line ends.
constexpr std::size_t kFieldsEnd = [] {
  std::size_t end = 0;
  for (const FieldInfo& field : kFieldInfo)
    end = std::max(end, field.position + field.width);
  return end;
}();

// Eight characters at a time in a 64-bit word, the first in its lowest
// byte: a field of hexadecimal digits is checked and read with a few
// operations on the whole word instead of a loop over its characters.
static_assert(std::endian::native == std::endian::little);
constexpr std::uint64_t kEachByte = 0x0101010101010101;
constexpr std::uint64_t kHighBits = 0x80 * kEachByte;

// The high bit of each byte set where that byte lies in [low, high], for
// 0 < low <= high < 0x80. A byte below 0x80 never carries into the next in
// these sums. A byte from 0x80 on is never taken to be in range (its first
// sum passes 0xFF, or else its second keeps the high bit too); what it
// carries into the next byte may change the verdict on that one, which no
// longer matters.
constexpr std::uint64_t bytes_in_range(std::uint64_t chars, std::uint8_t low,
                                       std::uint8_t high) {
  return (chars + (0x80 - low) * kEachByte) & ~(chars + (0x7F - high) * kEachByte) &
         kHighBits;
}

struct HexDigits {
  std::uint32_t value;
  bool all_digits;  // if not, the value means nothing
};

// The value of the `width` characters (1 to 8) that end at `end`, if all are
// hexadecimal digits. The eight characters that end there are read at once,
// and those before the field replaced by '0's, leading zeros of its number;
// the caller makes sure that eight characters lie before `end`.
HexDigits hex_digits(const char* end, std::size_t width) {
  std::uint64_t word;
  std::memcpy(&word, end - 8, 8);
  const std::uint64_t before = width == 8 ? 0 : ~0ULL >> (8 * width);
  word = (word & ~before) | ('0' * kEachByte & before);
  // Setting bit 5 turns A to F into a to f and leaves the digits as they are.
  const bool all_digits =
      (bytes_in_range(word, '0', '9') |
       bytes_in_range(word | 0x20 * kEachByte, 'a', 'f')) == kHighBits;
  // A digit's value is its low four bits, plus 9 for a letter (bit 6 set).
  const std::uint64_t nibbles = (word & 0x0F * kEachByte) + ((word >> 6) & kEachByte) * 9;
  // Pairs of digits into bytes, pairs of bytes into 16 bits, then the halves.
  const std::uint64_t bytes = ((nibbles << 4) | (nibbles >> 8)) & 0x00FF00FF00FF00FF;
  const std::uint64_t halves = ((bytes << 8) | (bytes >> 16)) & 0x0000FFFF0000FFFF;
  return {static_cast<std::uint32_t>((halves << 16) | (halves >> 32)), all_digits};
}

// Where the first hexadecimal field of a frame line begins, and how short the
// shortest is: eight characters before the end of every field are in the line.
constexpr std::size_t kFieldsStart = [] {
  std::size_t start = kFrameLineLength;
  for (const FieldInfo& field : kFieldInfo) start = std::min(start, field.position);
  return start;
}();
constexpr std::size_t kShortestField = [] {
  std::size_t shortest = 8;
  for (const FieldInfo& field : kFieldInfo) shortest = std::min(shortest, field.width);
  return shortest;
}();

// Temperatures are 16-bit two's complement: 8000 to FFFF stand for -32768 to
// -1. Values already negative through a sign in the token stay as they are.
std::int64_t as_signed_16_bit(std::int64_t raw) {
  return raw > 0x7FFF ? raw - 0x10000 : raw;
}

// A field's value as its kind makes it from the hexadecimal value. Values of
// up to four digits fit the 32-bit members whatever the field holds. A
// negative switch byte keeps its sign bits through the shift, so -1 sets all
// eight switches.
template <typename Value>
Value field_value(const Field<Value>& field, std::int64_t hex) {
  switch (field.kind) {
    case FieldKind::switch_bit:
      return static_cast<Value>((hex >> field.bit) & 1);
    case FieldKind::real:
      return static_cast<Value>(static_cast<double>(hex) * kMilli);
    case FieldKind::temperature:
      return static_cast<Value>(static_cast<double>(as_signed_16_bit(hex)) * kMilli);
    case FieldKind::satellite_time:
    case FieldKind::counter:
      break;
  }
  return static_cast<Value>(hex);
}

// Builds the record from the hexadecimal value of each field, as
// `hex_value(position, width)` reads it. Rows that share a field, like the
// switches, follow one another in the table, and the field is read once.
template <typename HexValue>
CwRecord decode_fields(HexValue hex_value) {
  CwRecord record;
  std::size_t read_position = kFrameLineLength;
  std::int64_t hex = 0;
  for_each_field([&](const auto& field) {
    if (field.position != read_position) {
      read_position = field.position;
      hex = hex_value(field.position, field.width);
    }
    record.*field.member = field_value(field, hex);
  });
  return record;
}

}  // namespace

CwRecord decode_frame_line(std::string_view line) {
  // Most frames hold nothing but hexadecimal digits in their fields. Each
  // token is then exactly its field, and its value is just its digits, read
  // eight characters at a time (hex_digits). Only when some field holds
  // another character is the frame decoded again by the general rules.
  if (line.size() >= kFieldsEnd) {
    static_assert(kFieldsStart >= 8 - kShortestField);
    bool all_digits = true;
    CwRecord record = decode_fields([&](std::size_t position, std::size_t width) {
      const HexDigits digits = hex_digits(line.data() + position + width, width);
      all_digits &= digits.all_digits;
      return static_cast<std::int64_t>(digits.value);
    });
    if (all_digits) return record;
  }
  return decode_fields([line](std::size_t position, std::size_t width) {
    return token_value(line, position, width);
  });
}

}  // namespace cw
