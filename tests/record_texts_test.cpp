/*
 * Checks that the number texts built from one record come out whole in both the console block and
 * the CSV row, up to the ends of the integer and double ranges. Each test fills a CwRecord, builds
 * a RecordTexts from it and hands that same object to print_frame_block and write_csv_row. Both
 * writers are flushed before the collected output is compared with text made by the printf
 * helpers.
 */
#include "decoder/record_texts.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "decoder/csv_table.hpp"
#include "decoder/frame_report.hpp"
#include "memory_streams.hpp"
#include "printf_numbers.hpp"
#include "test_values.hpp"

namespace cw {
namespace {

// Decoding never gives such values, but a record may hold any: the texts and
// both outputs must still take them whole, however long they are.
TEST(RecordTexts, HoldsValuesOfEveryLength) {
  CwRecord record;
  record.sattime = std::numeric_limits<std::int64_t>::min();
  record.rs_SG = std::numeric_limits<std::int32_t>::max();
  record.vv_d = std::numeric_limits<double>::max();
  record.vc_d = -std::numeric_limits<double>::max();
  // Too small for three decimals, so it prints as 0.000, while the negative zero below keeps its
  // sign as -0.000.
  record.vt1_d = 1e-300;
  record.vt2_d = -0.0;
  // Above 2^53 a double can't hold this odd number and stores 12345678901234568; the expected text
  // is made from the same double, so both sides show that value.
  record.rg1_d = 12345678901234567.0;
  record.rg2_d = -2.0005;

  RecordTexts texts(record);
  const std::string reals[] = {
      test::printf_fixed3(record.vv_d),  test::printf_fixed3(record.vc_d),
      test::printf_fixed3(record.vt1_d), test::printf_fixed3(record.vt2_d),
      test::printf_fixed3(record.rg1_d), test::printf_fixed3(record.rg2_d)};
  EXPECT_EQ(texts[0], "-9223372036854775808");
  EXPECT_EQ(texts[13], "2147483647");
  // Texts 1 to 12 belong to fields left at their defaults, hence the twelve zeros between sattime
  // and rs_SG.
  std::string joined = "-9223372036854775808,0,0,0,0,0,0,0,0,0,0,0,0,2147483647";
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(texts[14 + i], reals[i]);
    joined += "," + reals[i];
  }
  EXPECT_EQ(texts.joined(), joined);

  StringOutput console, csv;
  print_frame_block(console.writer, std::numeric_limits<std::int64_t>::max(), texts);
  write_csv_row(csv.writer, texts);
  ASSERT_TRUE(console.writer.flush() && csv.writer.flush());
  EXPECT_EQ(csv.data(), joined + "\r\n");
  const std::string& block = console.data();
  EXPECT_EQ(block.find("\r\r\nk=9223372036854775807\r\r\n"), 0u);
  EXPECT_NE(block.find("vv_d  = " + reals[0] + " [V]\r\r\n"), std::string::npos);
  EXPECT_NE(block.find("vc_d  = " + reals[1] + " [A]\r\r\n"), std::string::npos);
  EXPECT_NE(block.find("rg2_d = " + reals[5] + " [\x81\x8E]\r\r\n"), std::string::npos);
}

TEST(RecordTexts, WritesIntegersOfEveryLengthToTheConsoleAndTheTable) {
  for (std::int64_t value : test::integers_at_every_length()) {
    CwRecord record;
    record.sattime = value;
    // sattime takes all 64 bits but rs_SG only 32, so for a wider value rs_SG keeps its default
    // and "0" is expected.
    const bool fits_32_bits = value >= std::numeric_limits<std::int32_t>::min() &&
                              value <= std::numeric_limits<std::int32_t>::max();
    if (fits_32_bits) record.rs_SG = static_cast<std::int32_t>(value);
    const std::string text = test::printf_integer(value);
    const std::string rs_SG = fits_32_bits ? text : "0";

    RecordTexts texts(record);
    StringOutput console, csv;
    print_frame_block(console.writer, value, texts);
    write_csv_row(csv.writer, texts);
    ASSERT_TRUE(console.writer.flush() && csv.writer.flush());
    EXPECT_EQ(csv.data(), text + ",0,0,0,0,0,0,0,0,0,0,0,0," + rs_SG +
                              ",0.000,0.000,0.000,0.000,0.000,0.000\r\n");
    const std::string block_start = "\r\r\nk=" + text + "\r\r\nsattime(dec) = " + text +
                                    "\r\r\nSwitch info (0:OFF,1:ON)\r\r\n";
    EXPECT_EQ(console.data().substr(0, block_start.size()), block_start);
    // Matching on into the next label makes a stray or missing character after the number fail.
    EXPECT_NE(console.data().find("\r\r\nSG  = " + rs_SG + "\r\r\nvv_d  = "),
              std::string::npos);
  }
}

}  // namespace
}  // namespace cw
