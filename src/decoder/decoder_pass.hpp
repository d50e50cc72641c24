#pragma once

#include "decoder/byte_stream.hpp"
#include "decoder/text_writer.hpp"

namespace cw {

// How a pass over the input ended.
enum class PassEnd {
  end_of_data,  // all of the input was read and every row written
  read_error,   // the input could not be read to its end
  write_error,  // the table could not be written
  interrupted,  // the user stopped the program; every row so far written
};

// The decoder's one pass: writes the CSV header, then turns every frame line
// of `input` into a console block and a CSV row, in input order. Pieces of
// another length are skipped; frame-length pieces in another mode are
// reported on the console. The table is flushed before the pass returns;
// console write failures are not its concern.
PassEnd run_pass(ByteSource& input, TextWriter& console, TextWriter& csv);

}  // namespace cw
