// Decodes arbitrary 58-byte strings as frame lines and checks what any record
// must satisfy, whatever the line held.

#include <algorithm>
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Exactly the line's bytes on the heap, so that any read past it is caught.
  std::size_t length = std::min(size, cw::kFrameLineLength);
  auto line = std::make_unique<char[]>(length);
  std::memcpy(line.get(), data, length);
  std::string_view view(line.get(), length);

  cw::CwRecord record = cw::decode_frame_line(view);
  check(record == cw::decode_frame_line(view), "decoding is repeatable");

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
