#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "receiver_log/frame_line.hpp"

namespace cw {

// One normal-mode CW beacon frame, decoded. The fields stand in the order of
// the CSV columns. Switches are 1 for ON and 0 for OFF; the reals are in
// volts, amperes and degrees Celsius.
struct CwRecord {
  std::int64_t sattime = 0;
  std::int32_t sw_TRP = 0;
  std::int32_t sw_FSK = 0;
  std::int32_t sw_QPSK = 0;
  std::int32_t sw_CAM = 0;
  std::int32_t sw_CDH = 0;
  std::int32_t sw_3_5V = 0;
  std::int32_t sw_heat = 0;
  std::int32_t sw_force = 0;
  std::int32_t rs_FMR = 0;
  std::int32_t rs_CDH = 0;
  std::int32_t rs_CW = 0;
  std::int32_t rs_EPS = 0;
  std::int32_t rs_SG = 0;
  double vv_d = 0;
  double vc_d = 0;
  double vt1_d = 0;
  double vt2_d = 0;
  double rg1_d = 0;
  double rg2_d = 0;

  friend bool operator==(const CwRecord&, const CwRecord&) = default;
};

// Decodes the hexadecimal fields of a frame line. Decoding never fails: every
// field yields a value, whatever characters it holds. Characters past the end
// of `line` are never read.
CwRecord decode_frame_line(std::string_view line);

}  // namespace cw
