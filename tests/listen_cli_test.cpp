// Runs cw_listen as a user would: on recordings made by cw_listen_gen in a
// scratch directory, in each input format, on bad input, and in the chain
// cw_listen -> inputCW.txt -> cw_decoder.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
using cw::test::read_file;
using cw::test::write_file;
using testing::HasSubstr;

struct Result {
  int status;
  std::string out;
  std::string err;
};

class ListenCli : public testing::Test {
 protected:
  // Runs a shell command in the scratch directory.
  Result run(const std::string& command) {
    const std::string full =
        "cd '" + dir().string() + "' && (" + command + ") >out.txt 2>err.txt";
    const int status = std::system(full.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(scratch_ / "out.txt"),
            read_file(scratch_ / "err.txt")};
  }

  // Makes a recording; gives the frames sent in it.
  std::vector<std::string> record(const std::string& file, const std::string& options) {
    EXPECT_EQ(run(std::string(CW_LISTEN_GEN_PATH) + " " + options + " " + file).status,
              0);
    std::vector<std::string> frames;
    std::istringstream truth(read_file(scratch_ / (file + ".truth")));
    std::string when, kind, text;
    while (truth >> when >> kind >> text) {
      if (kind == "frame") frames.push_back(text);
    }
    return frames;
  }

  const fs::path& dir() const { return scratch_.path(); }

 private:
  cw::test::ScratchDir scratch_{"cw_listen"};
};

// The frames of the frame lines of a receiver log.
std::vector<std::string> frames_of(const std::string& log) {
  std::vector<std::string> frames;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() == 57 && line[0] == '[') frames.push_back(line.substr(11));
  }
  return frames;
}

const std::string kListen = CW_LISTEN_PATH;

struct Format {
  const char* name;
  const char* file;
  const char* options;  // for cw_listen_gen
  const char* listen;   // how cw_listen is given it
  friend void PrintTo(const Format& f, std::ostream* out) { *out << f.name; }
};

const Format kFormats[] = {
    {"Wav16Bit8kHz", "rec.wav", "--rate 8000", "rec.wav"},
    {"WavFloat48kHz", "rec.wav", "--rate 48000 --float", "rec.wav"},
    {"Flac22kHz", "rec.flac", "--rate 22050", "rec.flac"},
    {"Wav192kHz", "rec.wav", "--rate 192000 --transmissions 1", "rec.wav"},
    {"RawOnStandardInput", "rec.raw", "--rate 16000", "--raw --rate 16000 - < rec.raw"},
};

class ListenFormats : public ListenCli, public testing::WithParamInterface<Format> {};

TEST_P(ListenFormats, CopiesEveryFrame) {
  const Format& f = GetParam();
  const std::vector<std::string> sent =
      record(f.file, std::string("--seed 3 --snr 8 ") + f.options);
  const Result listened = run(kListen + " --start 12:00:00 " + f.listen);
  EXPECT_EQ(listened.status, 0) << listened.err;
  EXPECT_EQ(frames_of(listened.out), sent);
  EXPECT_THAT(listened.out, testing::StartsWith("[12:00:0"));
}

INSTANTIATE_TEST_SUITE_P(Inputs, ListenFormats, testing::ValuesIn(kFormats),
                         [](const testing::TestParamInfo<Format>& info) {
                           return info.param.name;
                         });

struct Misuse {
  const char* name;
  void (*prepare)(const fs::path& dir);
  const char* arguments;
  const char* message;  // part of what it says
  friend void PrintTo(const Misuse& m, std::ostream* out) { *out << m.name; }
};

const Misuse kMisuses[] = {
    {"MissingFile", [](const fs::path&) {}, "missing.wav",
     "missing.wav: not an audio file"},
    {"EmptyFile", [](const fs::path& d) { write_file(d / "empty.wav", ""); }, "empty.wav",
     "empty.wav: not an audio file"},
    {"NotAudio",
     [](const fs::path& d) { write_file(d / "log.wav", "[00:00:00] hello\r\n"); },
     "log.wav", "log.wav: not an audio file"},
    {"Truncated",
     [](const fs::path& d) {
       const std::string whole = read_file(d / "good.wav");
       write_file(d / "cut.wav", whole.substr(0, whole.size() / 2));
     },
     "cut.wav", "cut.wav: the file is shorter than its header says"},
    {"UnknownOption", [](const fs::path&) {}, "--loud good.wav",
     "unknown option '--loud'"},
    {"RawWithoutRate", [](const fs::path&) {}, "--raw -", "--raw needs --rate"},
    {"RateOutOfRange", [](const fs::path&) {}, "--raw --rate 4000 -",
     "4000 Hz is outside"},
};

