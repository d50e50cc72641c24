#include "decoder/cw_record.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "decoder/field_table.hpp"
#include "plain_fields.hpp"
#include "test_frames.hpp"

namespace cw {
namespace {

using test::frame_with;
using test::kExampleFrame;

const std::string kExampleLine = std::string(kExampleFrame) + "\n";

TEST(DecodeFrameLine, DecodesTheExampleFrame) {
  CwRecord expected{.sattime = 123456,
                    .sw_TRP = 1,
                    .sw_FSK = 0,
                    .sw_QPSK = 1,
                    .sw_CAM = 0,
                    .sw_CDH = 0,
                    .sw_3_5V = 1,
                    .sw_heat = 0,
                    .sw_force = 1,
                    .rs_FMR = 1,
                    .rs_CDH = 2,
                    .rs_CW = 3,
                    .rs_EPS = 4,
                    .rs_SG = 5,
                    .vv_d = 3700 * 0.001,
                    .vc_d = 500 * 0.001,
                    .vt1_d = 2500 * 0.001,
                    .vt2_d = -200 * 0.001,
                    .rg1_d = 0,
                    .rg2_d = -32768 * 0.001};
  EXPECT_EQ(decode_frame_line(kExampleLine), expected);
}

// Every field of `line` as strtoll reads its token.
void expect_fields_as_strtoll_reads_them(const std::string& line) {
  const CwRecord record = decode_frame_line(line);
  for_each_field([&](const auto& field) {
    const long long hex = test::plain_hex_value(line, field.position, field.width);
    EXPECT_EQ(static_cast<double>(record.*field.member),
              test::plain_field_value(field.kind, field.bit, hex))
        << field.csv_title << " of " << testing::PrintToString(line);
  });
}

// Digits go the fast way, eight at a time; any other byte must be noticed
// and send the frame the general way. Every byte value in every place of
// every field, the others as in the example; and every pair of bytes in the
// first two places, where a byte from 0x80 on would carry into the next in
// the fast way's sums.
TEST(DecodeFrameLine, ReadsEveryByteInEveryFieldAsStrtollDoes) {
  for (const FieldInfo& field : kFieldInfo) {
    for (std::size_t i = field.position; i < field.position + field.width; ++i) {
      for (int byte = 0; byte < 256; ++byte) {
        std::string line = kExampleLine;
        line[i] = static_cast<char>(byte);
        expect_fields_as_strtoll_reads_them(line);
      }
    }
  }
  const std::size_t first = kFieldInfo[0].position;
  for (int byte = 0; byte < 256; ++byte) {
    for (int next = 0; next < 256; ++next) {
      std::string line = kExampleLine;
      line[first] = static_cast<char>(byte);
      line[first + 1] = static_cast<char>(next);
      expect_fields_as_strtoll_reads_them(line);
    }
  }
}

TEST(DecodeFrameLine, ReadsCharactersThatChangeNothingAlike) {
  CwRecord example = decode_frame_line(kExampleLine);
  // Lower-case digits, the leading characters, and the line end.
  EXPECT_EQ(decode_frame_line(frame_with(21, "a5") + "\n"), example);
  EXPECT_EQ(decode_frame_line(frame_with(0, " \t\n\r\x1A\x80\xFF-0x ") + "\n"), example);
  EXPECT_EQ(decode_frame_line(kExampleFrame), example);
  EXPECT_EQ(decode_frame_line(std::string(kExampleFrame) + "Z"), example);
}

// One field of the example frame written differently, and what it decodes to.
struct FieldCase {
  const char* name;
  std::size_t position;
  std::string text;
  std::function<double(const CwRecord&)> field;
  double expected;

