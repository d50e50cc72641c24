/*
 * Runs run_pass over input held in memory and compares how the pass ended, the console text and
 * the CSV table with exact expected strings. The run_on overloads do the wiring: a plain string
 * gets a fresh source and table, while tests of failing reads or writes build those streams
 * themselves and pass them in. Expected tables are the header plus one row for each decoded frame,
 * and expected console text numbers its blocks from 0.
 */
#include "decoder/decoder_pass.hpp"

#include <gtest/gtest.h>

#include <string>

#include "example_output.hpp"
#include "memory_streams.hpp"
#include "test_frames.hpp"

namespace cw {
namespace {

using namespace std::string_literals;
using test::example_block;
using test::frame_with;
using test::kCsvHeader;
using test::kExampleFrame;
using test::kExampleRow;

// The LF counts: without it the same 57 characters give neither block nor row.
const std::string kFrame = std::string(kExampleFrame) + "\n";

const std::string kNotNormal = "CW mode is not normal.\r\r\n";

struct PassOutput {
  PassEnd end;
  std::string console;
  std::string csv;
};

// Only the console is flushed here, so the table text shows what run_pass itself had written out
// by the time it returned.
PassOutput run_on(MemorySource& input, StringOutput& csv) {
  StringOutput console;
  PassEnd end = run_pass(input, console.writer, csv.writer);
  console.writer.flush();
  return {end, console.data(), csv.data()};
}

PassOutput run_on(const std::string& input) {
  MemorySource source(input);
  StringOutput csv;
  return run_on(source, csv);
}

TEST(RunPass, WritesTheBlockAndTheRowOfAFrameByteForByte) {
  PassOutput out = run_on(kFrame);
  EXPECT_EQ(out.end, PassEnd::end_of_data);
  EXPECT_EQ(out.console, example_block(0));
  EXPECT_EQ(out.csv, kCsvHeader + kExampleRow);
}

TEST(RunPass, WritesOnlyTheHeaderForInputWithoutFrames) {
  for (std::string input : {""s, "noise\n"s, std::string(kExampleFrame)}) {
    PassOutput out = run_on(input);
    EXPECT_EQ(out.end, PassEnd::end_of_data);
    EXPECT_EQ(out.console, "");
    EXPECT_EQ(out.csv, kCsvHeader);
  }
}

TEST(RunPass, ExaminesOnlyPiecesOfFrameLength) {
  std::string frame_57 = std::string(kExampleFrame);
  PassOutput out = run_on(frame_57.substr(0, 56) + "\n" + frame_57 + "X\n" + frame_57 +
                          "\n" + std::string(1999, 'x') + frame_57 + "\n");
  // The 56- and 58-character lines are skipped; the 57 characters after a
  // 1999-character piece are a frame line of their own.
  EXPECT_EQ(out.console, example_block(0) + example_block(1));
  EXPECT_EQ(out.csv, kCsvHeader + kExampleRow + kExampleRow);
}

TEST(RunPass, ReportsOtherModesAndCountsOnlyFrames) {
  // Such a line prints its notice but adds no row and takes no number: the last frame is the fifth
  // line, yet its block is number 1.
  std::string other_mode = frame_with(11, "03") + "\n";
  PassOutput out = run_on(other_mode + kFrame + other_mode + "noise\n" + kFrame);
  EXPECT_EQ(out.console, kNotNormal + example_block(0) + kNotNormal + example_block(1));
  EXPECT_EQ(out.csv, kCsvHeader + kExampleRow + kExampleRow);
}

TEST(RunPass, GivesTheSameOutputForLfAndCrLfLineEnds) {
  std::string lf = "noise\n" + kFrame + frame_with(11, "05") + "\n" + kFrame;
  std::string crlf = "noise\r\n" + std::string(kExampleFrame) + "\r\n" +
                     frame_with(11, "05") + "\r\n" + std::string(kExampleFrame) + "\r\n";
  PassOutput from_lf = run_on(lf);
  PassOutput from_crlf = run_on(crlf);
  EXPECT_EQ(from_lf.console, from_crlf.console);
  EXPECT_EQ(from_lf.csv, from_crlf.csv);
  // Equal outputs could both lack rows, so the table is checked against the expected one as well.
  EXPECT_EQ(from_lf.csv, kCsvHeader + kExampleRow + kExampleRow);
}

TEST(RunPass, JudgesAPieceByItsLengthBeforeTheFirstNul) {
  // A NUL at position 58 leaves a frame line, whatever follows it.
  PassOutput long_line = run_on(std::string(kExampleFrame) + "Z\0 more\n"s);
  // The "Z" stands where the LF normally does, so 58 characters precede the NUL, as in a frame
  // line. The s suffix keeps the NUL in the string.
  EXPECT_EQ(long_line.csv, kCsvHeader + kExampleRow);
  // A NUL inside the frame shortens it.
  PassOutput cut_line = run_on(frame_with(30, "\0"s) + "\n");
  EXPECT_EQ(cut_line.csv, kCsvHeader);
}

TEST(RunPass, StopsReadingAt0x1AAndNeverExaminesALastLineWithoutLf) {
  EXPECT_EQ(run_on(kFrame + "\x1A" + kFrame).csv, kCsvHeader + kExampleRow);
  // The "X" brings the last piece to the 58 characters of a frame with its LF, so length alone
  // does not rule it out.
  EXPECT_EQ(run_on(kFrame + std::string(kExampleFrame) + "X").csv,
            kCsvHeader + kExampleRow);
}

std::string many_frames(int count) {
  std::string input;
  for (int i = 0; i < count; ++i) input += kFrame;
  return input;
}

TEST(RunPass, StopsAtTheFirstFailedTableWriteKeepingWholeRows) {
  // The table must be big enough to be flushed during the pass; if its first flush came at the
  // end, every block would already be printed and the console comparison below would fail.
  std::string input = many_frames(3000);
  PassOutput complete = run_on(input);
  // Room for about half of the table: the pass fails at the flush that does
  // not fit, and what reached the file is a prefix made of whole flushes.
  MemorySource source(input);
  StringOutput csv(complete.csv.size() / 2);
  PassOutput failed = run_on(source, csv);
  EXPECT_EQ(failed.end, PassEnd::write_error);
  EXPECT_LT(failed.csv.size(), complete.csv.size());
  EXPECT_EQ(complete.csv.compare(0, failed.csv.size(), failed.csv), 0);
  // Decoding stopped there too: fewer blocks were printed than frames read.
  EXPECT_LT(failed.console.size(), complete.console.size());

  MemorySource small_source(kFrame);
  // However late the first flush of so small a table comes, its failure must still be the reported
  // end.
  StringOutput full_disk(0);
  EXPECT_EQ(run_on(small_source, full_disk).end, PassEnd::write_error);
}

TEST(RunPass, KeepsTheRowsBeforeAReadError) {
  std::string input = many_frames(3);
  // The error falls 10 bytes into the third frame, at 2 * 58 + 10 = 126, so two frames are
  // complete.
  MemorySource source(input, MemorySource::kNever, 2 * kFrame.size() + 10);
  StringOutput csv;
  PassOutput out = run_on(source, csv);
  EXPECT_EQ(out.end, PassEnd::read_error);
  EXPECT_EQ(out.csv, kCsvHeader + kExampleRow + kExampleRow);
}

}  // namespace
}  // namespace cw
