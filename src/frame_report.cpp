#include "frame_report.hpp"

#include <cstddef>

#include "degree_sign.hpp"
#include "number_format.hpp"

namespace cw {

namespace {

// The block's texts around its values: the counter line, then for each of the
// record's values, in field order, its label and what ends its line. The
// headings of the switch and reset groups end the line before them. Each line
// ends like every console message, in CR and LF.
constexpr FixedText kCounterLabel = "\r\nk=";
constexpr FixedText kLineEnd = "\r\n";
constexpr FixedText kDegreesLineEnd = " [" CW_DEGREE_CELSIUS "]\r\n";

// One row per group of lines in the block.
// clang-format off
constexpr FixedText kLabels[RecordTexts::kCount] = {
    "sattime(dec) = ",
    "TRP   = ", "FSK   = ", "QPSK  = ", "CAM   = ",
    "CDH   = ", "3.5V  = ", "heat  = ", "force = ",
    "FMR = ", "CDH = ", "CW  = ", "EPS = ", "SG  = ",
    "vv_d  = ", "vc_d  = ", "vt1_d = ", "vt2_d = ", "rg1_d = ", "rg2_d = "};

constexpr FixedText kLineEnds[RecordTexts::kCount] = {
    "\r\nSwitch info (0:OFF,1:ON)\r\n",
    kLineEnd, kLineEnd, kLineEnd, kLineEnd,
    kLineEnd, kLineEnd, kLineEnd, "\r\nReset info(dec)\r\n",
    kLineEnd, kLineEnd, kLineEnd, kLineEnd, kLineEnd,
    " [V]\r\n", " [A]\r\n",
    kDegreesLineEnd, kDegreesLineEnd, kDegreesLineEnd, kDegreesLineEnd};
// clang-format on

// The most that one block can take: every fixed text at full capacity, and
// every number at its longest.
constexpr std::size_t kMaxBlockSize =
    (2 + 2 * RecordTexts::kCount) * FixedText::kCapacity + kMaxIntegerChars +
    RecordTexts::kMaxJoinedSize + RecordTexts::kCopySlack;
static_assert(kMaxBlockSize <= TextWriter::kBufferSize);

}  // namespace

void print_frame_block(TextWriter& console, std::int64_t k, const RecordTexts& texts) {
  char* out = console.reserve(kMaxBlockSize);
  out = put(out, kCounterLabel);
  out = write_integer(out, k);
  out = put(out, kLineEnd);
  for (std::size_t i = 0; i < RecordTexts::kCount; ++i) {
    out = put(out, kLabels[i]);
    out = put(texts.copy_to(out, i), kLineEnds[i]);
  }
  console.commit(out);
}

}  // namespace cw
