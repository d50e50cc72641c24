#pragma once

// What the programs need of the operating system, behind one interface: the
// decoder's two files, standard output, and the process around the run; the
// listener's log, standard input and error, what a path names, and the
// arguments in UTF-8. Each platform
// has one implementation of it (platform_posix.cpp, platform_windows.cpp),
// and the build picks the file; nothing else includes a system header.
//
// Files and standard output are plain byte streams: no platform translates
// line ends or code pages on the way, so every platform writes the same bytes.
// File names are UTF-8 inside the programs; each platform hands them to the
// system in its own encoding.

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "decoder/byte_stream.hpp"

namespace cw {

// Which file a path or a stream is, whatever name it goes by: the device
// (Windows: the volume's serial number) and the file's number on it.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  bool operator==(const FileIdentity&) const = default;
};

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
  // Moves to `offset` bytes from the start; false where that fails.
  bool seek(std::uint64_t offset);
  // The file's length in bytes; false where it has none (a pipe).
  bool size(std::uint64_t& bytes) const;
  // Which file it is, whatever name it was opened by; false where that
  // cannot be told.
  bool identity(FileIdentity& identity) const;
  // Empties a file on a disk and moves to its start (a device is left as it
  // is); false where that fails.
  bool truncate();
  // False when the close reported an error (for a file written to, a sign
  // that data may be lost).
  bool close();

 private:
  // A file descriptor or a Windows handle; both platforms use -1 for none.
  static constexpr std::intptr_t kNoHandle = -1;

  explicit File(std::intptr_t handle) : handle_(handle) {}
  friend File open_for_reading(const char* path);
  friend File open_for_writing(const char* path);
  friend File open_for_appending(const char* path);
  friend struct InProcessPipe open_pipe();
  friend File reopen_standard_input();

  std::intptr_t handle_ = kNoHandle;
};

// Opens an existing file for reading, letting other programs go on reading,
// writing (a receiver appending to its log) and deleting it meanwhile. Fails
// for anything that cannot be read as a file, a directory among them.
File open_for_reading(const char* path);

// Opens the file for writing from its start, creating it where missing,
// sharing it with other programs as open_for_reading does. What it holds is
// kept until truncate(), so that the caller can first make sure that it is
// the file meant (not another name of its input). The file is left as it was
// when the open fails (for instance because another program holds it without
// sharing write access).
File open_for_writing(const char* path);

// Opens the file for writing at its end, creating it where missing; what it
// held is kept. Shared with other programs as open_for_reading does.
File open_for_appending(const char* path);

// A pipe inside the process: what is written to `write_end` is read from
// `read_descriptor`, a C runtime file descriptor, for a library that reads
// only from those or by name (libsndfile's sf_open_fd). Lets a program look
// at the head of a stream before the library reads all of it.
struct InProcessPipe {
  int read_descriptor = -1;
  File write_end;
};
// read_descriptor is -1 where no pipe can be made.
InProcessPipe open_pipe();
// Closes a descriptor that open_pipe() gave.
void close_descriptor(int descriptor);

// Whether standard input is a file on a disk, which a library can seek in,
// and not a pipe or a terminal.
bool standard_input_is_file();

// Standard input's file opened again for reading, so that its head can be
// looked at by a program that leaves the reading to a library: at a position
// of its own where the system can give one, else sharing standard input's
// (on Wine), so that whoever reads it seeks first. Not open where standard
// input is no file.
File reopen_standard_input();

// Standard output, written as raw bytes.
ByteSink& standard_output();

// Standard input, read as raw bytes; a pipe whose writer has gone is at its
// end.
ByteSource& standard_input();

// Makes the C library's standard input read bytes as they are (on Windows
// it would otherwise take CR LF for LF and stop at Ctrl+Z), for a library
// that reads "-" from it.
void binary_standard_input();

// Whether standard error is a terminal or console window, where progress
// can be shown on a line that updates.
bool standard_error_is_terminal();

// What a path names.
struct PathStatus {
  enum class Kind { kMissing, kFile, kDirectory, kOther };
  Kind kind = Kind::kMissing;
  double modified_seconds = 0;  // its last change, in seconds since 1970 UTC
  FileIdentity identity;
};
PathStatus path_status(const char* path);

// The identity of what standard input reads; false where it has none (a
// pipe or a terminal on Windows, or no standard input at all).
bool standard_input_identity(FileIdentity& identity);

// The identity of what standard output writes to; false as for input. Where
// it was closed at the start, that is the null device put in its place.
bool standard_output_identity(FileIdentity& identity);

// The program's arguments in UTF-8, its name first (on Windows read from the
// wide-character command line, so that every name survives).
std::vector<std::string> program_arguments(int argc, char** argv);

#ifdef _WIN32
// A UTF-8 path in Windows' wide characters, for a library that opens files
// by such names itself (libsndfile's sf_wchar_open).
std::wstring wide_path(const std::string& path);
#endif

// Whether standard output is a terminal or console window, where a reader
// watches the output as it comes.
bool standard_output_is_terminal();

// Readies the process for the run: makes it safe to run with standard
// streams missing and with a reader that may go away, so that a closed output
// shows as a failed write, and makes a console show the output's characters
// as written. Called once, first.
void prepare_process();

// From here on, Ctrl+C (SIGINT; on Windows also Ctrl+Break) does not end the
// process at once: a File's read that waits for input, or the next one, ends
// with ReadResult::interrupted, so that the program can write out what it
// has before it ends with end_as_interrupted(). A second Ctrl+C ends the
// process at once, as does one during wait_forever(). Called once, after
// prepare_process().
void defer_interrupts();

// Ends the process as Ctrl+C ends it (POSIX: killed by SIGINT; Windows:
// STATUS_CONTROL_C_EXIT), once the program has written what it had.
[[noreturn]] void end_as_interrupted();

// Whether standard input or output was closed when the process began (before
// prepare_process() put a stand-in in its place): a program whose output is
// there may refuse to run with nowhere to write.
bool standard_input_was_closed();
bool standard_output_was_closed();

// The system's own words for why the last call into it failed on this
// thread (strerror, FormatMessage), as the system gives them: on Windows
// with a period and CR LF at the end (message_line() takes care of those).
// Called straight after the call that failed.
std::string last_system_error();

// Blocks for good, using no CPU, until the process is ended from outside.
// A Ctrl+C deferred and not yet acted on ends it at once.
[[noreturn]] void wait_forever();

// Whether a deferred Ctrl+C has come (defer_interrupts()): a live listener,
// which reads no File, looks between its blocks of sound.
bool interrupted();

// Keeps what libraries write to standard error out of sight while it lives
// (a sound library's probing of every sound system it knows, and its
// complaints when a device goes); the program's own messages go meanwhile
// to visible(), standard error as it was.
class QuietStandardError {
 public:
  QuietStandardError();
  ~QuietStandardError();
  QuietStandardError(const QuietStandardError&) = delete;
  QuietStandardError& operator=(const QuietStandardError&) = delete;
  std::FILE* visible() const { return visible_ != nullptr ? visible_ : stderr; }

 private:
  int saved_ = -1;  // standard error's descriptor, kept aside; -1: none
  std::FILE* visible_ = nullptr;
};

}  // namespace cw
