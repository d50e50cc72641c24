// Decodes arbitrary 58-byte strings as frame lines and checks what any record
// must satisfy, whatever the line held, and that every field agrees with a
// plain reading of its token by strtoll.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "cw_record.hpp"
#include "number_format.hpp"

namespace {

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
  }
}

// The raw field value that a real of the record was made from.
double raw_value(double real) {
  double raw = std::round(real / 0.001);
  check(raw * 0.001 == real, "real is a raw value times 0.001");
  return raw;
}

void check_formatting(double real) {
  char expected[cw::kMaxFixed3Chars + 1];
  std::snprintf(expected, sizeof expected, "%1.3f", real);
  char actual[cw::kMaxFixed3Chars];
  char* end = cw::write_fixed3(actual, real);
  check(std::string_view(actual, static_cast<std::size_t>(end - actual)) == expected,
        "real formatted as %1.3f");
}

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// A field's value read the plain way: skip white space, take up to `width`
// characters that are not white space, and hand them to strtoll in base 16.
long long reference_value(std::string_view line, std::size_t position,
                          std::size_t width) {
  std::size_t i = std::min(position, line.size());
  while (i < line.size() && is_space(line[i])) ++i;
  char token[9] = {};
  for (std::size_t n = 0; n < width && i < line.size() && !is_space(line[i]); ++n) {
    token[n] = line[i++];
  }
  return std::strtoll(token, nullptr, 16);
}

void check_against_reference(std::string_view line, const cw::CwRecord& record) {
  auto value = [line](std::size_t position, std::size_t width) {
    return reference_value(line, position, width);
  };
  auto temperature = [&](std::size_t position) {
    long long raw = value(position, 4);
    return static_cast<double>(raw > 0x7FFF ? raw - 0x10000 : raw) * 0.001;
  };
  check(record.sattime == value(13, 8), "sattime as strtoll reads it");
  const long long switches = value(21, 2);
  const std::int32_t bits[] = {record.sw_TRP,  record.sw_FSK,  record.sw_QPSK,
                               record.sw_CAM,  record.sw_CDH,  record.sw_3_5V,
                               record.sw_heat, record.sw_force};
  for (int i = 0; i < 8; ++i) check(bits[i] == ((switches >> i) & 1), "switch bit");
  const std::int32_t resets[] = {record.rs_FMR, record.rs_CDH, record.rs_CW,
                                 record.rs_EPS, record.rs_SG};
  for (std::size_t i = 0; i < 5; ++i) {
    check(resets[i] == value(23 + 2 * i, 2), "reset counter as strtoll reads it");
  }
  check(record.vv_d == static_cast<double>(value(33, 4)) * 0.001,
        "vv as strtoll reads it");
  check(record.vc_d == static_cast<double>(value(37, 4)) * 0.001,
        "vc as strtoll reads it");
  check(record.vt1_d == temperature(41), "vt1 as strtoll reads it");
  check(record.vt2_d == temperature(45), "vt2 as strtoll reads it");
  check(record.rg1_d == temperature(49), "rg1 as strtoll reads it");
  check(record.rg2_d == temperature(53), "rg2 as strtoll reads it");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Exactly the line's bytes on the heap, so that any read past it is caught.
  std::size_t length = std::min(size, cw::kFrameLineLength);
  auto line = std::make_unique<char[]>(length);
  std::memcpy(line.get(), data, length);
  std::string_view view(line.get(), length);

  cw::CwRecord record = cw::decode_frame_line(view);
  check(record == cw::decode_frame_line(view), "decoding is repeatable");
  check_against_reference(view, record);

  check(std::llabs(record.sattime) <= 0xFFFFFFFFLL, "sattime within eight hex digits");
  for (std::int32_t sw :
       {record.sw_TRP, record.sw_FSK, record.sw_QPSK, record.sw_CAM, record.sw_CDH,
        record.sw_3_5V, record.sw_heat, record.sw_force}) {
    check(sw == 0 || sw == 1, "switch is 0 or 1");
  }
  for (std::int32_t reset :
       {record.rs_FMR, record.rs_CDH, record.rs_CW, record.rs_EPS, record.rs_SG}) {
    check(std::abs(reset) <= 0xFF, "reset counter within two hex digits");
  }
  for (double real : {record.vv_d, record.vc_d}) {
    check(std::fabs(raw_value(real)) <= 0xFFFF, "vv and vc within four hex digits");
    check_formatting(real);
  }
  for (double real : {record.vt1_d, record.vt2_d, record.rg1_d, record.rg2_d}) {
    double raw = raw_value(real);
    check(raw >= -0x8000 && raw <= 0x7FFF, "temperature within 16-bit signed range");
    check_formatting(real);
  }
  return 0;
}
