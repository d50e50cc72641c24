// Runs the built decoder as a separate process in scratch directories, the way
// a user runs it, and checks what it prints, writes and how it ends.
//
// The same cases run against the Windows build: with CW_DECODER_UNDER_TEST
// naming cw_decoder.exe, each run starts it under Wine (the program in WINE,
// by default "wine"), and the cases that only Windows has, such as files held
// by other programs, use the helper named by CW_HOLD_FILE. A case that cannot
// apply to one of the builds says why where it skips.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "example_output.hpp"
#include "peak_memory.hpp"
#include "scratch_dir.hpp"
#include "test_frames.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using cw::test::read_file;
using cw::test::ScratchDir;
using cw::test::write_file;
using testing::AllOf;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

const std::string kFrame = std::string(cw::test::kExampleFrame) + "\r\n";
const std::string& kRow = cw::test::kExampleRow;
const std::string& kHeader = cw::test::kCsvHeader;
const std::string kBlockEnd = "rg2_d = -32.768 [\x81\x8E]\r\r\n";
const std::string kStart = "Program start\r\r\n";
const std::string kFinished = "Program is finished\r\r\n";

std::string many_frames(int count) {
  std::string input = "receiver noise\r\n";
  for (int i = 0; i < count; ++i) input += kFrame;
  return input;
}

// How the decoder under test is started: its command line before the
// ignored argument that every run passes.
struct DecoderProgram {
  std::vector<std::string> command;
  bool windows = false;
};

const char* environment_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

const DecoderProgram& decoder_program() {
  static const DecoderProgram program = [] {
    const char* exe = std::getenv("CW_DECODER_UNDER_TEST");
    if (exe == nullptr || *exe == '\0') return DecoderProgram{{CW_DECODER_PATH}, false};
    return DecoderProgram{{environment_or("WINE", "wine"), fs::absolute(exe).string()},
                          true};
  }();
  return program;
}

bool windows_build() { return decoder_program().windows; }

// The exit status under Wine of a Windows program that Ctrl+C ends: the low
// byte of STATUS_CONTROL_C_EXIT (0xC000013A).
constexpr int kWindowsControlCExit = 0x3A;

// Replaces this process by `command` with its arguments; returns only when
// that fails.
void exec(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
}

// How standard output of the decoder is set up.
enum class Stdout { pipe, terminal, closed };

// The user that permission tests run the decoder as when the tests run as
// root, who may write anywhere: nobody.
constexpr uid_t kUnprivileged = 65534;

// The decoder running in a directory, with standard output to a pipe (or
// closed) and no standard input.
class Decoder {
 public:
  // With `file_size_limit`, no file that the decoder writes can grow past
  // that many bytes: a disk that fills up.
  Decoder(const fs::path& directory, Stdout stdout_kind = Stdout::pipe,
          bool unprivileged = false, std::optional<rlim_t> file_size_limit = {}) {
    // The reading end and the decoder's end of its standard output: a pipe,
    // or a pseudo-terminal that passes bytes unchanged.
    int fds[2];
    if (stdout_kind == Stdout::terminal) {
      fds[0] = posix_openpt(O_RDWR | O_NOCTTY);
      if (fds[0] < 0 || grantpt(fds[0]) != 0 || unlockpt(fds[0]) != 0) std::abort();
      fds[1] = open(ptsname(fds[0]), O_RDWR | O_NOCTTY);
      termios raw;
      if (fds[1] < 0 || tcgetattr(fds[1], &raw) != 0) std::abort();
      cfmakeraw(&raw);
      tcsetattr(fds[1], TCSANOW, &raw);
    } else if (pipe(fds) != 0) {
      std::abort();
    }
    std::vector<std::string> command = decoder_program().command;
    command.push_back("ignored-argument");
    pid_ = fork();
    if (pid_ == 0) {
      if (unprivileged && geteuid() == 0 &&
          (setgid(kUnprivileged) != 0 || setuid(kUnprivileged) != 0)) {
        _exit(126);
      }
      if (chdir(directory.c_str()) != 0) _exit(127);
      close(fds[0]);
      if (stdout_kind == Stdout::closed) {
        close(STDOUT_FILENO);
      } else {
        dup2(fds[1], STDOUT_FILENO);
      }
      // Wine shows its console on a terminal in the character set of the
      // locale: UTF-8, so that every character shows.
      if (stdout_kind == Stdout::terminal) setenv("LC_ALL", "C.UTF-8", 1);
      close(fds[1]);
      close(STDIN_FILENO);
      if (file_size_limit) {
        // A write past the limit then fails instead of ending the process.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{*file_size_limit, *file_size_limit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
      }
      exec(command);
      _exit(127);
    }
    close(fds[1]);
    stdout_ = fds[0];
  }

