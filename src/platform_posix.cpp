// The platform on Linux and other POSIX systems.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform.hpp"

namespace cw {

namespace {

int descriptor(std::intptr_t handle) { return static_cast<int>(handle); }

// Writes all of `bytes` to `fd`, going on after interruptions.
bool write_all(int fd, std::span<const char> bytes) {
  while (!bytes.empty()) {
    ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(count));
  }
  return true;
}

class StandardOutput final : public ByteSink {
 public:
  bool write(std::span<const char> bytes) override {
    return write_all(STDOUT_FILENO, bytes);
  }
};

}  // namespace

File::~File() { close(); }

bool File::close() {
  if (!is_open()) return true;
  int result = ::close(descriptor(handle_));
  handle_ = kNoHandle;
  return result == 0;
}

ReadResult File::read(std::span<char> into) {
  for (;;) {
    ssize_t count = ::read(descriptor(handle_), into.data(), into.size());
    if (count >= 0) return {.count = static_cast<std::size_t>(count)};
    if (errno != EINTR) return {.failed = true};
  }
}

bool File::write(std::span<const char> bytes) {
  return write_all(descriptor(handle_), bytes);
}

// POSIX files are always shared: other programs may go on using them.
File open_for_reading(const char* path) {
  File file(::open(path, O_RDONLY | O_CLOEXEC));
  struct stat status;
  if (file.is_open() &&
      (fstat(descriptor(file.handle_), &status) != 0 || S_ISDIR(status.st_mode))) {
    return File();
  }
  return file;
}

File open_for_writing(const char* path) {
  return File(::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
}

ByteSink& standard_output() {
  static StandardOutput output;
  return output;
}

bool standard_output_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

// Descriptors 0 to 2 are opened on /dev/null where they are closed, so that
// no file opened later takes their place (the table must never become
// standard output), and SIGPIPE is ignored, so that a closed output pipe
// shows as a failed write instead of killing the process.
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
