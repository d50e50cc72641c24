// The Windows build of cw_listen against the Linux one: on recordings that
// the Linux cw_listen_gen makes, cw_listen.exe under Wine must write the same
// log, byte for byte (frame lines, word lines, CR LF), save that a '#' line's
// probability of being right may differ in its last digit: the two builds'
// libraries (FFTW, liquid-dsp, libm) round differently, and a probability
// near a digit's edge goes either way. Runs when CW_LISTEN_UNDER_TEST names the exe
// (scripts/test_windows.sh); skipped otherwise.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using cw::test::read_file;

// The lines of a log, each with its CR LF.
std::vector<std::string> lines_of(const std::string& log) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin < log.size()) {
    std::size_t end = log.find('\n', begin);
    end = end == log.npos ? log.size() : end + 1;
    lines.push_back(log.substr(begin, end - begin));
    begin = end;
  }
  return lines;
}

// Where a '#' line's probability of being right ends: "...(not sure:
// 99.68 % right)\r\n".
constexpr const char* kRightMark = " % right";

// The number that ends at `end` of `line`: where it begins, its value (-1:
// none) and one in its last digit.
struct Stated {
  std::size_t begin;
  double value;
  double last_digit;
};
Stated stated_before(const std::string& line, std::size_t end) {
  std::size_t begin = end;
  while (begin > 0 && (std::isdigit(static_cast<unsigned char>(line[begin - 1])) ||
                       line[begin - 1] == '.'))
    --begin;
  const std::string number = line.substr(begin, end - begin);
  const std::size_t point = number.find('.');
  const int decimals =
      point == std::string::npos ? 0 : static_cast<int>(number.size() - point - 1);
  return {begin, number.empty() ? -1 : std::stod(number), std::pow(10.0, -decimals)};
}

// Whether two logs are one copy: the same lines, but for a '#' line's
// probability by at most one in the last digit of either (its digits
// follow the probability, so that one near a digit's edge may be stated
// with one digit more).
bool same_copy(const std::string& linux_log, const std::string& windows_log) {
  const std::vector<std::string> a = lines_of(linux_log), b = lines_of(windows_log);
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    const std::size_t at_a = a[i].rfind(kRightMark), at_b = b[i].rfind(kRightMark);
    if (a[i][0] != '#' || at_a == a[i].npos || at_b == b[i].npos) return false;
    const Stated sa = stated_before(a[i], at_a), sb = stated_before(b[i], at_b);
    // The rest of the lines, without the numbers, must match.
    if (sa.value < 0 || sb.value < 0 ||
        a[i].substr(0, sa.begin) + a[i].substr(at_a) !=
            b[i].substr(0, sb.begin) + b[i].substr(at_b))
      return false;
    if (std::abs(sa.value - sb.value) > std::max(sa.last_digit, sb.last_digit) + 1e-9)
      return false;
  }
  return true;
}

TEST(SameCopy, AllowsOnlyAProbabilitysLastDigit) {
  const std::string frame =
      "[10:00:55] 021E29CF247D6B6B9020F3731CDE19B49A5E6CED7EB792\r\n";
  const auto line = [](const std::string& text, const std::string& right) {
    return "# [10:00:07] heard \"" + text + "\" (not sure: " + right + " % right)\r\n";
  };
  const std::string unsure = line("021B8A", "99.68");
  EXPECT_TRUE(same_copy(frame + unsure, frame + unsure));
  EXPECT_TRUE(same_copy(frame + unsure, frame + line("021B8A", "99.69")));
  EXPECT_TRUE(same_copy(frame + line("021B8A", "99.01"), frame + line("021B8A", "99.0")));
  EXPECT_FALSE(same_copy(frame + unsure, frame + line("021B8A", "99.70")));
  EXPECT_FALSE(same_copy(frame + unsure, frame + line("021B8B", "99.68")));
  EXPECT_FALSE(same_copy(frame + unsure, frame +
                                             "# [10:00:07] heard \"021B8A\" (not sure: "
                                             "cut short, 99.68 % right)\r\n"));
  EXPECT_FALSE(same_copy(frame + unsure, unsure + frame));
  EXPECT_FALSE(same_copy(frame, frame + unsure));
  // Text mode on Windows would turn the log's CR LF into CR CR LF.
  EXPECT_FALSE(same_copy(frame, frame.substr(0, frame.size() - 2) + "\r\r\n"));
  // A frame line's characters must match exactly.
  EXPECT_FALSE(same_copy("[10:00:55] 1.4 % right\r\n", "[10:00:55] 1.5 % right\r\n"));
}

