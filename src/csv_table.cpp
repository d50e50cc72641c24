/*
 * Writes the table through a TextWriter: the header as one literal, and each row as the record's
 * joined text, copied straight into reserved buffer space.
 */
#include "csv_table.hpp"

#include <cstring>

#include "degree_sign.hpp"

namespace cw {

namespace {

constexpr FixedText kRowEnd = "\n";
constexpr std::size_t kMaxRowSize = RecordTexts::kMaxJoinedSize + FixedText::kCapacity;
// A row is reserved in one piece, so the longest possible one has to fit the buffer.
static_assert(kMaxRowSize <= TextWriter::kBufferSize);

}  // namespace

void write_csv_header(TextWriter& csv) {
  // One group of columns per line.
  // clang-format off
  csv.text(
      "sattime(dec),"
      "sw_TRP,sw_FSK,sw_QPSK,sw_CAM,sw_CDH,sw_3.5V,sw_heat,sw_force,"
      "rs_FMR,rs_CDH,rs_CW,rs_EPS,rs_SG,"
      "vv[V],vc[A],"
      "vt1[" CW_DEGREE_CELSIUS "],vt2[" CW_DEGREE_CELSIUS "],"
      "rg1[" CW_DEGREE_CELSIUS "],rg2[" CW_DEGREE_CELSIUS "]\n");
  // clang-format on
}

void write_csv_row(TextWriter& csv, const RecordTexts& texts) {
  std::string_view row = texts.joined();
  // Reserves for the longest row; commit() then gets the end that put() returns.
  char* out = csv.reserve(kMaxRowSize);
  std::memcpy(out, row.data(), row.size());
  csv.commit(put(out + row.size(), kRowEnd));
}

}  // namespace cw