class ListenMisuse : public ListenCli, public testing::WithParamInterface<Misuse> {};

TEST_P(ListenMisuse, SaysWhatIsWrongAndFails) {
  record("good.wav", "--seed 4 --transmissions 1");
  GetParam().prepare(dir());
  const Result listened = run(kListen + " " + GetParam().arguments + " < /dev/null");
  EXPECT_NE(listened.status, 0);
  EXPECT_THAT(listened.err, HasSubstr(GetParam().message));
}

INSTANTIATE_TEST_SUITE_P(Inputs, ListenMisuse, testing::ValuesIn(kMisuses),
                         [](const testing::TestParamInfo<Misuse>& info) {
                           return info.param.name;
                         });

TEST_F(ListenCli, AppendsToTheLogItIsGiven) {
  const std::vector<std::string> sent = record("rec.wav", "--seed 5 --transmissions 1");
  const std::string earlier =
      "[11:59:00] 0200000000000000000000000000000000000000000000\r\n";
  write_file(dir() / "inputCW.txt", earlier);
  ASSERT_EQ(run(kListen + " -o inputCW.txt rec.wav").status, 0);
  ASSERT_EQ(run(kListen + " -o inputCW.txt rec.wav").status, 0);
  const std::string log = read_file(dir() / "inputCW.txt");
  EXPECT_TRUE(log.starts_with(earlier));
  EXPECT_EQ(frames_of(log),
            (std::vector<std::string>{"0200000000000000000000000000000000000000000000",
                                      sent[0], sent[0]}));
}

TEST_F(ListenCli, NeedsNoMoreMemoryForALongLiveInputThanForAShortOne) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer keeps freed memory: the sizes are its own";
#endif
  // The peak resident size, in KiB, as GNU time reports it.
  auto peak_kib = [&](const char* file) {
    const Result r =
        run("/usr/bin/time -f %M " + kListen + " --raw --rate 8000 - < " + file);
    EXPECT_EQ(r.status, 0) << r.err;
    return std::stol(r.err.substr(r.err.find_last_of('\n', r.err.size() - 2) + 1));
  };
  record("short.raw", "--seed 7 --transmissions 1 --pause 5");
  record("long.raw", "--seed 7 --transmissions 1 --pause 1800");  // half an hour
  const long short_kib = peak_kib("short.raw");
  // Holding on to the pause's evidence would take about 2 MiB more.
  EXPECT_LE(peak_kib("long.raw"), short_kib + 1024) << "KiB for 30 minutes against 1";
}

// Runs cw_decoder in the scratch directory until it has finished its pass.
const std::string kDecode =
    std::string(CW_DECODER_PATH) +
    " > console.txt & pid=$!; "
    "while ! grep -q 'Program is finished' console.txt; do sleep 0.05; done; "
    "kill $pid";

TEST_F(ListenCli, SixFramesGoThroughTheListenerAndTheDecoderToTheRightTable) {
  const std::vector<std::string> sent =
      record("rec.wav", "--seed 6 --snr 5 --transmissions 6");
  ASSERT_EQ(sent.size(), 6u);
  // The table of the frames as sent, from a log written from the truth.
  std::string truth_log;
  for (const std::string& frame : sent) truth_log += "[00:00:00] " + frame + "\r\n";
  write_file(dir() / "inputCW.txt", truth_log);
  ASSERT_EQ(run(kDecode).status, 0);
  const std::string expected = read_file(dir() / "outputCW.csv");
  ASSERT_EQ(std::count(expected.begin(), expected.end(), '\n'), 7);

  ASSERT_EQ(run(kListen + " rec.wav > inputCW.txt").status, 0);
  ASSERT_EQ(run(kDecode).status, 0);
  EXPECT_EQ(read_file(dir() / "outputCW.csv"), expected);
}

}  // namespace
