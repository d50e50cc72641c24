// The platform on Linux and other POSIX systems.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/platform.hpp"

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

// Reads what there is, up to into.size() bytes, going on after
// interruptions.
ReadResult read_some(int fd, std::span<char> into) {
  for (;;) {
    ssize_t count = ::read(fd, into.data(), into.size());
    if (count >= 0) return {.count = static_cast<std::size_t>(count)};
    if (errno != EINTR) return {.failed = true};
  }
}

// Ctrl+C, once deferred: the handler notes it in `interrupt_state` and
// writes a byte to a pipe that File::read() waits on beside its file, which
// wakes a read waiting for input (a pipe that a receiver keeps open) without
// a race between looking at the state and starting to wait.
enum class InterruptState : int { not_deferred, deferred, happened };
std::atomic<InterruptState> interrupt_state = InterruptState::not_deferred;
static_assert(std::atomic<InterruptState>::is_always_lock_free,
              "the state is changed in a signal handler");
int interrupt_pipe[2] = {-1, -1};

// The first Ctrl+C of a deferring run is noted; any other ends the process
// as it would have without the handler.
void on_interrupt(int) {
  InterruptState expected = InterruptState::deferred;
  if (interrupt_state.compare_exchange_strong(expected, InterruptState::happened)) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(interrupt_pipe[1], &byte, 1);
    errno = saved;
    return;
  }
  // SIGINT is blocked while its handler runs: the default action comes once
  // the handler has returned.
  signal(SIGINT, SIG_DFL);
  raise(SIGINT);
}

// Waits until `fd` can be read or Ctrl+C has come; false for Ctrl+C. Regular
// files are always ready.
bool wait_readable(int fd) {
  if (interrupt_state.load() == InterruptState::not_deferred) return true;
  pollfd ready[2] = {{.fd = fd, .events = POLLIN, .revents = 0},
                     {.fd = interrupt_pipe[0], .events = POLLIN, .revents = 0}};
  for (;;) {
    if (interrupt_state.load() == InterruptState::happened) return false;
    const int count = poll(ready, 2, -1);
    if (count < 0 && errno != EINTR) return true;  // read() then says what fails
    if (count > 0) return ready[1].revents == 0;
  }
}

class StandardOutput final : public ByteSink {
 public:
  bool write(std::span<const char> bytes) override {
    return write_all(STDOUT_FILENO, bytes);
  }
};

class StandardInput final : public ByteSource {
 public:
  ReadResult read(std::span<char> into) override { return read_some(STDIN_FILENO, into); }
};

// Which of descriptors 0 to 2 were closed when prepare_process() ran.
bool closed_at_start[3] = {};

FileIdentity identity_of(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev),
          static_cast<std::uint64_t>(status.st_ino)};
}

}  // namespace

File::~File() { close(); }

bool File::close() {
  if (!is_open()) return true;
  int result = ::close(descriptor(handle_));
  handle_ = kNoHandle;
  return result == 0;
}

ReadResult File::read(std::span<char> into) {
  if (!wait_readable(descriptor(handle_))) return {.interrupted = true};
  return read_some(descriptor(handle_), into);
}

bool File::write(std::span<const char> bytes) {
  return write_all(descriptor(handle_), bytes);
}

bool File::seek(std::uint64_t offset) {
  return lseek(descriptor(handle_), static_cast<off_t>(offset), SEEK_SET) >= 0;
}

