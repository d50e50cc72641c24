/*
 * Drives the decoding loop: pieces come from a TextReader, are filtered by length and then by
 * mode, and become one RecordTexts that serves both the console block and the CSV row. Each way
 * out of the loop maps to a PassEnd.
 */
#include "decoder/decoder_pass.hpp"

#include <string_view>

#include "decoder/csv_table.hpp"
#include "decoder/cw_record.hpp"
#include "decoder/frame_report.hpp"
#include "decoder/record_texts.hpp"
#include "decoder/text_reader.hpp"

namespace cw {

PassEnd run_pass(ByteSource& input, TextWriter& console, TextWriter& csv) {
  write_csv_header(csv);
  TextReader reader(input);
  // Counts decoded frames only, so skipped pieces leave no gap in the numbers.
  std::int64_t k = 0;
  for (;;) {
    TextReader::Result read = reader.next_piece();
    if (read.status == TextReader::Status::end_of_data) break;
    if (read.status == TextReader::Status::read_error) {
      // Keep the rows decoded so far.
      csv.flush();
      return PassEnd::read_error;
    }
    if (read.status == TextReader::Status::interrupted) {
      // A failed flush outranks the interruption, since `interrupted` promises that the rows were
      // written.
      return csv.flush() ? PassEnd::interrupted : PassEnd::write_error;
    }

    // A frame line is a piece that counts exactly a frame line's length.
    std::string_view line = counted_part(read.piece);
    if (line.size() != kFrameLineLength) continue;
    if (!has_normal_mode(line)) {
      console.text("CW mode is not normal.\r\n");
      console.end_block();
      continue;
    }

    RecordTexts texts(decode_frame_line(line));
    print_frame_block(console, k, texts);
    console.end_block();
    ++k;
    write_csv_row(csv, texts);
    if (!csv.ok()) return PassEnd::write_error;
  }
  return csv.flush() ? PassEnd::end_of_data : PassEnd::write_error;
}

}  // namespace cw
