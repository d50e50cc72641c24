#include "decoder/text_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_streams.hpp"

namespace cw {
namespace {

using namespace std::string_literals;

struct Reading {
  std::vector<std::string> pieces;
  TextReader::Status end;
};

Reading read_all(MemorySource& source) {
  TextReader reader(source);
  Reading reading;
  for (;;) {
    TextReader::Result result = reader.next_piece();
    if (result.status != TextReader::Status::piece) {
      reading.end = result.status;
      return reading;
    }
    reading.pieces.emplace_back(result.piece);
  }
}

// Every input is read with data arriving whole, in odd small chunks and byte
// by byte, so that pieces spanning chunk boundaries are covered.
class TextReaderChunks : public testing::TestWithParam<std::size_t> {
 protected:
  std::vector<std::string> pieces_of(const std::string& input) {
    MemorySource source(input, GetParam());
    Reading reading = read_all(source);
    EXPECT_EQ(reading.end, TextReader::Status::end_of_data);
    return reading.pieces;
  }
};

using Pieces = std::vector<std::string>;

TEST_P(TextReaderChunks, CutsLinesAfterEachLf) {
  EXPECT_EQ(pieces_of("one\ntwo\n\nthree\n"),
            (Pieces{"one\n", "two\n", "\n", "three\n"}));
  EXPECT_EQ(pieces_of(""), Pieces{});
}

TEST_P(TextReaderChunks, DropsEveryCr) {
  EXPECT_EQ(pieces_of("one\r\ntwo\r\n"), (Pieces{"one\n", "two\n"}));
  // A CR alone is no line end: the lines run together.
  EXPECT_EQ(pieces_of("one\rtwo\n\r\r\rthree\r\r\n"), (Pieces{"onetwo\n", "three\n"}));
}

TEST_P(TextReaderChunks, EndsTheDataAtTheFirst0x1A) {
  EXPECT_EQ(pieces_of("one\ntwo\n\x1Athree\n"), (Pieces{"one\n", "two\n"}));
  // The line cut off by 0x1A has no LF, so it is never complete.
  EXPECT_EQ(pieces_of("one\ntw\x1Ao\n"), Pieces{"one\n"});
}

TEST_P(TextReaderChunks, NeverDeliversALastLineWithoutLf) {
  EXPECT_EQ(pieces_of("one\ntwo"), Pieces{"one\n"});
  EXPECT_EQ(pieces_of("no line end"), Pieces{});
}

TEST_P(TextReaderChunks, SplitsLongLinesAfter1999Characters) {
  std::string long_part(1999, 'x');
  std::string rest(57, 'y');
  EXPECT_EQ(pieces_of(long_part + rest + "\n"), (Pieces{long_part, rest + "\n"}));
  EXPECT_EQ(pieces_of(long_part + long_part + "\n"),
            (Pieces{long_part, long_part, "\n"}));
  // CRs do not count towards the limit, since they are gone before.
  EXPECT_EQ(pieces_of(std::string(1998, 'x') + "\r\r\n"),
            Pieces{std::string(1998, 'x') + "\n"});
  // A full piece is complete even where the data ends right after it.
  EXPECT_EQ(pieces_of(long_part), Pieces{long_part});
}

TEST_P(TextReaderChunks, KeepsNulBytesInsideAPiece) {
  EXPECT_EQ(pieces_of("a\0b\n"s), Pieces{"a\0b\n"s});
}

INSTANTIATE_TEST_SUITE_P(ChunkSizes, TextReaderChunks,
                         testing::Values(MemorySource::kNever, 1, 7, 58, 1999));

TEST(TextReader, ReportsAReadErrorAfterThePiecesBeforeIt) {
  std::string input = "one\ntwo\nthree\n";
  MemorySource source(input, 3, 9);
  Reading reading = read_all(source);
  EXPECT_EQ(reading.pieces, (Pieces{"one\n", "two\n"}));
  EXPECT_EQ(reading.end, TextReader::Status::read_error);
}

}  // namespace
}  // namespace cw
