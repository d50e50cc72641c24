#pragma once

// What the decoder writes for the example frame of test_frames.hpp, written
// out by hand: the table's header line and the example's row, each with its
// CR LF, and the example's console block as it reaches the console (CR CR
// LF); the degree sign in its two Shift_JIS bytes.

#include <string>

namespace cw::test {

inline const std::string kCsvHeader =
    "sattime(dec),sw_TRP,sw_FSK,sw_QPSK,sw_CAM,sw_CDH,sw_3.5V,sw_heat,sw_force,"
    "rs_FMR,rs_CDH,rs_CW,rs_EPS,rs_SG,vv[V],vc[A],"
    "vt1[\x81\x8E],vt2[\x81\x8E],rg1[\x81\x8E],rg2[\x81\x8E]\r\n";

inline const std::string kExampleRow =
    "123456,1,0,1,0,0,1,0,1,1,2,3,4,5,3.700,0.500,2.500,-0.200,0.000,-32.768\r\n";

// The console block of the example frame, as it reaches the console.
inline std::string example_block(int k) {
  return "\r\r\nk=" + std::to_string(k) +
         "\r\r\n"
         "sattime(dec) = 123456\r\r\n"
         "Switch info (0:OFF,1:ON)\r\r\n"
         "TRP   = 1\r\r\n"
         "FSK   = 0\r\r\n"
         "QPSK  = 1\r\r\n"
         "CAM   = 0\r\r\n"
         "CDH   = 0\r\r\n"
         "3.5V  = 1\r\r\n"
         "heat  = 0\r\r\n"
         "force = 1\r\r\n"
         "Reset info(dec)\r\r\n"
         "FMR = 1\r\r\n"
         "CDH = 2\r\r\n"
         "CW  = 3\r\r\n"
         "EPS = 4\r\r\n"
         "SG  = 5\r\r\n"
         "vv_d  = 3.700 [V]\r\r\n"
         "vc_d  = 0.500 [A]\r\r\n"
         "vt1_d = 2.500 [\x81\x8E]\r\r\n"
         "vt2_d = -0.200 [\x81\x8E]\r\r\n"
         "rg1_d = 0.000 [\x81\x8E]\r\r\n"
         "rg2_d = -32.768 [\x81\x8E]\r\r\n";
}

}  // namespace cw::test
