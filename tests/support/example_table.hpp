#pragma once

// The table that the decoder writes for the example frame of test_frames.hpp,
// written out by hand: the header line and the example's row, each with its
// CR LF, the degree sign in its two Shift_JIS bytes.

#include <string>

namespace cw::test {

inline const std::string kCsvHeader =
    "sattime(dec),sw_TRP,sw_FSK,sw_QPSK,sw_CAM,sw_CDH,sw_3.5V,sw_heat,sw_force,"
    "rs_FMR,rs_CDH,rs_CW,rs_EPS,rs_SG,vv[V],vc[A],"
    "vt1[\x81\x8E],vt2[\x81\x8E],rg1[\x81\x8E],rg2[\x81\x8E]\r\n";

inline const std::string kExampleRow =
    "123456,1,0,1,0,0,1,0,1,1,2,3,4,5,3.700,0.500,2.500,-0.200,0.000,-32.768\r\n";

}  // namespace cw::test
