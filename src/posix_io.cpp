/*
 * Wraps POSIX descriptors as an owner and as byte streams. The open functions return a
 * FileDescriptor that closes itself, while FdSource and FdSink merely borrow a number, which must
 * stay open while they use it. Calls interrupted by a signal are retried; other failures come back
 * as return values.
 */
#include "posix_io.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace cw {

FileDescriptor::~FileDescriptor() { close(); }

bool FileDescriptor::close() {
  if (fd_ < 0) return true;
  int result = ::close(fd_);
  // Cleared even when the close failed, so the destructor cannot close a number since reused.
  fd_ = -1;
  return result == 0;
}

FileDescriptor open_for_reading(const char* path) {
  FileDescriptor file(::open(path, O_RDONLY | O_CLOEXEC));
  struct stat status;
  // open() accepts a directory for reading, so it is turned away here.
  if (file.is_open() && (fstat(file.get(), &status) != 0 || S_ISDIR(status.st_mode))) {
    return FileDescriptor();
  }
  return file;
}

FileDescriptor open_for_writing(const char* path) {
  return FileDescriptor(::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
}

ReadResult FdSource::read(std::span<char> into) {
  for (;;) {
    ssize_t count = ::read(fd_, into.data(), into.size());
    if (count >= 0) return {.count = static_cast<std::size_t>(count)};
    if (errno != EINTR) return {.failed = true};
  }
}

bool FdSink::write(std::span<const char> bytes) {
  while (!bytes.empty()) {
    ssize_t count = ::write(fd_, bytes.data(), bytes.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    // A write may be partial: with 4 of 10 bytes taken, the last 6 remain.
    bytes = bytes.subspan(static_cast<std::size_t>(count));
  }
  return true;
}

bool is_terminal(int fd) { return isatty(fd) == 1; }

void prepare_process() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1) {
      // open() returns the lowest free descriptor, which is this one.
      ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    }
  }
  signal(SIGPIPE, SIG_IGN);
}

void wait_forever() {
  for (;;) pause();
}

}  // namespace cw
