#include "decoder/text_writer.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "decoder/writer_thread.hpp"
#include "memory_streams.hpp"

namespace cw {
namespace {

using namespace std::string_literals;

// A text writer over each kind of channel, writing into a StringSink.
template <typename Channel>
struct Output {
  explicit Output(std::size_t capacity = std::string::npos,
                  TextWriter::Flushing flushing = TextWriter::Flushing::when_full)
      : sink(capacity), channel(sink), writer(channel, flushing) {}

  StringSink sink;
  Channel channel;
  TextWriter writer;
};

template <typename Channel>
class TextWriterTest : public testing::Test {};

using Channels = testing::Types<DirectOutput, WriterThread>;
TYPED_TEST_SUITE(TextWriterTest, Channels);

TYPED_TEST(TextWriterTest, WritesEachLfAsCrLfAndChangesNoOtherByte) {
  Output<TypeParam> out;
  out.writer.text("a\nb\r\n\n");
  out.writer.text("\x81\x8E\0\x1A\r"s);
  constexpr FixedText fixed = "x\ny\r\n";
  out.writer.commit(put(out.writer.reserve(FixedText::kCapacity), fixed));
  EXPECT_TRUE(out.writer.flush());
  EXPECT_EQ(out.sink.data(), "a\r\nb\r\r\n\r\n\x81\x8E\0\x1A\rx\r\ny\r\r\n"s);
}

TYPED_TEST(TextWriterTest, KeepsLongTextIntactAcrossBufferFlushes) {
  std::string text;
  std::string expected;
  for (int i = 0; i < 50000; ++i) {
    text += "line " + std::to_string(i) + "\n";
    expected += "line " + std::to_string(i) + "\r\n";
  }
  Output<TypeParam> out;
  out.writer.text(text);
  // Reserved room comes after a flush when the buffer lacks it.
  for (int i = 0; i < 50000; ++i) {
    char* next = out.writer.reserve(1000);
    *next++ = static_cast<char>('a' + i % 26);
    out.writer.commit(next);
    expected += static_cast<char>('a' + i % 26);
  }
  EXPECT_TRUE(out.writer.flush());
  EXPECT_EQ(out.sink.data(), expected);
}

TYPED_TEST(TextWriterTest, FlushesAtEachBlockOnlyWhenAskedTo) {
  Output<TypeParam> buffered(std::string::npos, TextWriter::Flushing::when_full);
  Output<TypeParam> terminal(std::string::npos, TextWriter::Flushing::each_block);
  for (TextWriter* writer : {&buffered.writer, &terminal.writer}) {
    writer->text("block\n");
    writer->end_block();
  }
  EXPECT_EQ(buffered.sink.data(), "");
  EXPECT_EQ(terminal.sink.data(), "block\r\n");
}

TYPED_TEST(TextWriterTest, StaysFailedAfterAWriteFailed) {
  Output<TypeParam> out(10);
  out.writer.text("more than ten bytes");
  EXPECT_TRUE(out.writer.ok());
  EXPECT_FALSE(out.writer.flush());
  EXPECT_FALSE(out.writer.ok());
  out.writer.text("short");
  EXPECT_FALSE(out.writer.flush());
  EXPECT_EQ(out.sink.data(), "");
}

// A sink slower than its writer: each write lets the other thread run first.
class SlowSink final : public ByteSink {
 public:
  bool write(std::span<const char> bytes) override {
    std::this_thread::yield();
    return sink_.write(bytes);
  }
  const std::string& data() const { return sink_.data(); }

 private:
  StringSink sink_;
};

TEST(WriterThread, WritesEveryBufferInTurnWhileTheCallerRunsAhead) {
  // Many more buffers than the thread has, each full of its own letter: a
  // buffer refilled before it was written, or written twice or out of turn,
  // shows as a run of the wrong letter or the wrong length.
  SlowSink sink;
  std::string expected;
  {
    WriterThread channel(sink);
    TextWriter writer(channel);
    for (int i = 0; i < 40 * static_cast<int>(WriterThread::kBufferCount); ++i) {
      const std::string run(TextWriter::kBufferSize - i % 7,
                            static_cast<char>('a' + i % 26));
      // Room for a whole buffer: the last one is passed on first.
      char* out = writer.reserve(TextWriter::kBufferSize);
      writer.commit(out + run.copy(out, run.size()));
      expected += run;
    }
    EXPECT_TRUE(writer.flush());
    EXPECT_EQ(sink.data(), expected);
    writer.text("passed on, never flushed");
    writer.reserve(TextWriter::kBufferSize);
    expected += "passed on, never flushed";
  }
  // Its end writes what was passed on before it.
  EXPECT_EQ(sink.data(), expected);
}

}  // namespace
}  // namespace cw
