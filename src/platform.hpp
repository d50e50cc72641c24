#pragma once

// What the decoder needs of the operating system, behind one interface: the
// two files, standard output, and the process around the run. Each platform
// has one implementation of it (platform_posix.cpp, platform_windows.cpp),
// and the build picks the file; nothing else includes a system header.
//
// Files and standard output are plain byte streams: no platform translates
// line ends or code pages on the way, so every platform writes the same bytes.

#include <cstdint>
#include <span>

#include "byte_stream.hpp"

namespace cw {

// An open file, closed when it goes out of scope unless close() was called
// first. It is read from or written to as it was opened.
class File final : public ByteSource, public ByteSink {
 public:
  File() = default;  // not open
  ~File();
  File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = kNoHandle; }
  File& operator=(File&&) = delete;

  bool is_open() const { return handle_ != kNoHandle; }
  ReadResult read(std::span<char> into) override;
  bool write(std::span<const char> bytes) override;
  // False when the close reported an error (for a file written to, a sign
  // that data may be lost).
  bool close();

 private:
  // A file descriptor or a Windows handle; both platforms use -1 for none.
  static constexpr std::intptr_t kNoHandle = -1;

  explicit File(std::intptr_t handle) : handle_(handle) {}
  friend File open_for_reading(const char* path);
  friend File open_for_writing(const char* path);

  std::intptr_t handle_ = kNoHandle;
};

// Opens an existing file for reading, letting other programs go on reading,
// writing (a receiver appending to its log) and deleting it meanwhile. Fails
// for anything that cannot be read as a file, a directory among them.
File open_for_reading(const char* path);

// Creates the file, or empties it if it exists, for writing, sharing it with
// other programs as open_for_reading does. The file is left as it was when
// the open fails (for instance because another program holds it without
// sharing write access).
File open_for_writing(const char* path);

// Standard output, written as raw bytes.
ByteSink& standard_output();

// Whether standard output is a terminal or console window, where a reader
// watches the output as it comes.
bool standard_output_is_terminal();

// Readies the process for the run: makes it safe to run with standard
// streams missing and with a reader that may go away, so that a closed output
// shows as a failed write, and makes a console show the output's characters
// as written. Called once, first.
void prepare_process();

// Blocks for good, using no CPU, until the process is ended from outside.
[[noreturn]] void wait_forever();

}  // namespace cw
