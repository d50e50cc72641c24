// Runs the whole pass in memory on arbitrary input bytes and checks the
// outputs' structure, as the field table lays it out: every console block has
// its counter, headings and labelled values, every CSV row a value per field,
// blocks and rows correspond one to one with the same values, the frame
// counter runs 0, 1, 2, ... and no byte appears that the formats cannot
// produce. The output must not depend on how the input arrives (in one piece
// or in small chunks), on LF against CR LF line ends, or on the run.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/decoder_pass.hpp"
#include "decoder/field_table.hpp"
#include "fuzz_check.hpp"
#include "memory_streams.hpp"

namespace {

using cw::fuzz::check;

struct Output {
  cw::PassEnd end;
  std::string console;
  std::string csv;
};

Output run(std::string_view input, std::size_t chunk_size) {
  cw::MemorySource source(input, chunk_size);
  cw::StringOutput console;
  cw::StringOutput csv;
  cw::PassEnd end = cw::run_pass(source, console.writer, csv.writer);
  console.writer.flush();
  return {end, console.data(), csv.data()};
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads the texts that the formats produce, failing on anything else.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool done() const { return text_.empty(); }
  bool next_is(std::string_view literal) const { return text_.starts_with(literal); }

  void literal(std::string_view literal) {
    check(next_is(literal), "expected text of the format");
    text_.remove_prefix(literal.size());
  }

  // "%d": an optional minus, then digits without leading zeros.
  std::string_view integer() {
    std::size_t i = whole_part("integer has digits");
    check(text_.substr(0, i) != "-0", "no negative zero integer");
    return take(i);
  }

  // "%1.3f": an optional minus, digits, a point and three decimals.
  std::string_view real() {
    std::size_t i = whole_part("real has digits before the point");
    check(i + 4 <= text_.size() && text_[i] == '.' && is_digit(text_[i + 1]) &&
              is_digit(text_[i + 2]) && is_digit(text_[i + 3]),
          "real has three decimals");
    return take(i + 4);
  }

 private:
  // The length of an optional minus and the digits after it, which must be
  // there and have no leading zero.
  std::size_t whole_part(const char* has_digits) {
    std::size_t i = !text_.empty() && text_[0] == '-' ? 1 : 0;
    const std::size_t digits_start = i;
    while (i < text_.size() && is_digit(text_[i])) ++i;
    check(i > digits_start, has_digits);
    check(text_[digits_start] != '0' || i == digits_start + 1, "no leading zeros");
    return i;
  }

  std::string_view take(std::size_t size) {
    std::string_view taken = text_.substr(0, size);
    text_.remove_prefix(size);
    return taken;
  }
  std::string_view text_;
};

constexpr std::string_view kNotNormal = "CW mode is not normal.\r\r\n";

// Parses the console output; returns each block's values joined by commas,
// as the block's CSV row would hold them.
std::vector<std::string> console_blocks(std::string_view console) {
  std::vector<std::string> rows;
  Reader in(console);
  while (!in.done()) {
    if (in.next_is(kNotNormal)) {
      in.literal(kNotNormal);
      continue;
    }
    in.literal("\r\r\nk=");
    check(in.integer() == std::to_string(rows.size()), "k runs 0, 1, 2, ...");
    in.literal("\r\r\n");
    std::string row;
    for (const cw::FieldInfo& field : cw::kFieldInfo) {
      if (!field.heading.empty()) {
        in.literal(field.heading);
        in.literal("\r\r\n");
      }
      in.literal(field.label);
      if (!row.empty()) row += ',';
      std::string_view value = cw::is_real(field.kind) ? in.real() : in.integer();
      if (field.kind == cw::FieldKind::switch_bit) {
        check(value == "0" || value == "1", "switch is 0 or 1");
      }
      row += value;
      if (!field.unit.empty()) {
        in.literal(" [");
        in.literal(field.unit);
        in.literal("]");
      }
      in.literal("\r\r\n");
    }
    rows.push_back(row);
  }
  return rows;
}

// Parses the table; returns each row without its line end.
std::vector<std::string> csv_rows(std::string_view csv) {
  std::vector<std::string> rows;
  Reader in(csv);
  for (const cw::FieldInfo& field : cw::kFieldInfo) {
    if (&field != cw::kFieldInfo.data()) in.literal(",");
    in.literal(field.csv_title);
  }
  in.literal("\r\n");
  while (!in.done()) {
    std::string row;
    for (const cw::FieldInfo& field : cw::kFieldInfo) {
      if (!row.empty()) {
        in.literal(",");
        row += ',';
      }
      row += cw::is_real(field.kind) ? in.real() : in.integer();
    }
    in.literal("\r\n");
    rows.push_back(row);
  }
  return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  Output output = run(input, cw::MemorySource::kNever);
  check(output.end == cw::PassEnd::end_of_data, "in-memory pass reads to the end");
  check(csv_rows(output.csv) == console_blocks(output.console),
        "one CSV row per console block, with the same values");

  Output again = run(input, cw::MemorySource::kNever);
  check(again.console == output.console && again.csv == output.csv, "repeatable");

  // Small chunks put piece boundaries everywhere in the reader.
  std::size_t chunk_size = size > 0 ? 1 + data[0] % 61 : 1;
  Output chunked = run(input, chunk_size);
  check(chunked.console == output.console && chunked.csv == output.csv,
        "independent of how the input arrives");

  std::string crlf;
  for (char c : input) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  Output from_crlf = run(crlf, cw::MemorySource::kNever);
  check(from_crlf.console == output.console && from_crlf.csv == output.csv,
        "CR LF line ends give the same output as LF");
  return 0;
}
