#pragma once

#include "byte_stream.hpp"

namespace cw {

// An open file descriptor, closed when it goes out of scope unless close()
// was called first.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileDescriptor& operator=(FileDescriptor&&) = delete;

  bool is_open() const { return fd_ >= 0; }
  int get() const { return fd_; }
  // False when the close reported an error (for a file written to, a sign
  // that data may be lost).
  bool close();

 private:
  int fd_;
};

// Opens an existing file for reading. Fails for anything that cannot be read
// as a file, a directory among them.
FileDescriptor open_for_reading(const char* path);

// Creates the file, or empties it if it exists, for writing. The file is left
// as it was when the open fails.
FileDescriptor open_for_writing(const char* path);

class FdSource final : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  ReadResult read(std::span<char> into) override;

 private:
  int fd_;
};

class FdSink final : public ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  bool write(std::span<const char> bytes) override;

 private:
  int fd_;
};

inline constexpr int kStandardOutput = 1;

bool is_terminal(int fd);

// Makes the process safe to run with some of the standard descriptors closed
// and with a reader that may go away: file descriptors 0 to 2 are opened on
// /dev/null where they are closed, so that no file opened later takes their
// place, and SIGPIPE is ignored, so that a closed output pipe shows as a
// failed write instead of killing the process.
void prepare_process();

// Blocks for good, using no CPU, until a signal ends the process.
[[noreturn]] void wait_forever();

}  // namespace cw
