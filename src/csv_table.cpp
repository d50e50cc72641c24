#include "csv_table.hpp"

#include "degree_sign.hpp"

namespace cw {

void write_csv_header(TextWriter& csv) {
  csv.text(
      "sattime(dec),sw_TRP,sw_FSK,sw_QPSK,sw_CAM,sw_CDH,sw_3.5V,sw_heat,"
      "sw_force,rs_FMR,rs_CDH,rs_CW,rs_EPS,rs_SG,vv[V],vc[A],"
      "vt1[" CW_DEGREE_CELSIUS "],vt2[" CW_DEGREE_CELSIUS
      "],"
      "rg1[" CW_DEGREE_CELSIUS "],rg2[" CW_DEGREE_CELSIUS "]\n");
}

void write_csv_row(TextWriter& csv, const CwRecord& record) {
  const std::int64_t integers[] = {
      record.sattime, record.sw_TRP,  record.sw_FSK,  record.sw_QPSK,  record.sw_CAM,
      record.sw_CDH,  record.sw_3_5V, record.sw_heat, record.sw_force, record.rs_FMR,
      record.rs_CDH,  record.rs_CW,   record.rs_EPS,  record.rs_SG};
  const double reals[] = {record.vv_d,  record.vc_d,  record.vt1_d,
                          record.vt2_d, record.rg1_d, record.rg2_d};

  for (std::int64_t value : integers) {
    csv.integer(value);
    csv.text(",");
  }
  const char* separator = "";
  for (double value : reals) {
    csv.text(separator);
    csv.fixed3(value);
    separator = ",";
  }
  csv.text("\n");
}

}  // namespace cw
