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
  constexpr FixedText fixed = "x\ny\r\n";
  writer.commit(put(writer.reserve(FixedText::kCapacity), fixed));
  EXPECT_TRUE(writer.flush());
  EXPECT_EQ(sink.data(), "a\r\nb\r\r\n\r\n\x81\x8E\0\x1A\rx\r\ny\r\r\n"s);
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
  // Reserved room comes after a flush when the buffer lacks it.
  for (int i = 0; i < 50000; ++i) {
    char* out = writer.reserve(1000);
    *out++ = static_cast<char>('a' + i % 26);
    writer.commit(out);
    expected += static_cast<char>('a' + i % 26);
  }
  writer.flush();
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
