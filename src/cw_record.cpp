#include "cw_record.hpp"

#include <algorithm>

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

bool is_white_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The token of a field: white space skipped from the field's first position,
// then up to `width` characters that are not white space. A leading blank
// thus lets the token run on into the next field. Empty when nothing but white
// space is left in the line.
std::string_view field_token(std::string_view line, Field field) {
  std::size_t start = std::min(field.position, line.size());
  while (start < line.size() && is_white_space(line[start])) ++start;
  std::size_t end = start;
  while (end < line.size() && end - start < field.width && !is_white_space(line[end])) {
    ++end;
  }
  return line.substr(start, end - start);
}

// The value of a token read as a hexadecimal number: an optional sign, an
// optional 0x or 0X, then digits up to the first character that is not one.
// A token without digits is 0. Tokens are at most 8 characters, so the value
// always fits.
std::int64_t hex_value(std::string_view token) {
  bool negative = false;
  if (!token.empty() && (token[0] == '+' || token[0] == '-')) {
    negative = token[0] == '-';
    token.remove_prefix(1);
  }
  if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X') &&
      hex_digit_value(token[2]) >= 0) {
    token.remove_prefix(2);
  }
  std::int64_t value = 0;
  for (char c : token) {
    int digit = hex_digit_value(c);
    if (digit < 0) break;
    value = value * 16 + digit;
  }
  return negative ? -value : value;
}

std::int64_t field_value(std::string_view line, Field field) {
  return hex_value(field_token(line, field));
}

// Fields of up to four digits fit 32 bits whatever they hold.
std::int32_t small_field_value(std::string_view line, Field field) {
  return static_cast<std::int32_t>(field_value(line, field));
}

// Temperatures are 16-bit two's complement: 8000 to FFFF stand for -32768 to
// -1. Values already negative through a sign in the token stay as they are.
std::int32_t as_signed_16_bit(std::int32_t raw) {
  return raw > 0x7FFF ? raw - 0x10000 : raw;
}

double milli_units(std::int32_t raw) { return static_cast<double>(raw) * kMilli; }

}  // namespace

CwRecord decode_frame_line(std::string_view line) {
  CwRecord record;
  record.sattime = field_value(line, kSatelliteTime);

  // A negative switch byte keeps its sign bits through the shift, so -1 sets
  // all eight switches.
  std::int32_t switches = small_field_value(line, kSwitchByte);
  auto bit = [switches](int i) { return (switches >> i) & 1; };
  record.sw_TRP = bit(0);
  record.sw_FSK = bit(1);
  record.sw_QPSK = bit(2);
  record.sw_CAM = bit(3);
  record.sw_CDH = bit(4);
  record.sw_3_5V = bit(5);
  record.sw_heat = bit(6);
  record.sw_force = bit(7);

  record.rs_FMR = small_field_value(line, kResetFmr);
  record.rs_CDH = small_field_value(line, kResetCdh);
  record.rs_CW = small_field_value(line, kResetCw);
  record.rs_EPS = small_field_value(line, kResetEps);
  record.rs_SG = small_field_value(line, kResetSg);

  record.vv_d = milli_units(small_field_value(line, kVoltage));
  record.vc_d = milli_units(small_field_value(line, kCurrent));
  record.vt1_d = milli_units(as_signed_16_bit(small_field_value(line, kTemperature1)));
  record.vt2_d = milli_units(as_signed_16_bit(small_field_value(line, kTemperature2)));
  record.rg1_d = milli_units(as_signed_16_bit(small_field_value(line, kRegulator1)));
  record.rg2_d = milli_units(as_signed_16_bit(small_field_value(line, kRegulator2)));
  return record;
}

}  // namespace cw