bool File::size(std::uint64_t& bytes) const {
  struct stat status;
  if (fstat(descriptor(handle_), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  bytes = static_cast<std::uint64_t>(status.st_size);
  return true;
}

bool File::identity(FileIdentity& identity) const {
  struct stat status;
  if (fstat(descriptor(handle_), &status) != 0) return false;
  identity = identity_of(status);
  return true;
}

// As O_TRUNC does, this empties only a regular file: a device (/dev/null) is
// written as it is.
bool File::truncate() {
  struct stat status;
  if (fstat(descriptor(handle_), &status) != 0) return false;
  return !S_ISREG(status.st_mode) || (ftruncate(descriptor(handle_), 0) == 0 && seek(0));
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
  return File(::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
}

File open_for_appending(const char* path) {
  return File(::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
}

InProcessPipe open_pipe() {
  int ends[2];
  if (::pipe(ends) != 0) return {};
  fcntl(ends[0], F_SETFD, FD_CLOEXEC);
  fcntl(ends[1], F_SETFD, FD_CLOEXEC);
  return {.read_descriptor = ends[0], .write_end = File(ends[1])};
}

void close_descriptor(int descriptor) { ::close(descriptor); }

bool standard_input_is_file() {
  struct stat status;
  return fstat(STDIN_FILENO, &status) == 0 && S_ISREG(status.st_mode);
}

// /dev/fd/0 opens the file anew, with an offset of its own, where it is one.
File reopen_standard_input() {
  if (!standard_input_is_file()) return File();
  return File(::open("/dev/fd/0", O_RDONLY | O_CLOEXEC));
}

ByteSink& standard_output() {
  static StandardOutput output;
  return output;
}

ByteSource& standard_input() {
  static StandardInput input;
  return input;
}

// POSIX reads every stream as bytes.
void binary_standard_input() {}

bool standard_output_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

bool standard_error_is_terminal() { return isatty(STDERR_FILENO) == 1; }

PathStatus path_status(const char* path) {
  struct stat status;
  if (::stat(path, &status) != 0) return {};
  const PathStatus::Kind kind = S_ISREG(status.st_mode)   ? PathStatus::Kind::kFile
                                : S_ISDIR(status.st_mode) ? PathStatus::Kind::kDirectory
                                                          : PathStatus::Kind::kOther;
  const double modified = static_cast<double>(status.st_mtim.tv_sec) +
                          static_cast<double>(status.st_mtim.tv_nsec) * 1e-9;
  return {kind, modified, identity_of(status)};
}

bool standard_input_identity(FileIdentity& identity) {
  struct stat status;
  if (fstat(STDIN_FILENO, &status) != 0) return false;
  identity = identity_of(status);
  return true;
}

bool standard_output_identity(FileIdentity& identity) {
  struct stat status;
  if (fstat(STDOUT_FILENO, &status) != 0) return false;
  identity = identity_of(status);
  return true;
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

// Descriptors 0 to 2 are opened on /dev/null where they are closed, so that
// no file opened later takes their place (the table must never become
// standard output), and SIGPIPE is ignored, so that a closed output pipe
// shows as a failed write instead of killing the process.
void prepare_process() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1) {
      closed_at_start[fd] = true;
      // open() returns the lowest free descriptor, which is this one.
      ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    }
  }
  signal(SIGPIPE, SIG_IGN);
}

// The handler is set without SA_RESTART, so that it wakes the poll() of a
// read waiting for input. A SIGINT that the process was started ignoring (in
// the background of a shell) stays ignored.
void defer_interrupts() {
  struct sigaction previous = {};
  if (sigaction(SIGINT, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN ||
      pipe2(interrupt_pipe, O_CLOEXEC) != 0) {
    return;
  }
  interrupt_state.store(InterruptState::deferred);
  struct sigaction action = {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

void end_as_interrupted() {
  signal(SIGINT, SIG_DFL);
  raise(SIGINT);
  _exit(128 + SIGINT);  // should SIGINT be blocked by whoever started us
}

bool standard_input_was_closed() { return closed_at_start[STDIN_FILENO]; }

bool standard_output_was_closed() { return closed_at_start[STDOUT_FILENO]; }

std::string last_system_error() { return std::strerror(errno); }

void wait_forever() {
  InterruptState expected = InterruptState::deferred;
  if (!interrupt_state.compare_exchange_strong(expected, InterruptState::not_deferred) &&
      expected == InterruptState::happened) {
    end_as_interrupted();
  }
  // Every Ctrl+C from here on goes to the handler's default action.
  for (;;) pause();
}

bool interrupted() { return interrupt_state.load() == InterruptState::happened; }

QuietStandardError::QuietStandardError() {
  std::fflush(stderr);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null == -1) return;
  saved_ = fcntl(2, F_DUPFD_CLOEXEC, 3);
  if (saved_ != -1) {
    dup2(null, 2);
    const int copy = fcntl(saved_, F_DUPFD_CLOEXEC, 3);
    if (copy != -1) visible_ = fdopen(copy, "w");
    if (copy != -1 && visible_ == nullptr) ::close(copy);
    // Unbuffered, as standard error is.
    if (visible_ != nullptr) std::setvbuf(visible_, nullptr, _IONBF, 0);
  }
  ::close(null);
}

QuietStandardError::~QuietStandardError() {
  if (visible_ != nullptr) std::fclose(visible_);
  if (saved_ == -1) return;
  std::fflush(stderr);
  dup2(saved_, 2);
  ::close(saved_);
}

}  // namespace cw
