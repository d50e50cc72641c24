#include "text_writer.hpp"

#include <gtest/gtest.h>

#include <string>

#include "memory_streams.hpp"

namespace cw {
namespace {

using namespace std::string_literals;

TEST(TextWriter, WritesEachLfAsCrLfAndChangesNoOtherByte) {
  StringSink sink;
  TextWriter writer(sink);
  writer.text("a\nb\r\n\n");
  writer.text("\x81\x8E\0\x1A\r"s);
  writer.integer(-12);
  writer.fixed3(-0.2);
  EXPECT_TRUE(writer.flush());
  EXPECT_EQ(sink.data(), "a\r\nb\r\r\n\r\n\x81\x8E\0\x1A\r-12-0.200"s);
}

TEST(TextWriter, KeepsLongTextIntactAcrossBufferFlushes) {
  std::string text;
  std::string expected;
  for (int i = 0; i < 50000; ++i) {
    text += "line " + std::to_string(i) + "\n";
    expected += "line " + std::to_string(i) + "\r\n";
  }
  StringSink sink;
  TextWriter writer(sink);
  writer.text(text);
  for (int i = 0; i < 50000; ++i) writer.integer(i);
  writer.flush();
  for (int i = 0; i < 50000; ++i) expected += std::to_string(i);
  EXPECT_EQ(sink.data(), expected);
}

TEST(TextWriter, FlushesAtEachBlockOnlyWhenAskedTo) {
  StringSink buffered_sink;
  TextWriter buffered(buffered_sink, TextWriter::Flushing::when_full);
  StringSink terminal_sink;
  TextWriter terminal(terminal_sink, TextWriter::Flushing::each_block);
  for (TextWriter* writer : {&buffered, &terminal}) {
    writer->text("block\n");
    writer->end_block();
  }
  EXPECT_EQ(buffered_sink.data(), "");
  EXPECT_EQ(terminal_sink.data(), "block\r\n");
}

TEST(TextWriter, StaysFailedAfterAWriteFailed) {
  StringSink sink(10);
  TextWriter writer(sink);
  writer.text("more than ten bytes");
  EXPECT_TRUE(writer.ok());
  EXPECT_FALSE(writer.flush());
  EXPECT_FALSE(writer.ok());
  writer.text("short");
  EXPECT_FALSE(writer.flush());
  EXPECT_EQ(sink.data(), "");
}

}  // namespace
}  // namespace cw