  ~Decoder() {
    if (stdout_ >= 0) close(stdout_);
    if (!status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Reads standard output until `text` has arrived, the output ends, or
  // nothing more has come for `patience`, so that a decoder that wrongly
  // waits fails the test instead of hanging it.
  std::string read_until(const std::string& text,
                         std::chrono::milliseconds patience = 20s) {
    std::string output;
    char buffer[65536];
    std::size_t searched = 0;
    while (output.find(text, searched) == std::string::npos) {
      searched = output.size() - std::min(output.size(), text.size());
      pollfd ready{.fd = stdout_, .events = POLLIN, .revents = 0};
      if (poll(&ready, 1, static_cast<int>(patience.count())) != 1) break;
      ssize_t count = read(stdout_, buffer, sizeof buffer);
      if (count <= 0) break;
      output.append(buffer, static_cast<std::size_t>(count));
    }
    return output;
  }

  // Whether any output arrives within `patience`.
  bool has_output_within(std::chrono::milliseconds patience) {
    pollfd ready{.fd = stdout_, .events = POLLIN, .revents = 0};
    return poll(&ready, 1, static_cast<int>(patience.count())) == 1;
  }

  // Reads some output, then closes the reading end for good.
  void read_a_little_and_close() {
    char buffer[16];
    ASSERT_GT(read(stdout_, buffer, sizeof buffer), 0);
    close(stdout_);
    stdout_ = -1;
  }

  // The exit status once the process has ended, or nothing while it still
  // runs after `patience`.
  std::optional<int> exit_status(std::chrono::milliseconds patience = 5s) {
    auto deadline = std::chrono::steady_clock::now() + patience;
    while (!status_) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      } else if (std::chrono::steady_clock::now() >= deadline) {
        break;
      } else {
        std::this_thread::sleep_for(10ms);
      }
    }
    return status_;
  }

  // The most memory the process has held resident so far, in KiB.
  long peak_resident_kib() const { return cw::test::peak_resident_kib(pid_); }

  pid_t pid() const { return pid_; }

  // Ends a waiting decoder the way a user does, with an interrupt.
  int interrupt() {
    kill(pid_, SIGINT);
    return exit_status().value_or(-1);
  }

 private:
  pid_t pid_ = -1;
  int stdout_ = -1;
  std::optional<int> status_;
};

