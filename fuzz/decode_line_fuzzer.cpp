// Decodes arbitrary 58-byte strings as frame lines and checks what any record
// must satisfy, whatever the line held: every field of the field table agrees
// with a plain reading of its token by strtoll, lies within what its digits
// allow, and is formatted as snprintf formats it.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "decoder/cw_record.hpp"
#include "decoder/field_table.hpp"
#include "decoder/number_format.hpp"
#include "fuzz_check.hpp"
#include "plain_fields.hpp"
#include "printf_numbers.hpp"

namespace {

using cw::fuzz::check;

// The raw field value that a real of the record was made from.
double raw_value(double real) {
  double raw = std::round(real / 0.001);
  check(raw * 0.001 == real, "real is a raw value times 0.001");
  return raw;
}

void check_real_formatting(double real) {
  const std::string expected = cw::test::printf_fixed3(real);
  char actual[cw::kMaxFixed3Chars];
  char* end = cw::write_fixed3(actual, real);
  check(std::string_view(actual, static_cast<std::size_t>(end - actual)) == expected,
        "real formatted as %1.3f");
}

void check_integer_formatting(long long value) {
  const std::string expected = cw::test::printf_integer(value);
  char actual[cw::kMaxIntegerChars];
  char* end = cw::write_integer(actual, value);
  check(std::string_view(actual, static_cast<std::size_t>(end - actual)) == expected,
        "integer formatted as %d");
}

// Every field against the plain reading of its token, within the range that
// its kind and width allow, and formatted as printf formats it.
void check_fields(std::string_view line, const cw::CwRecord& record) {
  cw::for_each_field([&](const auto& field) {
    const auto value = record.*field.member;
    const long long hex = cw::test::plain_hex_value(line, field.position, field.width);
    check(static_cast<double>(value) ==
              cw::test::plain_field_value(field.kind, field.bit, hex),
          "field as strtoll reads its token");
    // A token of W hex digits, with a sign, stays within 16^W - 1 either way.
    const double largest = std::ldexp(1.0, 4 * static_cast<int>(field.width)) - 1;
    if (cw::is_real(field.kind)) {
      const double raw = raw_value(static_cast<double>(value));
      check(std::fabs(raw) <= largest, "real within its field's digits");
      if (field.kind == cw::FieldKind::temperature) {
        check(raw >= -0x8000 && raw <= 0x7FFF, "temperature within 16-bit signed range");
      }
      check_real_formatting(static_cast<double>(value));
    } else {
      check(std::fabs(static_cast<double>(value)) <= largest,
            "integer within its field's digits");
      if (field.kind == cw::FieldKind::switch_bit)
        check(value == 0 || value == 1, "switch is 0 or 1");
      check_integer_formatting(static_cast<long long>(value));
    }
  });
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
  check_fields(view, record);
  return 0;
}
