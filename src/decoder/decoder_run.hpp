#pragma once

namespace cw {

// The file the decoder reads, and the table it writes, both in the current
// working directory.
inline constexpr const char* kInputFileName = "inputCW.txt";
inline constexpr const char* kOutputFileName = "outputCW.csv";

// The exit status of a run that could not do its work.
inline constexpr int kFailureStatus = -1;

// The whole life of the program: opens the two files, makes the pass over the
// input, closes the files and reports on standard output. Returns
// kFailureStatus when a file cannot be opened, read or written, or when the
// table would be the input itself. Ended by Ctrl+C during the pass, it writes
// the blocks and rows of the frames decoded so far, then ends as interrupted.
// After a successful pass it never returns: it waits until the process is
// ended from outside, so that a console window opened for it stays readable.
int run_decoder();

}  // namespace cw
