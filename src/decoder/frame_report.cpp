#include "decoder/frame_report.hpp"

#include <array>
#include <cstddef>

#include "decoder/field_table.hpp"
#include "decoder/number_format.hpp"

namespace cw {

namespace {

// The block's texts around its values, made from the field table. Each line
// ends, as every console message does, in the text "\r\n", which goes out as
// CR CR LF. The heading that opens a group of fields ends the line before
// the group's first field, so that the block is a label and a line end per
// value.
constexpr FixedText kCounterLabel = "\r\nk=";

// Appends what ends the line before field `next`: the line end, and the
// heading of the group that field `next` opens, if it opens one.
consteval void end_line_before(FixedText& text, std::size_t next) {
  text += "\r\n";
  if (next < kFieldCount && !kFieldInfo[next].heading.empty()) {
    text += kFieldInfo[next].heading;
    text += "\r\n";
  }
}

constexpr FixedText kCounterLineEnd = []() consteval {
  FixedText text;
  end_line_before(text, 0);
  return text;
}
();

constexpr auto kLabels = []() consteval {
  std::array<FixedText, kFieldCount> labels;
  for (std::size_t i = 0; i < kFieldCount; ++i) labels[i] += kFieldInfo[i].label;
  return labels;
}
();

// After each value: its unit in brackets, if it has one, and the line end.
constexpr auto kLineEnds = []() consteval {
  std::array<FixedText, kFieldCount> ends;
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (!kFieldInfo[i].unit.empty()) {
      ends[i] += " [";
      ends[i] += kFieldInfo[i].unit;
      ends[i] += "]";
    }
    end_line_before(ends[i], i + 1);
  }
  return ends;
}
();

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
  out = put(out, kCounterLineEnd);
  for (std::size_t i = 0; i < RecordTexts::kCount; ++i) {
    out = put(out, kLabels[i]);
    out = put(texts.copy_to(out, i), kLineEnds[i]);
  }
  console.commit(out);
}

}  // namespace cw
