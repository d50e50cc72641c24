#include "decoder/decoder_run.hpp"

#include <string_view>

#include "decoder/decoder_pass.hpp"
#include "decoder/text_writer.hpp"
#include "decoder/writer_thread.hpp"
#include "platform/platform.hpp"

namespace cw {

namespace {

// The run's messages end in "\r\n", like the lines of the console block; the
// console writer turns the LF into CR LF, so they go out as CR CR LF.

// Ends the run on a failure: prints its message and hands back the status.
int fail(TextWriter& console, std::string_view message) {
  console.text(message);
  console.flush();
  return kFailureStatus;
}

// Whether the two open files are one, by whatever names they were opened.
bool same_file(const File& a, const File& b) {
  FileIdentity a_identity, b_identity;
  return a.identity(a_identity) && b.identity(b_identity) && a_identity == b_identity;
}

}  // namespace

int run_decoder() {
  prepare_process();
  // The console is written on a thread of its own: a pipe to a slow reader
  // then holds up that thread, while the pass goes on decoding. The table
  // is written by the pass itself, so that a failed write stops the pass
  // right at the row that could not be written, with the console blocks
  // up to that row still to come before the message.
  WriterThread console_output(standard_output());
  TextWriter console(console_output, standard_output_is_terminal()
                                         ? TextWriter::Flushing::each_block
                                         : TextWriter::Flushing::when_full);
  console.text("Program start\r\n");
  console.end_block();

  File input = open_for_reading(kInputFileName);
  if (!input.is_open()) return fail(console, "read file open error.\r\n");
  // The table is emptied only once it is known to be another file than the
  // input: a log that the table's name leads to (a link either way) is the
  // one copy of a pass, and is never written over.
  File output = open_for_writing(kOutputFileName);
  if (!output.is_open() || same_file(input, output) || !output.truncate()) {
    return fail(console, "write file open error.\r\n");
  }

  // Ctrl+C from here on ends the pass at the next read, with the blocks and
  // rows of every frame decoded so far written out.
  defer_interrupts();
  DirectOutput table_output(output);
  TextWriter csv(table_output);
  PassEnd end = run_pass(input, console, csv);

  bool output_closed = output.close();
  input.close();
  if (end == PassEnd::interrupted && output_closed) {
    console.flush();
    end_as_interrupted();
  }
  if (end == PassEnd::read_error) return fail(console, "read file error.\r\n");
  if (end == PassEnd::write_error || !output_closed) {
    return fail(console, "write file error.\r\n");
  }

  console.text("Program is finished\r\n");
  console.flush();
  wait_forever();
}

}  // namespace cw