const char* cw_listen_exe() {
  const char* exe = std::getenv("CW_LISTEN_UNDER_TEST");
  return exe != nullptr && *exe != '\0' ? exe : nullptr;
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

class ListenWindows : public testing::Test {
 protected:
  void SetUp() override {
    if (cw_listen_exe() == nullptr) GTEST_SKIP() << "CW_LISTEN_UNDER_TEST is not set";
    const char* wine = std::getenv("WINE");
    windows_ = quoted(wine != nullptr && *wine != '\0' ? wine : "wine") + " " +
               quoted(fs::absolute(cw_listen_exe()).string());
  }

  // Runs a shell command in the scratch directory; gives its standard output.
  std::string run(const std::string& command) {
    const std::string full = "cd " + quoted(scratch_.path().string()) + " && (" +
                             command + ") >out.bin 2>err.txt";
    const int status = std::system(full.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << command << "\n"
        << read_file(scratch_ / "err.txt");
    return read_file(scratch_ / "out.bin");
  }

  // The logs of the Linux cw_listen and of the Windows one, given the same
  // arguments and the same start of the command line (`input`, a pipe).
  void expect_same_copy(const std::string& arguments, const std::string& input = "") {
    const std::string linux_log = run(input + quoted(CW_LISTEN_PATH) + " " + arguments);
    const std::string windows_log = run(input + windows_ + " " + arguments);
    EXPECT_FALSE(linux_log.empty()) << arguments;
    EXPECT_TRUE(same_copy(linux_log, windows_log)) << arguments << "\nLinux:\n"
                                                   << linux_log << "Windows:\n"
                                                   << windows_log;
  }

  // Runs a command that is to fail; gives its status and standard error,
  // its last line end, Windows' CR LF (the C runtime's text mode), made LF.
  std::pair<int, std::string> run_failing(const std::string& command) {
    const std::string full = "cd " + quoted(scratch_.path().string()) + " && (" +
                             command + ") >out.bin 2>err.txt";
    const int status = std::system(full.c_str());
    std::string err = read_file(scratch_ / "err.txt");
    if (err.ends_with("\r\n")) err.erase(err.size() - 2, 1);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, err};
  }

  void record(const std::string& file, const std::string& options) {
    run(quoted(CW_LISTEN_GEN_PATH) + " " + options + " " + file);
  }

  cw::test::ScratchDir scratch_{"cw_listen_windows"};
  std::string windows_;
};

struct Recording {
  const char* name;
  const char* options;  // for cw_listen_gen
};

void PrintTo(const Recording& recording, std::ostream* out) {
  *out << recording.name << " (" << recording.options << ")";
}

// Strong to weak, so that frame lines, '#' lines and word lines all come up.
const Recording kRecordings[] = {
    {"strong", "--seed 21 --snr 10"},
    {"clear", "--seed 22 --snr 0 --wpm 25 --tone 850"},
    {"weak", "--seed 23 --snr -8"},
    {"faint", "--seed 24 --snr -10"},
    {"wandering_fading", "--seed 25 --snr -3 --drift 30 --fade 0.5 --jitter 0.05"},
    {"slow_float", "--seed 26 --snr 0 --wpm 12 --transmissions 2 --float"},
};

class ListenWindowsRecordings : public ListenWindows,
                                public testing::WithParamInterface<Recording> {};

TEST_P(ListenWindowsRecordings, CopiesAsLinuxDoes) {
  record("pass.wav", GetParam().options);
  expect_same_copy("--start 10:00:00 pass.wav");
}

INSTANTIATE_TEST_SUITE_P(Recordings, ListenWindowsRecordings,
                         testing::ValuesIn(kRecordings),
                         [](const auto& info) { return std::string(info.param.name); });

// FLAC through the Windows build's own libFLAC.
TEST_F(ListenWindows, ReadsFlacAsLinuxDoes) {
  record("pass.flac", "--seed 27 --snr -5 --transmissions 2");
  expect_same_copy("--start 10:00:00 pass.flac");
}

// Standard input, raw samples or a whole WAV file: read in text mode, a 0x1A
// byte would end it and CR LF pairs would lose their CR.
TEST_F(ListenWindows, ReadsStandardInputAsLinuxDoes) {
  record("pass.raw", "--seed 28 --snr 0 --transmissions 2");
  expect_same_copy("--raw --rate 8000 --start 10:00:00 -", "cat pass.raw | ");
  record("pass.wav", "--seed 28 --snr 0 --transmissions 2");
  expect_same_copy("--start 10:00:00 -", "cat pass.wav | ");
}

// A file name beyond ASCII goes through the wide-character interfaces.
TEST_F(ListenWindows, OpensAndAppendsToFilesNamedBeyondAscii) {
  record("pass.wav", "--seed 29 --snr 5 --transmissions 2");
  run("cp pass.wav 'réception ñ.wav'");
  const std::string linux_log =
      run(quoted(CW_LISTEN_PATH) + " --start 10:00:00 pass.wav");
  run(windows_ + " --start 10:00:00 'réception ñ.wav' -o 'journal é.txt'");
  EXPECT_TRUE(same_copy(linux_log, read_file(scratch_ / "journal é.txt")));
}

// Windows gives its reasons with a period and CR LF at the end: the message
// is still one line, the reason's period gone, nothing after it on a line of
// its own.
TEST_F(ListenWindows, SaysTheSystemsReasonOnOneLine) {
  record("good.wav", "--seed 30 --transmissions 1");
  struct Case {
    const char* arguments;
    const char* begins;
  };
  const Case cases[] = {
      {"missing.wav", "cw_listen: missing.wav: "},
      {"-o missing/log.txt good.wav",
       "cw_listen: missing/log.txt: cannot be opened to "
       "append to ("},
  };
  for (const Case& c : cases) {
    const auto [status, err] = run_failing(windows_ + " " + c.arguments);
    EXPECT_EQ(status, 2) << c.arguments;
    EXPECT_TRUE(err.starts_with(c.begins)) << err;
    EXPECT_GT(err.size(), std::string(c.begins).size() + 2) << err;
    EXPECT_EQ(err.find('\r'), err.npos) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    EXPECT_FALSE(err.ends_with(".\n") || err.ends_with(".)\n")) << err;
  }
}

TEST_F(ListenWindows, TakesOptionsAsLinuxDoes) {
  record("good.wav", "--seed 31 --transmissions 1");
  run("cp good.wav ./-x.wav");
  expect_same_copy("--start 10:00:00 -- -x.wav");
  expect_same_copy("--start 10:00:00 -o - good.wav");
  const auto [status, err] = run_failing(windows_ + " -o a.txt -o b.txt good.wav");
  EXPECT_EQ(status, 2);
  EXPECT_EQ(err, "cw_listen: option -o is given twice\n");
}

// A WAV whose header gives no size for its samples (0 or 0xFFFFFFFF), by
// name and through a pipe, which the Windows build hands to libsndfile
// through a pipe of its own; and FLAC, which cannot go through one.
TEST_F(ListenWindows, ReadsUnsizedWavsAndRefusesFlacThroughAPipeAsLinuxDoes) {
  record("good.wav", "--seed 32 --transmissions 2");
  const std::string wav = read_file(scratch_ / "good.wav");
  for (const std::uint32_t size : {0u, 0xFFFFFFFFu}) {
    std::string unsized = wav;
    for (std::size_t i = 0; i < 4; ++i)
      unsized[40 + i] = static_cast<char>(size >> 8 * i);
    cw::test::write_file(scratch_ / "unsized.wav", unsized);
    expect_same_copy("--start 10:00:00 unsized.wav");
    expect_same_copy("--start 10:00:00 -", "cat unsized.wav | ");
    expect_same_copy("--start 10:00:00 - < unsized.wav");
  }
  record("good.flac", "--seed 32 --transmissions 1");
  const auto [status, err] = run_failing("cat good.flac | " + windows_ + " -");
  EXPECT_EQ(status, 2);
  EXPECT_EQ(err,
            "cw_listen: standard input: FLAC cannot be read from a pipe: give its "
            "name\n");
}

}  // namespace
