#include "cw_record.hpp"

#include <algorithm>
#include <array>

namespace cw {

namespace {

// Where each hexadecimal field starts in a frame line, and how wide it is.
struct Field {
  std::size_t position;
  std::size_t width;
};

constexpr Field kSatelliteTime{13, 8};
constexpr Field kSwitchByte{21, 2};
constexpr Field kResetFmr{23, 2};
constexpr Field kResetCdh{25, 2};
constexpr Field kResetCw{27, 2};
constexpr Field kResetEps{29, 2};
constexpr Field kResetSg{31, 2};
constexpr Field kVoltage{33, 4};
constexpr Field kCurrent{37, 4};
constexpr Field kTemperature1{41, 4};
constexpr Field kTemperature2{45, 4};
constexpr Field kRegulator1{49, 4};
constexpr Field kRegulator2{53, 4};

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

// The value of a field. Its token is what follows any white space from the
// field's first position: up to `width` characters, ending early at white
// space or at the end of the line. A leading blank thus lets the token run on
// into the next field, and a field with nothing but white space after it has
// no token and the value 0. The token is read as a hexadecimal number: an
// optional sign, an optional 0x or 0X, then digits up to the first character
// that is not one; a token without digits is 0. White space is not a digit,
// so the digits never run past the token's end. Tokens are at most 8
// characters, so the value always fits.
std::int64_t field_value(std::string_view line, Field field) {
  std::size_t i = std::min(field.position, line.size());
  while (i < line.size() && char_class(line[i]) == kWhiteSpace) ++i;
  const std::size_t token_end = std::min(i + field.width, line.size());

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

// Where the fields of a frame line end.
constexpr std::size_t kFieldsEnd = kRegulator2.position + kRegulator2.width;

// Temperatures are 16-bit two's complement: 8000 to FFFF stand for -32768 to
// -1. Values already negative through a sign in the token stay as they are.
std::int32_t as_signed_16_bit(std::int32_t raw) {
  return raw > 0x7FFF ? raw - 0x10000 : raw;
}

double milli_units(std::int32_t raw) { return static_cast<double>(raw) * kMilli; }

// Builds the record from the value of each field, as `value_of` reads it.
template <typename ValueOf>
CwRecord decode_fields(ValueOf value_of) {
  // Fields of up to four digits fit 32 bits whatever they hold.
  auto small_value = [&](Field field) {
    return static_cast<std::int32_t>(value_of(field));
  };
  CwRecord record;
  record.sattime = value_of(kSatelliteTime);

  // A negative switch byte keeps its sign bits through the shift, so -1 sets
  // all eight switches.
  std::int32_t switches = small_value(kSwitchByte);
  auto bit = [switches](int i) { return (switches >> i) & 1; };
  record.sw_TRP = bit(0);
  record.sw_FSK = bit(1);
  record.sw_QPSK = bit(2);
  record.sw_CAM = bit(3);
  record.sw_CDH = bit(4);
  record.sw_3_5V = bit(5);
  record.sw_heat = bit(6);
  record.sw_force = bit(7);

  record.rs_FMR = small_value(kResetFmr);
  record.rs_CDH = small_value(kResetCdh);
  record.rs_CW = small_value(kResetCw);
  record.rs_EPS = small_value(kResetEps);
  record.rs_SG = small_value(kResetSg);

  record.vv_d = milli_units(small_value(kVoltage));
  record.vc_d = milli_units(small_value(kCurrent));
  record.vt1_d = milli_units(as_signed_16_bit(small_value(kTemperature1)));
  record.vt2_d = milli_units(as_signed_16_bit(small_value(kTemperature2)));
  record.rg1_d = milli_units(as_signed_16_bit(small_value(kRegulator1)));
  record.rg2_d = milli_units(as_signed_16_bit(small_value(kRegulator2)));
  return record;
}

}  // namespace

CwRecord decode_frame_line(std::string_view line) {
  // Most frames hold nothing but hexadecimal digits in their fields. Each
  // token is then exactly its field, and its value is just its digits. The
  // frame is first decoded that way, noting the class of every character;
  // only when one is not a digit is it decoded again by the general rules.
  if (line.size() >= kFieldsEnd) {
    int classes_seen = 0;
    CwRecord record = decode_fields([&](Field field) {
      std::int64_t value = 0;
      for (std::size_t i = field.position; i < field.position + field.width; ++i) {
        const signed char digit = char_class(line[i]);
        classes_seen |= digit;
        value = value * 16 + digit;
      }
      return value;
    });
    if (classes_seen >= 0) return record;
  }
  return decode_fields([line](Field field) { return field_value(line, field); });
}

}  // namespace cw
