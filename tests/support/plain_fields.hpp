#pragma once

// The fields of a frame line read the plain way, with strtoll: what the
// decoder's own reading is compared with by the tests and the fuzz targets.

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <string_view>

#include "decoder/field_table.hpp"

namespace cw::test {

// A field's value: skip white space, take up to `width` characters that are
// not white space, and hand them to strtoll in base 16.
inline long long plain_hex_value(std::string_view line, std::size_t position,
                                 std::size_t width) {
  auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  std::size_t i = std::min(position, line.size());
  while (i < line.size() && is_space(line[i])) ++i;
  char token[9] = {};
  for (std::size_t n = 0; n < width && i < line.size() && !is_space(line[i]); ++n) {
    token[n] = line[i++];
  }
  return std::strtoll(token, nullptr, 16);
}

// What a field of the record must hold for the hexadecimal value `hex`
// that its token has, by the kind the table gives it.
inline double plain_field_value(FieldKind kind, int bit, long long hex) {
  switch (kind) {
    case FieldKind::switch_bit:
      return static_cast<double>((hex >> bit) & 1);
    case FieldKind::real:
      return static_cast<double>(hex) * 0.001;
    case FieldKind::temperature:
      return static_cast<double>(hex > 0x7FFF ? hex - 0x10000 : hex) * 0.001;
    case FieldKind::satellite_time:
    case FieldKind::counter:
      break;
  }
  return static_cast<double>(hex);
}

}  // namespace cw::test