  // Names the case in test output.
  friend void PrintTo(const FieldCase& c, std::ostream* out) {
    *out << c.name << " \"" << c.text << '"';
  }
};

double sattime(const CwRecord& r) { return static_cast<double>(r.sattime); }
double rs_FMR(const CwRecord& r) { return r.rs_FMR; }
double vv(const CwRecord& r) { return r.vv_d; }
double vc(const CwRecord& r) { return r.vc_d; }
double vt1(const CwRecord& r) { return r.vt1_d; }
double rg2(const CwRecord& r) { return r.rg2_d; }

class DecodeField : public testing::TestWithParam<FieldCase> {};

TEST_P(DecodeField, DecodesTheFieldAsWritten) {
  const FieldCase& c = GetParam();
  CwRecord record = decode_frame_line(frame_with(c.position, c.text) + "\n");
  EXPECT_DOUBLE_EQ(c.field(record), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, DecodeField,
    testing::Values(
        // Satellite time keeps the counter's full unsigned range and a sign.
        FieldCase{"SattimeLargestSigned", 13, "7FFFFFFF", sattime, 2147483647.0},
        FieldCase{"SattimeTopBitSet", 13, "80000000", sattime, 2147483648.0},
        FieldCase{"SattimeAllOnes", 13, "FFFFFFFF", sattime, 4294967295.0},
        FieldCase{"SattimeNegative", 13, "-0000001", sattime, -1},
        FieldCase{"SattimePrefixed", 13, "0x00FFFF", sattime, 65535},
        // Temperatures are 16-bit two's complement; vv and vc are not.
        FieldCase{"TemperatureMinusOne", 41, "FFFF", vt1, -0.001},
        FieldCase{"TemperatureLargest", 41, "7FFF", vt1, 32.767},
        FieldCase{"TemperatureSmallest", 53, "8000", rg2, -32.768},
        FieldCase{"VoltageUnsigned", 33, "FFFF", vv, 65.535},
        FieldCase{"CurrentUnsigned", 37, "8000", vc, 32.768},
        // Signs and prefixes are read; a minus still counts for vv.
        FieldCase{"TemperatureMinusSign", 41, "-001", vt1, -0.001},
        FieldCase{"VoltageMinusSign", 33, "-001", vv, -0.001},
        FieldCase{"VoltagePlusSign", 33, "+012", vv, 0.018},
        FieldCase{"VoltagePrefix", 33, "0x12", vv, 0.018},
        FieldCase{"VoltageUpperPrefix", 33, "0X12", vv, 0.018},
        FieldCase{"ResetPrefixWithoutDigits", 23, "0x", rs_FMR, 0},
        FieldCase{"VoltagePrefixBeforeNonDigit", 33, "0xG1", vv, 0},
        FieldCase{"VoltageSignOnly", 33, "-   ", vv, 0},
        // The first character that is not a hex digit ends the number.
        FieldCase{"VoltageNonHexEnds", 33, "12G4", vv, 0.018},
        FieldCase{"VoltageTabEnds", 33, "12\t4", vv, 0.018},
        // Bytes 0x80 to 0xFF are not white space: they end the number at once.
        FieldCase{"VoltageHighByte", 33,
                  "\xA0"
                  "123",
                  vv, 0},
        FieldCase{"VoltageHighByteLast", 33, "123\x85", vv, 0.291},
        // Leading white space lets the token run on into the next field.
        FieldCase{"VoltageRunsOn", 33, "  12", vv, 0x1201 * 0.001},
        FieldCase{"CurrentAfterRunOn", 33, "  12", vc, 0x01F4 * 0.001},
        FieldCase{"ResetRunsOn", 23, " 1", rs_FMR, 0x10},
        // Nothing but white space to the end of the line decodes to 0.
        FieldCase{"LastFieldBlank", 53, "    ", rg2, 0},
        FieldCase{"LastFieldControlChars", 53, " \t\v\f", rg2, 0}),
    [](const testing::TestParamInfo<FieldCase>& info) { return info.param.name; });

TEST(DecodeFrameLine, SwitchByteGivesOneBitPerSwitch) {
  struct Case {
    const char* byte;
    int expected[8];  // TRP, FSK, QPSK, CAM, CDH, 3.5V, heat, force
  };
  // A byte with one bit set for each switch, so that every switch is read
  // from its own bit, then whole bytes.
  const Case cases[] = {
      {"01", {1, 0, 0, 0, 0, 0, 0, 0}}, {"02", {0, 1, 0, 0, 0, 0, 0, 0}},
      {"04", {0, 0, 1, 0, 0, 0, 0, 0}}, {"08", {0, 0, 0, 1, 0, 0, 0, 0}},
      {"10", {0, 0, 0, 0, 1, 0, 0, 0}}, {"20", {0, 0, 0, 0, 0, 1, 0, 0}},
      {"40", {0, 0, 0, 0, 0, 0, 1, 0}}, {"80", {0, 0, 0, 0, 0, 0, 0, 1}},
      {"5a", {0, 1, 0, 1, 1, 0, 1, 0}}, {"00", {0, 0, 0, 0, 0, 0, 0, 0}},
      {"-1", {1, 1, 1, 1, 1, 1, 1, 1}}, {"-2", {0, 1, 1, 1, 1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    CwRecord r = decode_frame_line(frame_with(21, c.byte) + "\n");
    int actual[8] = {r.sw_TRP, r.sw_FSK,  r.sw_QPSK, r.sw_CAM,
                     r.sw_CDH, r.sw_3_5V, r.sw_heat, r.sw_force};
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(actual[i], c.expected[i]) << "switch byte " << c.byte << ", bit " << i;
    }
  }
}

TEST(DecodeFrameLine, NeverReadsPastTheLineAndNeverReusesATokenFromBefore) {
  // A blank last field after a field that did yield a token.
  CwRecord after_token = decode_frame_line(frame_with(49, "0001    ") + "\n");
  EXPECT_DOUBLE_EQ(after_token.rg1_d, 0.001);
  EXPECT_EQ(after_token.rg2_d, 0);
  // Lines cut short decode what is there, and 0 for the rest.
  CwRecord short_line = decode_frame_line(kExampleFrame.substr(0, 35));
  EXPECT_EQ(short_line.rs_SG, 5);
  EXPECT_DOUBLE_EQ(short_line.vv_d, 0x0E * 0.001);
  EXPECT_EQ(short_line.vc_d, 0);
  EXPECT_EQ(decode_frame_line(""), CwRecord{});
}

TEST(HasNormalMode, AcceptsOnlyModeCodeZeroTwo) {
  EXPECT_TRUE(has_normal_mode(kExampleFrame));
  EXPECT_FALSE(has_normal_mode(frame_with(11, "03")));
  EXPECT_FALSE(has_normal_mode(frame_with(11, " 2")));
  EXPECT_FALSE(has_normal_mode(frame_with(10, "02X")));
}

}  // namespace
}  // namespace cw
