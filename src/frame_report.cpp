#include "frame_report.hpp"

#include <string_view>

#include "degree_sign.hpp"

namespace cw {

namespace {

// Each labelled line ends like every console message, in CR and LF.
constexpr std::string_view kLineEnd = "\r\n";

void integer_line(TextWriter& out, std::string_view label, std::int64_t value) {
  out.text(label);
  out.integer(value);
  out.text(kLineEnd);
}

void real_line(TextWriter& out, std::string_view label, double value,
               std::string_view unit) {
  out.text(label);
  out.fixed3(value);
  out.text(unit);
}

}  // namespace

void print_frame_block(TextWriter& console, std::int64_t k, const CwRecord& record) {
  integer_line(console, "\r\nk=", k);
  integer_line(console, "sattime(dec) = ", record.sattime);

  console.text("Switch info (0:OFF,1:ON)\r\n");
  integer_line(console, "TRP   = ", record.sw_TRP);
  integer_line(console, "FSK   = ", record.sw_FSK);
  integer_line(console, "QPSK  = ", record.sw_QPSK);
  integer_line(console, "CAM   = ", record.sw_CAM);
  integer_line(console, "CDH   = ", record.sw_CDH);
  integer_line(console, "3.5V  = ", record.sw_3_5V);
  integer_line(console, "heat  = ", record.sw_heat);
  integer_line(console, "force = ", record.sw_force);

  console.text("Reset info(dec)\r\n");
  integer_line(console, "FMR = ", record.rs_FMR);
  integer_line(console, "CDH = ", record.rs_CDH);
  integer_line(console, "CW  = ", record.rs_CW);
  integer_line(console, "EPS = ", record.rs_EPS);
  integer_line(console, "SG  = ", record.rs_SG);

  real_line(console, "vv_d  = ", record.vv_d, " [V]\r\n");
  real_line(console, "vc_d  = ", record.vc_d, " [A]\r\n");
  real_line(console, "vt1_d = ", record.vt1_d, " [" CW_DEGREE_CELSIUS "]\r\n");
  real_line(console, "vt2_d = ", record.vt2_d, " [" CW_DEGREE_CELSIUS "]\r\n");
  real_line(console, "rg1_d = ", record.rg1_d, " [" CW_DEGREE_CELSIUS "]\r\n");
  real_line(console, "rg2_d = ", record.rg2_d, " [" CW_DEGREE_CELSIUS "]\r\n");
}

}  // namespace cw
