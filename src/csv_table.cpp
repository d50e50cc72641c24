#include "csv_table.hpp"

#include "degree_sign.hpp"
#include "number_format.hpp"

namespace cw {

namespace {

constexpr std::size_t kIntegerColumns = 14;
constexpr std::size_t kRealColumns = 6;
constexpr std::size_t kMaxRowSize = kIntegerColumns * kMaxIntegerChars +
                                    kRealColumns * kMaxFixed3Chars + kIntegerColumns +
                                    kRealColumns + FixedText::kCapacity;
static_assert(kMaxRowSize <= TextWriter::kBufferSize);

constexpr FixedText kRowEnd = "\n";

}  // namespace

void write_csv_header(TextWriter& csv) {
  csv.text(
      "sattime(dec),sw_TRP,sw_FSK,sw_QPSK,sw_CAM,sw_CDH,sw_3.5V,sw_heat,"
      "sw_force,rs_FMR,rs_CDH,rs_CW,rs_EPS,rs_SG,vv[V],vc[A],"
      "vt1[" CW_DEGREE_CELSIUS "],vt2[" CW_DEGREE_CELSIUS
      "],"
      "rg1[" CW_DEGREE_CELSIUS "],rg2[" CW_DEGREE_CELSIUS "]\n");
}

void write_csv_row(TextWriter& csv, const CwRecord& record) {
  const std::int64_t integers[kIntegerColumns] = {
      record.sattime, record.sw_TRP,  record.sw_FSK,  record.sw_QPSK,  record.sw_CAM,
      record.sw_CDH,  record.sw_3_5V, record.sw_heat, record.sw_force, record.rs_FMR,
      record.rs_CDH,  record.rs_CW,   record.rs_EPS,  record.rs_SG};
  const double reals[kRealColumns] = {record.vv_d,  record.vc_d,  record.vt1_d,
                                      record.vt2_d, record.rg1_d, record.rg2_d};

  char* out = csv.reserve(kMaxRowSize);
  for (std::int64_t value : integers) {
    out = write_integer(out, value);
    *out++ = ',';
  }
  for (double value : reals) {
    out = write_fixed3(out, value);
    *out++ = ',';
  }
  // The last column has no separator after it.
  out = put(out - 1, kRowEnd);
  csv.commit(out);
}

}  // namespace cw