// Whether the unprivileged user can reach and run the decoder where it was
// built (a checkout under root's home may be closed to others).
bool unprivileged_can_run_decoder() {
  pid_t pid = fork();
  if (pid == 0) {
    bool can = setgid(kUnprivileged) == 0 && setuid(kUnprivileged) == 0 &&
               access(CW_DECODER_PATH, X_OK) == 0;
    _exit(can ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool wait_for_file(const fs::path& path, const std::string& contents) {
  for (int i = 0; i < 500; ++i) {
    if (read_file(path) == contents) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(Cli, DecodesTheInputThenWaitsUntilInterrupted) {
  ScratchDir dir;
  write_file(dir / "inputCW.txt",
             "noise\r\n" + kFrame + "XXXXXXXXXXX03" + kFrame.substr(13) + kFrame);
  // An earlier table longer than the new one: it must go, not be overwritten.
  std::string earlier;
  for (int i = 0; i < 100; ++i) earlier += "a row of an earlier run\r\n";
  write_file(dir / "outputCW.csv", earlier);
  Decoder decoder(dir.path());

  std::string console = decoder.read_until(kFinished);
  EXPECT_THAT(console, StartsWith(kStart + "\r\r\nk=0\r\r\n"));
  EXPECT_THAT(console, HasSubstr("CW mode is not normal.\r\r\n\r\r\nk=1\r\r\n"));
  EXPECT_THAT(console, EndsWith(kBlockEnd + kFinished));

  EXPECT_FALSE(decoder.exit_status(200ms)) << "the decoder should wait";
  EXPECT_EQ(read_file(dir / "outputCW.csv"), kHeader + kRow + kRow);
  // Under Wine the interrupt reaches the program as Ctrl+C, which ends it
  // with a status of Windows' own.
  const int status = decoder.interrupt();
  if (windows_build()) {
    EXPECT_NE(status, -1) << "the decoder should end on an interrupt";
  } else {
    EXPECT_EQ(status, 128 + SIGINT);
  }
}

TEST(Cli, EmptyInputGivesTheHeaderAlone) {
  ScratchDir dir;
  write_file(dir / "inputCW.txt", "");
  Decoder decoder(dir.path());
  EXPECT_EQ(decoder.read_until(kFinished), kStart + kFinished);
  EXPECT_EQ(read_file(dir / "outputCW.csv"), kHeader);
}

const std::string kEarlierTable = "rows of an earlier run\r\n";

// Each way a run can fail, with the message it gives. Each failure has a
// message of its own, and all end the run with status -1 (255).
struct Failure {
  const char* name;
  void (*prepare)(const ScratchDir&);
  const char* message;
  // What the table holds afterwards: what it held before when it could not
  // be opened, the rows decoded before the failure otherwise.
  std::optional<std::string> table;
  // Permissions are what make the open fail: run as an unprivileged user.
  // Not for the Windows build: Wine keeps its Windows system in the home of
  // the user running it, so another user cannot start it there.
  bool unprivileged = false;

  // Names the case in test output.
  friend void PrintTo(const Failure& c, std::ostream* out) { *out << c.name; }
};

void write_input(const ScratchDir& dir) { write_file(dir / "inputCW.txt", kFrame); }

const Failure kFailures[] = {
    {"MissingInput", [](const ScratchDir&) {}, "read file open error.\r\r\n",
     kEarlierTable},
    {"InputIsADirectory",
     [](const ScratchDir& dir) { fs::create_directory(dir / "inputCW.txt"); },
     "read file open error.\r\r\n", kEarlierTable},
    // Reading this process's own memory at address 0 fails with an I/O error.
    {"InputCannotBeRead",
     [](const ScratchDir& dir) {
       fs::create_symlink("/proc/self/mem", dir / "inputCW.txt");
     },
     "read file error.\r\r\n", kHeader},
    {"OutputIsADirectory",
     [](const ScratchDir& dir) {
       write_input(dir);
       fs::remove(dir / "outputCW.csv");
       fs::create_directory(dir / "outputCW.csv");
     },
     "write file open error.\r\r\n", std::nullopt},
    {"OutputReadOnly",
     [](const ScratchDir& dir) {
       write_input(dir);
       fs::permissions(dir / "outputCW.csv", fs::perms::owner_read);
     },
     "write file open error.\r\r\n", kEarlierTable, true},
    {"OutputDirectoryNotWritable",
     [](const ScratchDir& dir) {
       write_input(dir);
       fs::remove(dir / "outputCW.csv");
       fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
     },
     "write file open error.\r\r\n", std::nullopt, true},
    // The table's name leads to the receiver log itself: the log is the one
    // copy of a pass, so the table is not opened, and the log keeps every
    // byte.
    {"OutputIsAHardLinkToTheInput",
     [](const ScratchDir& dir) {
       write_input(dir);
       fs::remove(dir / "outputCW.csv");
       fs::create_hard_link(dir / "inputCW.txt", dir / "outputCW.csv");
     },
     "write file open error.\r\r\n", kFrame},
    {"OutputIsASymbolicLinkToTheInput",
     [](const ScratchDir& dir) {
       write_input(dir);
       fs::remove(dir / "outputCW.csv");
       fs::create_symlink("inputCW.txt", dir / "outputCW.csv");
     },
     "write file open error.\r\r\n", kFrame},
    {"InputIsASymbolicLinkToTheOutput",
     [](const ScratchDir& dir) {
       write_file(dir / "outputCW.csv", kFrame);
       fs::create_symlink("outputCW.csv", dir / "inputCW.txt");
     },
     "write file open error.\r\r\n", kFrame},
    // The disk is full from the first byte: the header cannot be written.
    {"OutputCannotBeWritten",
     [](const ScratchDir& dir) {
       write_file(dir / "inputCW.txt", "receiver noise\r\n");
       fs::remove(dir / "outputCW.csv");
       fs::create_symlink("/dev/full", dir / "outputCW.csv");
     },
     "write file error.\r\r\n", std::nullopt},
};

class CliFailure : public testing::TestWithParam<Failure> {};

TEST_P(CliFailure, PrintsItsOwnMessageAndExitsWith255) {
  const Failure& failure = GetParam();
  if (failure.unprivileged && windows_build()) {
    GTEST_SKIP() << "Wine cannot run the Windows build as another user";
  }
  ScratchDir dir;
  write_file(dir / "outputCW.csv", kEarlierTable);
  if (failure.unprivileged && geteuid() == 0) {
    if (!unprivileged_can_run_decoder()) {
      GTEST_SKIP() << "user " << kUnprivileged << " cannot run " << CW_DECODER_PATH;
    }
    ASSERT_EQ(chown(dir.path().c_str(), kUnprivileged, kUnprivileged), 0);
  }
  failure.prepare(dir);

  Decoder decoder(dir.path(), Stdout::pipe, failure.unprivileged);
  EXPECT_EQ(decoder.read_until("\n\n"), kStart + failure.message);
  EXPECT_EQ(decoder.exit_status(), 255);
  if (failure.table) {
    EXPECT_EQ(read_file(dir / "outputCW.csv"), *failure.table);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, CliFailure, testing::ValuesIn(kFailures),
                         [](const testing::TestParamInfo<Failure>& info) {
                           return info.param.name;
                         });

// The disk fills up in the middle of the table: the decoder stops at the
// row that it could not write. The console has whole blocks up to there,
// then the message; the table keeps every byte that fitted.
TEST(Cli, StopsWhereTheTableNoLongerFitsWithTheBlocksUpToThere) {
  if (windows_build()) GTEST_SKIP() << "the file size limit is the test's own process's";
  const int frames = 5000;
  const rlim_t room = 100000;  // the header and some 1400 rows
  ScratchDir dir;
  write_file(dir / "inputCW.txt", many_frames(frames));
  Decoder decoder(dir.path(), Stdout::pipe, false, room);
  const std::string message = "write file error.\r\r\n";
  const std::string console = decoder.read_until(message);
  EXPECT_EQ(decoder.exit_status(), 255);

  ASSERT_THAT(console, AllOf(StartsWith(kStart), EndsWith(message)));
  const std::string blocks =
      console.substr(kStart.size(), console.size() - kStart.size() - message.size());
  std::string expected_blocks;
  int shown = 0;
  while (expected_blocks.size() < blocks.size())
    expected_blocks += cw::test::example_block(shown++);
  EXPECT_EQ(blocks, expected_blocks);
  // The frames of the rows that reached the table were all shown, and those
  // of the rows that did not fit, up to the one that found no room; the rest
  // were not decoded.
  const auto rows_in_table = static_cast<int>((room - kHeader.size()) / kRow.size());
  EXPECT_GT(shown, rows_in_table);
  EXPECT_LT(shown, frames);

  std::string complete_table = kHeader;
  for (int i = 0; i < frames; ++i) complete_table += kRow;
  EXPECT_EQ(read_file(dir / "outputCW.csv"), complete_table.substr(0, room));
}

TEST(Cli, NeedsNoMoreMemoryForALargeInputThanForASmallOne) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer's records grow with the run: the sizes are its own";
#endif
  auto peak_for = [](int frames) {
    ScratchDir dir;
    write_file(dir / "inputCW.txt", many_frames(frames));
    Decoder decoder(dir.path());
    decoder.read_until(kFinished);
    return decoder.peak_resident_kib();
  };
  long small = peak_for(100);
  long large = peak_for(300000);
  ASSERT_GT(small, 0);
  EXPECT_LE(large, small + 1024) << "KiB for 300000 frames against 100";
}

class CliWithoutConsole : public testing::TestWithParam<Stdout> {};

TEST_P(CliWithoutConsole, StillWritesTheWholeTable) {
  // Windows hands a program its standard streams as handles, not as the
  // lowest numbers that its next files would take; under Wine a closed
  // descriptor is no closed Windows handle.
  if (GetParam() == Stdout::closed && windows_build()) {
    GTEST_SKIP() << "no numbered descriptors on Windows";
  }
  // Enough frames for the console text to overflow any pipe buffer.
  const int frames = 5000;
  ScratchDir reference_dir;
  write_file(reference_dir / "inputCW.txt", many_frames(frames));
  Decoder reference(reference_dir.path());
  reference.read_until(kFinished);
  std::string complete = read_file(reference_dir / "outputCW.csv");
  ASSERT_EQ(complete.size(), complete.find("\r\n") + 2 + frames * kRow.size());

  ScratchDir dir;
  write_file(dir / "inputCW.txt", many_frames(frames));
  Decoder decoder(dir.path(), GetParam());
  if (GetParam() == Stdout::pipe) decoder.read_a_little_and_close();
  EXPECT_TRUE(wait_for_file(dir / "outputCW.csv", complete));
  EXPECT_FALSE(decoder.exit_status(200ms)) << "the decoder should be waiting, not killed";
}

INSTANTIATE_TEST_SUITE_P(Stdout, CliWithoutConsole,
                         testing::Values(Stdout::pipe, Stdout::closed),
                         [](const testing::TestParamInfo<Stdout>& info) {
                           return info.param == Stdout::pipe ? "ReaderGoesAway"
                                                             : "Closed";
                         });

// The input is a named pipe that the test writes frame by frame, so that the
// decoder waits for more input in the middle of its pass. A reader at a
// terminal sees each block as soon as it is made; a pipe gets the output in
// large blocks, here all of it at the end.
class CliConsoleFlushing : public testing::TestWithParam<Stdout> {};

TEST_P(CliConsoleFlushing, ShowsEachBlockAtOnceOnlyOnATerminal) {
  // Wine shows a terminal as a console of its own, with escape sequences and
  // line ends changed; and a named pipe is no file that Windows would open as
  // the input, so the pass cannot be held in the middle.
  if (windows_build()) GTEST_SKIP() << "no console and no named pipe as input under Wine";
  ScratchDir dir;
  ASSERT_EQ(mkfifo((dir / "inputCW.txt").c_str(), 0600), 0);
  Decoder decoder(dir.path(), GetParam());
  // Opening blocks until the decoder opens its end.
  std::ofstream input(dir / "inputCW.txt", std::ios::binary);
  const std::string block_start = "\r\r\nk=";

  if (GetParam() == Stdout::terminal) {
    input << kFrame << std::flush;
    EXPECT_THAT(decoder.read_until(kBlockEnd), StartsWith(kStart + block_start + "0"));
    input << kFrame << std::flush;
    EXPECT_THAT(decoder.read_until(kBlockEnd), StartsWith(block_start + "1"));
    input.close();
    EXPECT_EQ(decoder.read_until(kFinished), kFinished);
  } else {
    input << kFrame << kFrame << std::flush;
    EXPECT_FALSE(decoder.has_output_within(300ms))
        << "the pipe got output before the end";
    input.close();
    std::string console = decoder.read_until(kFinished);
    EXPECT_THAT(console, StartsWith(kStart + block_start + "0"));
    EXPECT_THAT(console, HasSubstr(block_start + "1"));
    EXPECT_THAT(console, EndsWith(kBlockEnd + kFinished));
  }
}

INSTANTIATE_TEST_SUITE_P(Stdout, CliConsoleFlushing,
                         testing::Values(Stdout::terminal, Stdout::pipe),
                         [](const testing::TestParamInfo<Stdout>& info) {
                           return info.param == Stdout::terminal ? "Terminal" : "Pipe";
                         });

// Ctrl+C in the middle of the pass: the input is a named pipe that a
// receiver keeps open, ten frames and an eleventh without its line end have
// been read, and the decoder waits for more. It writes the blocks and rows
// of the ten, then ends as an interrupted program does; the eleventh, whose
// line never ended, is no row.
class CliInterruptedWhileReading : public testing::TestWithParam<Stdout> {};

TEST_P(CliInterruptedWhileReading, WritesEveryFrameDecodedThenEndsAsInterrupted) {
  if (windows_build()) GTEST_SKIP() << "no named pipe as input under Wine";
  const int frames = 10;
  ScratchDir dir;
  write_file(dir / "outputCW.csv", kEarlierTable);
  ASSERT_EQ(mkfifo((dir / "inputCW.txt").c_str(), 0600), 0);
  Decoder decoder(dir.path(), GetParam());
  std::ofstream input(dir / "inputCW.txt", std::ios::binary);
  input << many_frames(frames) << kFrame.substr(0, kFrame.size() - 2) << std::flush;

  std::string expected_console = kStart;
  for (int k = 0; k < frames; ++k) expected_console += cw::test::example_block(k);
  std::string console;
  if (GetParam() == Stdout::terminal) {
    // Each block shows at once: all ten have been decoded.
    console = decoder.read_until(expected_console);
  } else {
    // A pipe gets nothing before the end: give the decoder time to read.
    std::this_thread::sleep_for(500ms);
  }
  EXPECT_EQ(decoder.interrupt(), 128 + SIGINT);
  console += decoder.read_until("never comes", 1s);
  EXPECT_EQ(console, expected_console);
  std::string expected_table = kHeader;
  for (int k = 0; k < frames; ++k) expected_table += kRow;
  EXPECT_EQ(read_file(dir / "outputCW.csv"), expected_table);
}

INSTANTIATE_TEST_SUITE_P(Stdout, CliInterruptedWhileReading,
                         testing::Values(Stdout::terminal, Stdout::pipe),
                         [](const testing::TestParamInfo<Stdout>& info) {
                           return info.param == Stdout::terminal ? "Terminal" : "Pipe";
                         });

// Ctrl+C while the console holds the decoder up (a reader that has not yet
// read): once the console takes the output again, the pass stops at its
// next read, and the console and the table have the same frames, every
// block and row whole, and fewer than the input holds. The same under Wine,
// where the interrupt comes as Ctrl+C.
TEST(Cli, InterruptedWhileTheConsoleWaitsKeepsBlocksAndRowsAlike) {
  const int frames = 20000;
  ScratchDir dir;
  write_file(dir / "inputCW.txt", many_frames(frames));
  Decoder decoder(dir.path());
  // The table grows until the console's pipe and buffers are full, then
  // stands still.
  std::uintmax_t size = 0;
  for (int still = 0; still < 30; std::this_thread::sleep_for(20ms)) {
    std::error_code error;
    const std::uintmax_t now = fs::file_size(dir / "outputCW.csv", error);
    still = !error && now == size && now > kHeader.size() ? still + 1 : 0;
    size = error ? 0 : now;
  }
  ASSERT_TRUE(decoder.has_output_within(0ms));
  EXPECT_FALSE(decoder.exit_status(0ms));
  kill(decoder.pid(), SIGINT);
  const std::string console = decoder.read_until("never comes", 2s);
  const int status = decoder.exit_status().value_or(-1);
  if (windows_build()) {
    EXPECT_EQ(status, kWindowsControlCExit);
  } else {
    EXPECT_EQ(status, 128 + SIGINT);
  }

  const std::string table = read_file(dir / "outputCW.csv");
  ASSERT_THAT(table, StartsWith(kHeader));
  const std::size_t rows = (table.size() - kHeader.size()) / kRow.size();
  EXPECT_GT(rows, 0u);
  EXPECT_LT(rows, static_cast<std::size_t>(frames));
  std::string expected_table = kHeader;
  std::string expected_console = kStart;
  for (std::size_t k = 0; k < rows; ++k) {
    expected_table += kRow;
    expected_console += cw::test::example_block(static_cast<int>(k));
  }
  EXPECT_EQ(table, expected_table);
  EXPECT_EQ(console, expected_console);
}

// On a Windows console the degree sign is shown as the sign itself, whatever
// code page the console had: Wine's console writes what it shows to the
// terminal in UTF-8, so the sign arrives there as U+2103.
TEST(Cli, ShowsTheDegreeSignOnAWindowsConsole) {
  if (!windows_build()) GTEST_SKIP() << "a terminal gets the bytes as they are written";
  ScratchDir dir;
  write_file(dir / "inputCW.txt", kFrame);
  Decoder decoder(dir.path(), Stdout::terminal);
  EXPECT_THAT(decoder.read_until("Program is finished"),
              HasSubstr("rg2_d = -32.768 [\u2103]"));
  EXPECT_EQ(read_file(dir / "outputCW.csv"), kHeader + kRow);
}

// Another program holding one of the files, started under Wine with the
// helper cw_hold_file; it lets go when this object is destroyed.
class HeldFile {
 public:
  HeldFile(const fs::path& path, const char* how) {
    std::vector<std::string> command = {
        environment_or("WINE", "wine"),
        fs::absolute(std::getenv("CW_HOLD_FILE")).string(), how, path.string()};
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to_child[0], STDIN_FILENO);
      dup2(from_child[1], STDOUT_FILENO);
      for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) close(fd);
      exec(command);
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    stdin_ = to_child[1];
    // The helper says "holding" once it has the file open.
    char buffer[16] = {};
    holding_ = read(from_child[0], buffer, sizeof buffer - 1) > 0 &&
               std::string(buffer).starts_with("holding");
    close(from_child[0]);
  }
  ~HeldFile() {
    close(stdin_);
    waitpid(pid_, nullptr, 0);
  }
  bool holding() const { return holding_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  bool holding_ = false;
};

// A file held by another program while the decoder runs, and what the
// decoder then does: Windows lets a program that opens a file decide what
// others may do with it meanwhile.
struct Sharing {
  const char* name;
  const char* file;
  const char* how;  // as cw_hold_file takes it
  // The console after "Program start", and the table afterwards.
  std::string console_end;
  std::string table;
  int status;  // -1 while the decoder still waits

  friend void PrintTo(const Sharing& c, std::ostream* out) { *out << c.name; }
};

const Sharing kSharings[] = {
    // The receiver goes on appending to its log.
    {"ReceiverAppendingToTheInput", "inputCW.txt", "receiver", kBlockEnd + kFinished,
     kHeader + kRow, -1},
    // A spreadsheet has the table open and shares only reading.
    {"SpreadsheetHoldingTheTable", "outputCW.csv", "spreadsheet",
     "write file open error.\r\r\n", kEarlierTable, 255},
    {"ReaderSharingEverything", "outputCW.csv", "reader", kBlockEnd + kFinished,
     kHeader + kRow, -1},
};

class CliSharing : public testing::TestWithParam<Sharing> {};

TEST_P(CliSharing, DecodesOrFailsAsTheOtherProgramAllows) {
  if (!windows_build()) GTEST_SKIP() << "POSIX files are always shared";
  const Sharing& sharing = GetParam();
  ScratchDir dir;
  write_file(dir / "inputCW.txt", kFrame);
  write_file(dir / "outputCW.csv", kEarlierTable);
  HeldFile held(dir / sharing.file, sharing.how);
  ASSERT_TRUE(held.holding());

  Decoder decoder(dir.path());
  EXPECT_THAT(decoder.read_until(sharing.console_end),
              AllOf(StartsWith(kStart), EndsWith(sharing.console_end)));
  EXPECT_EQ(decoder.exit_status(200ms).value_or(-1), sharing.status);
  EXPECT_EQ(read_file(dir / "outputCW.csv"), sharing.table);
}

INSTANTIATE_TEST_SUITE_P(Files, CliSharing, testing::ValuesIn(kSharings),
                         [](const testing::TestParamInfo<Sharing>& info) {
                           return info.param.name;
                         });

}  // namespace
