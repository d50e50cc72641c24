#include "decoder/record_texts.hpp"

#include <concepts>

namespace cw {

namespace {

// Writes a value in the number form of its type: reals with three decimals,
// integers whole. The table's rows pair reals with doubles.
char* write_value(char* out, double value) { return write_fixed3(out, value); }

template <std::integral Integer>
char* write_value(char* out, Integer value) {
  return write_integer(out, value);
}

}  // namespace

RecordTexts::RecordTexts(const CwRecord& record) {
  char* const begin = bytes_.data();
  char* out = begin;
  std::size_t i = 0;
  starts_[0] = 0;
  for_each_field([&](const auto& field) {
    out = write_value(out, record.*field.member);
    *out++ = ',';
    starts_[++i] = static_cast<std::uint16_t>(out - begin);
  });
}

}  // namespace cw
