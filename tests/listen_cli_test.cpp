// Runs cw_listen as a user would: on recordings made by cw_listen_gen in a
// scratch directory, in each input format, on bad command lines and hostile
// input (spoiled samples, a WAV through a pipe, several channels), on
// outputs that fail, and in the chain cw_listen -> inputCW.txt -> cw_decoder.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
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

// What one shell command left behind. The status is the exit code of the last command in it, or -1
// if the shell itself did not exit normally.
struct Result {
  int status;
  std::string out;
  std::string err;
};

// Fixture for the tests below: record() makes the input, run() calls a program on it, and a test
// compares the frames that record() gave back with those frames_of() finds in the output.
// GoogleTest builds a new fixture object for each test, so recordings and logs are made again in
// every one and no test may count on another's files.
class ListenCli : public testing::Test {
 protected:
  // Runs a shell command in the scratch directory.
  Result run(const std::string& command) {
    // The parentheses make the two redirections cover a whole pipeline or list, while a
    // redirection inside the command, such as `> status.txt` or `>&-`, still wins for the part it
    // stands on. The cd comes first, so out.txt and err.txt land in the scratch directory. The
    // directory stands in single quotes, so its path must not hold one.
    const std::string full =
        "cd '" + dir().string() + "' && (" + command + ") >out.txt 2>err.txt";
    // This gives a wait status, not an exit code: on Linux an exit with 2 comes back as 512, which
    // is why it goes through WEXITSTATUS before anyone compares it.
    const int status = std::system(full.c_str());
    // Both files are read into the result at once, because the next run() overwrites them. A test
    // can therefore hold several results side by side.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(scratch_ / "out.txt"),
            read_file(scratch_ / "err.txt")};
  }

  // Makes a recording; gives the frames sent in it.
  std::vector<std::string> record(const std::string& file, const std::string& options) {
    // An EXPECT and not an ASSERT, since the fatal kind only compiles in functions returning void.
    // After a failure here the test goes on, with whatever truth file there is.
    EXPECT_EQ(run(std::string(CW_LISTEN_GEN_PATH) + " " + options + " " + file).status,
              0);
    // The generator leaves its account of what it sent beside the recording, as FILE.truth:
    // rec.wav has rec.wav.truth.
    std::vector<std::string> frames;
    std::istringstream truth(read_file(scratch_ / (file + ".truth")));
    std::string when, kind, text;
    // Entries are read as groups of three words, whatever the line ends. An entry with more or
    // fewer words would shift all those after it, so the truth format must keep to three.
    while (truth >> when >> kind >> text) {
      // Entries of another kind are passed over. The order of sending is kept, and the tests
      // compare in that order.
      if (kind == "frame") frames.push_back(text);
    }
    return frames;
  }

  // The test bodies are classes derived from this one and cannot reach the private scratch_, so
  // they build their paths from this.
  const fs::path& dir() const { return scratch_.path(); }

 private:
  cw::test::ScratchDir scratch_{"cw_listen"};
};

// The frames of the frame lines of a receiver log.
std::vector<std::string> frames_of(const std::string& log) {
  // Takes any text and keeps only lines with the shape of a frame line, so that notes, plain text
  // and half-written lines in a log need no handling by the callers. No match gives an empty
  // vector, which tests use to say that nothing was heard.
  std::vector<std::string> frames;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    // getline() splits at the line feed only, so the carriage return of a CRLF log is still on the
    // line and would make it 58 characters long.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A time such as "[12:00:01] " takes 11 characters and a frame 46 hexadecimal digits, together
    // 57. The digits themselves are not checked. A torn line such as "[11:59:30] DE" has 13
    // characters and is left out. Testing the size first also keeps line[0] and substr(11) within
    // the string.
    if (line.size() == 57 && line[0] == '[') frames.push_back(line.substr(11));
  }
  return frames;
}

// Pasted unquoted into shell commands, so the path must hold no space or other character the shell
// treats specially. The macro has to be a string literal, as the tables below join it to other
// literals at compile time.
const std::string kListen = CW_LISTEN_PATH;

// One input format as both programs need it told: `file` and `options` go to the generator,
// `listen` to the listener.
struct Format {
  const char* name;
  const char* file;
  const char* options;  // for cw_listen_gen
  const char* listen;   // how cw_listen is given it
  // GoogleTest finds this by argument-dependent lookup and prints the name for a parameter, where
  // it would otherwise dump the bytes of the struct.
  friend void PrintTo(const Format& f, std::ostream* out) { *out << f.name; }
};

// The names become parts of test names, so they must be unique and made of letters and digits.
// Samples without a header carry no rate, so the last row has to state 16000 twice, once for each
// program, and the two must agree.
const Format kFormats[] = {
    {"Wav16Bit8kHz", "rec.wav", "--rate 8000", "rec.wav"},
    {"WavFloat48kHz", "rec.wav", "--rate 48000 --float", "rec.wav"},
    {"Flac22kHz", "rec.flac", "--rate 22050", "rec.flac"},
    {"Wav192kHz", "rec.wav", "--rate 192000 --transmissions 1", "rec.wav"},
    {"RawOnStandardInput", "rec.raw", "--rate 16000", "--raw --rate 16000 - < rec.raw"},
};

// Joins the fixture to the parameter, so that a TEST_P body has both run() and GetParam().
class ListenFormats : public ListenCli, public testing::WithParamInterface<Format> {};

// The seed and the noise are the same for all rows; only the container, the sample type, the rate
// and, in one row, the number of transmissions change.
TEST_P(ListenFormats, CopiesEveryFrame) {
  const Format& f = GetParam();
  const std::vector<std::string> sent =
      record(f.file, std::string("--seed 3 --snr 8 ") + f.options);
  // With a given start the log's times can be foretold and there is no note about where they count
  // from, so the error output can be required to be empty.
  const Result listened = run(kListen + " --start 12:00:00 " + f.listen);
  EXPECT_EQ(listened.status, 0) << listened.err;
  EXPECT_EQ(listened.err, "");
  // Whole vectors are compared: a frame that is missing, doubled, garbled or out of order fails
  // the test, as does one that was never sent.
  EXPECT_EQ(frames_of(listened.out), sent);
  // Leaves the last digit of the seconds open: the first line must be stamped within ten seconds
  // of the given start.
  EXPECT_THAT(listened.out, testing::StartsWith("[12:00:0"));
}

// Makes one test for each row of the table, so a new row needs no other change.
INSTANTIATE_TEST_SUITE_P(Inputs, ListenFormats, testing::ValuesIn(kFormats),
                         [](const testing::TestParamInfo<Format>& info) {
                           return info.param.name;
                         });

TEST_F(ListenCli, CopiesWhatAnotherProgramKeyedIntoAnMp3) {
  // ebook2cw's keying (its sine started afresh on every element), without
  // noise, at 22050 Hz: an MP3 whose length libsndfile can only estimate,
  // and which the whole file falls short of.
  const std::string frame = "020001E240A501020304050E7401F409C4FF3800008000";
  // The frame is the only part of the text that comes out as a 57-character line, so the call
  // before it does not show up in frames_of().
  write_file(dir() / "text.txt", "|S1000 DE AB1CDE " + frame + " |S2000\n");
  // HOME is set to the scratch directory so that settings in the user's own home are not picked up
  // there. The ASSERT stops the test if the encoder fails, as there would be no cw.mp3 to hear.
  ASSERT_EQ(run("HOME=. ebook2cw -w 20 -e 20 -W 0 -f 613.7 -R 50 -F 50 -T 0 -s 22050 "
                "-c - -o cw -p text.txt")
                .status,
            0);
  // Ending before the estimated length must not count as truncation here, unlike the WAV cut in
  // half in kMisuses: status 0 and no message are required.
  const Result r = run(kListen + " --start 12:00:00 cw.mp3");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(frames_of(r.out), std::vector<std::string>{frame});
}

// A 16-bit PCM WAV of `samples` (interleaved over `channels`), as a writer
// that cannot go back to fill in the sizes leaves it when `sizes` is given.
std::string wav16(const std::vector<std::int16_t>& samples, int channels, int rate,
                  std::optional<std::uint32_t> sizes = std::nullopt) {
  // Little-endian, as RIFF wants it: each cast keeps the low eight bits, so 8000 (0x1F40) becomes
  // 40 1F 00 00. The braces build the string from a list of characters, which keeps zero bytes
  // that a C string would end at.
  auto u32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8),
                       static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
  };
  // Keeps only the low 16 bits of what it is given.
  auto u16 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8)};
  };
  // Two bytes for each value. `samples` already counts the values of all channels, so the channel
  // count must not be multiplied in again.
  const auto data = static_cast<std::uint32_t>(samples.size() * 2);
  // The header is 44 bytes. The RIFF size leaves out its own first 8, hence data + 36. With
  // `sizes` the same number goes into both size fields and no longer says anything about the real
  // length. For two channels at 8000 Hz the byte rate is 32000 and the frame size 4. The format
  // tag stands at byte 20, which the GSM row of kMisuses relies on.
  std::string wav = "RIFF" + u32(sizes.value_or(data + 36)) + "WAVEfmt " + u32(16) +
                    u16(1) + u16(channels) + u32(rate) + u32(rate * channels * 2) +
                    u16(channels * 2) + u16(16) + "data" + u32(sizes.value_or(data));
  // Going through the unsigned type keeps the bit pattern of negative samples: -2 is written as FE
  // FF.
  for (std::int16_t v : samples) wav += u16(static_cast<std::uint16_t>(v));
  return wav;
}

// The samples of a 16-bit mono WAV that cw_listen_gen made (a 44-byte header).
std::vector<std::int16_t> samples_of(const std::string& wav) {
  // The inverse of the sample loop in wav16(), for one fixed header length. It does not look for
  // the data chunk, so a float WAV, whose samples start later, must not be given to it.
  std::vector<std::int16_t> samples;
  // The bound i + 1 keeps both bytes of a sample inside the string. A file of 44 bytes or fewer
  // gives no samples.
  for (std::size_t i = 44; i + 1 < wav.size(); i += 2) {
    // The bytes are made unsigned first: a plain char of 0xFE may be negative, and its sign bits
    // would swamp the high byte in the OR. FE FF gives 0xFFFE, which is -2 as a 16-bit sample. The
    // shift binds tighter than the OR.
    samples.push_back(
        static_cast<std::int16_t>(static_cast<unsigned char>(wav[i]) |
                                  static_cast<unsigned char>(wav[i + 1]) << 8));
  }
  return samples;
}

// One bad call: what to put in the scratch directory, what to pass, and the message that must come
// back.
struct Misuse {
  const char* name;
  // A plain function pointer, so the lambdas in the table can capture nothing. It is called after
  // good.wav and good.flac have been made, and may read them but must leave good.wav as it is.
  void (*prepare)(const fs::path& dir);
  // Pasted into the shell command as it stands, so it may hold redirections and further commands
  // as well as arguments.
  const char* arguments;
  // What it says: all of it where it ends in a line end, else how it begins
  // (where the rest is libsndfile's).
  const char* message;
  friend void PrintTo(const Misuse& m, std::ostream* out) { *out << m.name; }
};

// For rows that need no file beyond the two recordings.
void nothing(const fs::path&) {}

// Each row runs as `cw_listen < /dev/null ARGUMENTS`. The shell applies redirections from left to
// right, so a `<&-` or `< good.wav` in the row overrides /dev/null. A row that needs a pipe first
// ends the given command harmlessly with --version and then starts a pipeline of its own; the
// status tested is then that of the listener at its end.
const Misuse kMisuses[] = {
    {"MissingFile", nothing, "missing.wav",
     "cw_listen: missing.wav: No such file or directory\n"},
    {"MissingFileAfterDoubleDash", nothing, "-- -x.wav",
     "cw_listen: -x.wav: No such file or directory\n"},
    {"EmptyFile", [](const fs::path& d) { write_file(d / "empty.wav", ""); }, "empty.wav",
     "cw_listen: empty.wav: not an audio file that can be read ("},
    {"NotAudio",
     [](const fs::path& d) { write_file(d / "log.wav", "[00:00:00] hello\r\n"); },
     "log.wav", "cw_listen: log.wav: not an audio file that can be read ("},
    {"ADirectory", nothing, ".", "cw_listen: .: a directory, not an audio file\n"},
    {"Truncated",
     [](const fs::path& d) {
       // The header still states the full size while half the bytes are gone, which is what tells
       // this file from one whose header gives no size.
       const std::string whole = read_file(d / "good.wav");
       write_file(d / "cut.wav", whole.substr(0, whole.size() / 2));
     },
     "cut.wav",
     "cw_listen: cut.wav: the file is shorter than its header says (truncated)\n"},
    {"HeaderAlone",
     [](const fs::path& d) {
       // The header promises samples and none follow. The answer expected is that there are none,
       // not that the file is truncated.
       write_file(d / "header.wav", read_file(d / "good.wav").substr(0, 44));
     },
     "header.wav", "cw_listen: header.wav: the file holds no samples\n"},
    {"NoSuchChannel",
     [](const fs::path& d) {
       // 16000 zeros over two channels make one second at 8000 Hz. Channel 3 is within the
       // option's own range of 1 to 1024, so the error can only come once the file's channel count
       // is known.
       write_file(d / "stereo.wav", wav16(std::vector<std::int16_t>(16000), 2, 8000));
     },
     "--channel 3 stereo.wav",
     "cw_listen: stereo.wav: there is no channel 3: it has 2\n"},
    {"UnknownOption", nothing, "--loud good.wav",
     "cw_listen: unknown option '--loud' (--help lists them)\n"},
    {"NoRecording", nothing, "",
     "cw_listen: no RECORDING given (--help says how to call cw_listen)\n"},
    {"DeviceAndARecording", nothing, "--device=pulse good.wav",
     "cw_listen: --device=pulse and 'good.wav': a sound input or a recording, not "
     "both\n"},
    {"DeviceWithRaw", nothing, "--device --raw --rate 8000",
     "cw_listen: --raw and --rate are for samples on standard input, not --device\n"},
    {"DeviceWithAStart", nothing, "--device --start 12:00:00",
     "cw_listen: --start is for recordings: live input is timed by the system clock\n"},
    {"TwoRecordings", nothing, "good.wav other.wav",
     "cw_listen: 'other.wav' is one argument too many (one RECORDING at a time)\n"},
    {"MissingValue", nothing, "good.wav --tone",
     "cw_listen: option --tone needs a value (HZ, 0, or 200 to below 96000)\n"},
    {"RawWithoutRate", nothing, "--raw -", "cw_listen: --raw needs --rate HZ\n"},
    {"RawFromAFile", nothing, "--raw --rate 8000 good.wav",
     "cw_listen: --raw reads standard input: give '-' as the recording\n"},
    {"RateForAFile", nothing, "--rate 8000 good.wav",
     "cw_listen: --rate is for --raw input: a file says its own\n"},
    {"RateTooLow", nothing, "--raw --rate 4000 -",
     "cw_listen: option --rate: '4000' is not a whole number from 8000 to 192000\n"},
    {"RateBeyondAnInteger", nothing, "--raw --rate 1e10 -",
     "cw_listen: option --rate: '1e10' is not a whole number from 8000 to 192000\n"},
    {"RateNotWhole", nothing, "--raw --rate 0.5 -",
     "cw_listen: option --rate: '0.5' is not a whole number from 8000 to 192000\n"},
    {"ToneNotANumber", nothing, "--tone abc good.wav",
     "cw_listen: option --tone: 'abc' is neither 0 nor a number from 200 to below "
     "96000\n"},
    {"ToneInfinite", nothing, "--tone inf good.wav",
     "cw_listen: option --tone: 'inf' is neither 0 nor a number from 200 to below "
     "96000\n"},
    {"ToneWithTrailingText", nothing, "--tone=700Hz good.wav",
     "cw_listen: option --tone: '700Hz' is neither 0 nor a number from 200 to below "
     "96000\n"},
    {"ToneAtHalfTheHighestRate", nothing, "--tone 96000 good.wav",
     "cw_listen: option --tone: '96000' is neither 0 nor a number from 200 to below "
     "96000\n"},
    {"ToneBelowTheLowest", nothing, "--tone 199 good.wav",
     "cw_listen: option --tone: '199' is neither 0 nor a number from 200 to below "
     "96000\n"},
    {"ToneAtHalfTheRate", nothing, "--tone 4000 good.wav",
     "cw_listen: good.wav: tone 4000 Hz is not 0 (find it) nor from 200 Hz to below half "
     "the sample rate, 4000 Hz\n"},
    {"SpeedTooFast", nothing, "--tone 700 --wpm 134 good.wav",
     "cw_listen: option --wpm: '134' is neither 0 nor a number from 5 to 60\n"},
    {"SpeedTooSlowThoughTheUsageOnceSaidFrom0", nothing, "--wpm 4.9 good.wav",
     "cw_listen: option --wpm: '4.9' is neither 0 nor a number from 5 to 60\n"},
    {"LogGivenTwice", nothing, "-o a.txt -o b.txt good.wav",
     "cw_listen: option -o is given twice\n"},
    {"FlagGivenTwice", nothing, "--raw --rate 8000 --raw -",
     "cw_listen: option --raw is given twice\n"},
    {"StandardOutputClosed", nothing, "good.wav >&-",
     "cw_listen: standard output is closed: the log would go nowhere (-o FILE appends it "
     "to a file)\n"},
    {"LogToAClosedStandardOutput", nothing, "-o - good.wav >&-",
     "cw_listen: standard output is closed: the log would go nowhere (-o FILE appends it "
     "to a file)\n"},
    // Standard output, closed, is /dev/null by every name it has.
    {"LogToAClosedStandardOutputByName", nothing, "-o /dev/stdout good.wav >&-",
     "cw_listen: standard output is closed: the log would go nowhere (-o FILE appends it "
     "to a file)\n"},
    {"RawFromAClosedStandardInput", nothing, "--raw --rate 8000 - <&-",
     "cw_listen: standard input is closed: there is nothing to hear\n"},
    {"WavFromAClosedStandardInput", nothing, "- <&-",
     "cw_listen: standard input is closed: there is nothing to hear\n"},
    {"RawFromAnEmptyStandardInput", nothing, "--raw --rate 8000 -",
     "cw_listen: standard input: it ended before any sample\n"},
    {"FlacThroughAPipe", nothing,
     "--version > /dev/null; cat good.flac | " CW_LISTEN_PATH " -",
     "cw_listen: standard input: FLAC cannot be read from a pipe: give its name\n"},
    {"NotAudioThroughAPipe", nothing,
     "--version > /dev/null; echo hello | " CW_LISTEN_PATH " -",
     "cw_listen: standard input: not an audio file that can be read ("},
    // The whole stream was seen: giving its name would not help.
    {"HeaderCutShortThroughAPipe",
     [](const fs::path& d) {
       // Byte 30 lies inside the format chunk, whose 16-byte body takes bytes 20 to 35, so the
       // stream ends before any data chunk.
       write_file(d / "cut.wav", read_file(d / "good.wav").substr(0, 30));
     },
     "--version > /dev/null; cat cut.wav | " CW_LISTEN_PATH " -",
     "cw_listen: standard input: not an audio file that can be read ("},
    {"GsmWavThroughAPipe",
     [](const fs::path& d) {
       // The header is all it takes: a WAV of GSM 6.10 (format 0x31).
       std::string wav = wav16(std::vector<std::int16_t>(500), 1, 8000);
       // Changes the low byte of the format tag from 1 (PCM) to 0x31; the high byte stays 0.
       wav[20] = 0x31;
       write_file(d / "gsm.wav", wav);
     },
     "--version > /dev/null; cat gsm.wav | " CW_LISTEN_PATH " -",
     "cw_listen: standard input: GSM in WAV cannot be read from a pipe: give its name\n"},
    {"SureAMargin", nothing, "--sure 7 good.wav",
     "cw_listen: option --sure: '7' is not a number from 0.0001 to 0.5\n"},
    {"ChannelZero", nothing, "--channel 0 good.wav",
     "cw_listen: option --channel: '0' is not a whole number from 1 to 1024\n"},
    {"StartWithTrailingText", nothing, "--start 2026-12-22T12:00:00Zjunk good.wav",
     "cw_listen: option --start: '2026-12-22T12:00:00Zjunk' is no time (HH:MM:SS or "
     "YYYY-MM-DDTHH:MM:SS, either with Z)\n"},
    {"StartInMonth99", nothing, "--start 2026-99-22T12:00:00 good.wav",
     "cw_listen: option --start: '2026-99-22T12:00:00' is no time (HH:MM:SS or "
     "YYYY-MM-DDTHH:MM:SS, either with Z)\n"},
    {"StartOnFebruary30", nothing, "--start 2026-02-30T12:00:00Z good.wav",
     "cw_listen: option --start: '2026-02-30T12:00:00Z' is no time (HH:MM:SS or "
     "YYYY-MM-DDTHH:MM:SS, either with Z)\n"},
    {"StartAtHour24", nothing, "--start 24:00:00 good.wav",
     "cw_listen: option --start: '24:00:00' is no time (HH:MM:SS or YYYY-MM-DDTHH:MM:SS, "
     "either with Z)\n"},
    {"StartWithOneDigitHour", nothing, "--start 1:00:00 good.wav",
     "cw_listen: option --start: '1:00:00' is no time (HH:MM:SS or YYYY-MM-DDTHH:MM:SS, "
     "either with Z)\n"},
    {"LogIsTheRecording", nothing, "-o good.wav good.wav",
     "cw_listen: -o good.wav is the recording itself: the log would be appended to it\n"},
    {"LogIsTheRecordingByAnotherName",
     [](const fs::path& d) { fs::create_hard_link(d / "good.wav", d / "same.wav"); },
     "-o same.wav ./good.wav",
     "cw_listen: -o same.wav is the recording itself: the log would be appended to it\n"},
    {"LogIsTheRecordingOnStandardInput", nothing, "- -o good.wav < good.wav",
     "cw_listen: -o good.wav is the recording itself: the log would be appended to it\n"},
    {"LogCannotBeOpened", nothing, "-o missing/log.txt good.wav",
     "cw_listen: missing/log.txt: cannot be opened to append to (No such file or "
     "directory)\n"},
    {"LogIsADirectory", nothing, "-o . good.wav",
     "cw_listen: .: cannot be opened to append to (Is a directory)\n"},
};

class ListenMisuse : public ListenCli, public testing::WithParamInterface<Misuse> {};

// All rows share three rules: status 2, the stated message, and a recording that is byte for byte
// what it was.
TEST_P(ListenMisuse, SaysWhatIsWrongAndFailsLeavingTheRecordingAsItWas) {
  // Made for every row, including those that name neither, so that a complaint about an option
  // cannot be hidden by a missing file.
  record("good.wav", "--seed 4 --transmissions 1");
  record("good.flac", "--seed 4 --transmissions 1");
  // Taken before anything else touches the directory, as the reference for the last check.
  const std::string recording = read_file(dir() / "good.wav");
  GetParam().prepare(dir());
  // Standard input is empty unless the arguments say otherwise.
  const Result listened = run(kListen + " < /dev/null " + GetParam().arguments);
  EXPECT_EQ(listened.status, 2);
  const std::string message = GetParam().message;
  // The line end decides how strict the comparison is. Leaving it off a message in the table by
  // mistake would quietly turn the exact match into a match of the beginning.
  if (message.ends_with('\n')) {
    EXPECT_EQ(listened.err, message);
  } else {
    EXPECT_THAT(listened.err, testing::StartsWith(message));
  }
  // Matters most for the rows where the log is the recording itself, also by way of a hard link or
  // standard input: a single line appended would show here.
  EXPECT_EQ(read_file(dir() / "good.wav"), recording);
}

INSTANTIATE_TEST_SUITE_P(Inputs, ListenMisuse, testing::ValuesIn(kMisuses),
                         [](const testing::TestParamInfo<Misuse>& info) {
                           return info.param.name;
                         });

// Help is a success, not an error: status 0, with nothing on the error output.
TEST_F(ListenCli, HelpListsEveryOptionWithItsDefaultOnStandardOutput) {
  const Result help = run(kListen + " --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_THAT(help.out,
              testing::StartsWith("Usage: cw_listen [OPTIONS] RECORDING\n"
                                  "       cw_listen [OPTIONS] --raw --rate HZ -\n"));
  for (const char* option :
       {"-o FILE", "--start TIME", "--tone HZ", "--wpm N", "--sure P", "--channel N",
        "--raw", "--rate HZ", "--verbose", "--help", "--version"}) {
    // The line feed, the two spaces before and the space after tie the match to an entry of the
    // option list; a mention of --raw in running text would not do.
    EXPECT_THAT(help.out, HasSubstr(std::string("\n  ") + option + " ")) << option;
  }
  // These ranges are spelled out again in the messages of kMisuses, so a change to a limit has to
  // be made in both places.
  EXPECT_THAT(help.out, HasSubstr("0.0001 to 0.5; default: 0.001\n"));
  EXPECT_THAT(help.out, HasSubstr("0, or 5 to 60; default: 0\n"));
  EXPECT_THAT(help.out, HasSubstr("0, or 200 to below 96000; default: 0\n"));
  EXPECT_THAT(help.out, HasSubstr("\n  --                end the options"));
  const Result version = run(kListen + " --version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("cw_listen ") + CW_VERSION + "\n");
}

// Each end of every range --help states is taken by the program, not only
// by the option table: the table and the listener's own checks are made
// from the same numbers.
TEST_F(ListenCli, TakesTheEndsOfEveryRangeItsHelpStates) {
  // A tone must lie below half the sample rate. At 8000 Hz that is 4000, so the highest tone,
  // 95999, needs the recording at 192000 Hz, where half is 96000.
  record("good.wav", "--seed 4 --transmissions 1 --rate 8000");
  record("fast.wav", "--seed 4 --transmissions 1 --rate 192000 --no-call-signs");
  record("good.raw", "--seed 4 --transmissions 1 --rate 8000");
  // The last case plays samples made at 8000 Hz as if they were at 192000, that is 24 times too
  // fast. Only the status is checked, since a forced speed, tone or rate need not suit the
  // recording.
  for (const char* arguments :
       {"--wpm 0 good.wav", "--wpm 5 good.wav", "--wpm 60 good.wav", "--tone 0 good.wav",
        "--tone 200 good.wav", "--tone 95999 fast.wav", "--sure 0.0001 good.wav",
        "--sure 0.5 good.wav", "--channel 1 good.wav", "--raw --rate 8000 - < good.raw",
        "--raw --rate 192000 - < good.raw"}) {
    const Result r = run(kListen + " --start 12:00:00 " + arguments);
    EXPECT_EQ(r.status, 0) << arguments << ": " << r.err;
  }
}

// Float recordings spoiled as a broken file or program would: every sample
// that is not a number, or far beyond full scale, is heard as silence.
struct Spoiled {
  const char* name;
  float value;
  double from_seconds;
  std::size_t every;  // 0: that sample only
  // Whether enough of the signal is left for all frames to be copied. If not, the test wants no
  // frames at all rather than damaged ones.
  bool frames_heard;
  const char* first;  // when the first was, as --verbose says it
  friend void PrintTo(const Spoiled& s, std::ostream* out) { *out << s.name; }
};

// At 8000 Hz, 5 seconds is sample 40000 and 0.5 seconds is sample 4000. The third row leaves only
// the first half second intact and the fourth nothing, so neither can yield a frame.
const Spoiled kSpoiled[] = {
    {"OneNaNAtFiveSeconds", NAN, 5, 0, true, "5.000 s"},
    {"AnInfinityInEveryThird", -INFINITY, 0, 3, true, "0.000 s"},
    {"AllFarBeyondFullScale", 1e30f, 0.5, 1, false, "0.500 s"},
    {"AllTheLargestFloat", -3e38f, 0, 1, false, "0.000 s"},
};

class ListenSpoiled : public ListenCli, public testing::WithParamInterface<Spoiled> {};

TEST_P(ListenSpoiled, HearsTheRestAndSaysHowManyWereSilenced) {
  const Spoiled& c = GetParam();
  const std::vector<std::string> sent = record("good.wav", "--seed 3 --float");
  std::string wav = read_file(dir() / "good.wav");
  // Skips the chunk's name and its four size bytes. Searching is needed because a float WAV has a
  // longer header than the 44 bytes samples_of() assumes.
  const std::size_t data = wav.find("data") + 8;
  // Four bytes for each float sample of a mono file.
  const std::size_t count = (wav.size() - data) / 4;
  std::size_t spoiled = 0;
  // The 8000 is the rate the recording has to have, as no --rate is passed to record(). A step of
  // 0 is replaced by `count`, which ends the loop after one sample. `spoiled` counts the samples
  // overwritten: with a step of 3 over 10 samples these are 0, 3, 6 and 9, so 4.
  for (auto i = static_cast<std::size_t>(c.from_seconds * 8000);
       i<count; i += c.every> 0 ? c.every : count, ++spoiled)
    std::memcpy(&wav[data + 4 * i], &c.value, 4);
  write_file(dir() / "spoiled.wav", wav);
  const Result listened = run(kListen + " --verbose --start 12:00:00 spoiled.wav");
  EXPECT_EQ(listened.status, 0) << listened.err;
  // The count has to be exact, which shows that no good sample was silenced along with the spoiled
  // ones.
  EXPECT_THAT(
      listened.err,
      HasSubstr("cw_listen: spoiled.wav: samples heard as silence, not numbers or "
                "beyond 1000 times full scale: " +
                std::to_string(spoiled) + " (the first at " + c.first + ")\n"));
  EXPECT_EQ(frames_of(listened.out), c.frames_heard ? sent : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Samples, ListenSpoiled, testing::ValuesIn(kSpoiled),
                         [](const testing::TestParamInfo<Spoiled>& info) {
                           return info.param.name;
                         });

// The same bytes are heard three ways: as standard input, through a named pipe, and with a given
// start, which must do away with the note about the times.
TEST_F(ListenCli, AWavThroughAPipeEndsAtThePipesEndAndSaysWhereItsTimesStart) {
  const std::vector<std::string> sent = record("good.wav", "--seed 5 --transmissions 1");
  // As SoX writes a WAV to a pipe: the sizes say about a billion samples.
  write_file(dir() / "piped.wav",
             wav16(samples_of(read_file(dir() / "good.wav")), 1, 8000, 0x7ffff000));
  // The header promises far more than arrives, yet the end of the pipe must count as the end of
  // the recording, not as a truncated file.
  const Result piped = run("cat piped.wav | " + kListen + " -");
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(frames_of(piped.out), sent);
  // MatchesRegex has to match the whole output, so no second message can slip through. The clock
  // time is left open because it depends on when the test runs.
  EXPECT_THAT(piped.err, testing::MatchesRegex(
                             "cw_listen: standard input has no modification time: the "
                             "log's times count from the start of the run, "
                             "[0-9][0-9]:[0-9][0-9]:[0-9][0-9] UTC \\(--start TIME gives "
                             "the recording's\\)\n"));
  // Opening a named pipe to write blocks until a reader opens it, so cat has to run in the
  // background or the listener would never be started.
  const Result named = run("mkfifo pipe; (cat piped.wav > pipe &); " + kListen + " pipe");
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(frames_of(named.out), sent);
  EXPECT_THAT(named.err, testing::MatchesRegex(
                             "cw_listen: pipe is a pipe, of no known length: the log's "
                             "times count from the start of the run, "
                             "[0-9][0-9]:[0-9][0-9]:[0-9][0-9] UTC \\(--start TIME gives "
                             "the recording's\\)\n"));
  const Result started = run("cat piped.wav | " + kListen + " --start 12:00:00 -");
  EXPECT_EQ(started.status, 0);
  EXPECT_EQ(started.err, "");
  EXPECT_THAT(started.out, testing::StartsWith("[12:00:0"));
}

// A WAV whose header gives no size for its samples, as a recorder writes it
// before it knows the length and leaves it when it is stopped hard.
struct Unsized {
  const char* name;
  std::uint32_t size;  // the data chunk's
  // The extra chunk moves the data chunk from byte 36 to byte 72, which the test asserts before it
  // patches the size.
  bool floats;         // a float WAV, whose header holds a fact chunk too
  // If the word "pipe" occurs in this, the test sets up a named pipe of that name before each run.
  const char* how;     // how cw_listen is given unsized.wav
  const char* named;   // as the note names it
  const char* said;    // as the note gives the size
  // The size of a chunk put before the data chunk (a JUNK chunk, as some
  // recorders leave room with): beyond the head first looked at, where it
  // is long.
  std::uint32_t before_data = 0;
  friend void PrintTo(const Unsized& u, std::ostream* out) { *out << u.name; }
};

// Crosses the two placeholder sizes, 0 and 0xFFFFFFFF, with a file given by name, a file on
// standard input and pipes. The note gives the first as "0" and the second in hexadecimal.
const Unsized kUnsized[] = {
    {"ZeroByName", 0, false, "unsized.wav", "unsized.wav", "0"},
    {"ZeroFloatsByName", 0, true, "unsized.wav", "unsized.wav", "0"},
    {"ZeroThroughAPipe", 0, false, "- < pipe", "standard input", "0"},
    {"ZeroFloatsThroughAPipe", 0, true, "- < pipe", "standard input", "0"},
    {"StreamingByName", 0xFFFFFFFF, false, "unsized.wav", "unsized.wav", "0xFFFFFFFF"},
    {"StreamingFloatsByName", 0xFFFFFFFF, true, "unsized.wav", "unsized.wav",
     "0xFFFFFFFF"},
    {"StreamingThroughAPipe", 0xFFFFFFFF, false, "- < pipe", "standard input",
     "0xFFFFFFFF"},
    {"StreamingThroughANamedPipe", 0xFFFFFFFF, false, "pipe", "pipe", "0xFFFFFFFF"},
    {"ZeroFromAFileOnStandardInput", 0, false, "- < unsized.wav", "standard input", "0"},
    {"StreamingFromAFileOnStandardInput", 0xFFFFFFFF, false, "- < unsized.wav",
     "standard input", "0xFFFFFFFF"},
    {"ZeroAfterALongChunkByName", 0, false, "unsized.wav", "unsized.wav", "0", 70000},
    {"ZeroAfterALongChunkThroughAPipe", 0, false, "- < pipe", "standard input", "0",
     8000},
    {"StreamingAfterALongChunkByName", 0xFFFFFFFF, false, "unsized.wav", "unsized.wav",
     "0xFFFFFFFF", 70000},
    {"StreamingAfterALongChunkThroughAPipe", 0xFFFFFFFF, false, "- < pipe",
     "standard input", "0xFFFFFFFF", 70000},
};

class ListenUnsized : public ListenCli, public testing::WithParamInterface<Unsized> {};

// Each case runs twice, without and with --verbose: the frames must be the same, and only the
// second run may mention the header.
TEST_P(ListenUnsized, ReadsTheSamplesToTheEndAndSaysSoWhenVerbose) {
  const Unsized& u = GetParam();
  const std::vector<std::string> sent =
      record("good.wav",
             std::string("--seed 5 --transmissions 1") + (u.floats ? " --float" : ""));
  std::string wav = read_file(dir() / "good.wav");
  const std::size_t data = wav.find("data");
  // Guards the patching below: with "data" found elsewhere, the four bytes overwritten would be
  // the wrong ones.
  ASSERT_EQ(data, u.floats ? 72u : 36u);
  // Writes the size over the four bytes after the chunk's name, lowest byte first.
  for (std::size_t i = 0; i < 4; ++i)
    wav[data + 4 + i] = static_cast<char>(u.size >> 8 * i);
  // Puts the other chunk, with its name, size and zeros, just before "data". A size of 70000
  // (0x11170) is written as 70 11 01 00. RIFF chunks of odd length need a padding byte; the sizes
  // in the table are even, and a new one should be too.
  if (u.before_data > 0) {
    std::string junk = "JUNK";
    for (std::size_t i = 0; i < 4; ++i) junk += static_cast<char>(u.before_data >> 8 * i);
    wav.insert(data, junk + std::string(u.before_data, '\0'));
  }
  write_file(dir() / "unsized.wav", wav);
  // A named pipe is fed anew for each run.
  const std::string how = u.how;
  // The old pipe is removed first because mkfifo fails on a name that exists, and the second run
  // uses the same command again.
  const std::string command =
      (how.find("pipe") != how.npos
           ? "rm -f pipe; mkfifo pipe; (cat unsized.wav > pipe &); "
           : "") +
      kListen + " --start 12:00:00 ";
  const Result quiet = run(command + u.how);
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(frames_of(quiet.out), sent);
  const Result verbose = run(command + "--verbose " + u.how);
  EXPECT_EQ(verbose.status, 0) << verbose.err;
  // Only the beginning is matched, since --verbose has more to say after this note.
  EXPECT_THAT(verbose.err,
              testing::StartsWith(std::string("cw_listen: ") + u.named +
                                  ": its header gives the samples' size as " + u.said +
                                  ", as a recorder leaves it before it knows the length: "
                                  "they are read to the end\n"));
  EXPECT_EQ(frames_of(verbose.out), sent);
}

INSTANTIATE_TEST_SUITE_P(Headers, ListenUnsized, testing::ValuesIn(kUnsized),
                         [](const testing::TestParamInfo<Unsized>& info) {
                           return info.param.name;
                         });

// --verbose says how far the keying's lengths were measured to stray:
// little for a machine's, a share of a unit for a jittered keyer's (the
// search judges each length by it).
TEST_F(ListenCli, VerboseSaysHowFarTheLengthsStray) {
  // Records, listens and gives back the number that stands after "; spread " in the verbose
  // output.
  const auto spread_of = [&](const std::string& options) {
    record("keyed.wav", "--seed 7 --transmissions 2 " + options);
    const Result r = run(kListen + " --verbose --start 12:00:00 keyed.wav");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::size_t at = r.err.find("; spread ");
    EXPECT_NE(at, std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" of a unit)\n", at), std::string::npos) << r.err;
    // The marker is 9 characters long, and stod() stops by itself at the space before "of a unit".
    // The -1 only avoids an exception when the marker is missing; the test has failed by then.
    return at == std::string::npos ? -1.0 : std::stod(r.err.substr(at + 9));
  };
  // The two limits leave a gap from 0.1 to 0.15, so the measure has to tell the two keyers clearly
  // apart, not just give a slightly larger number for one.
  EXPECT_LT(spread_of(""), 0.1);
  EXPECT_GT(spread_of("--jitter 0.25"), 0.15);
}

TEST_F(ListenCli, WritesTheLogToStandardOutputForDashO) {
  const std::vector<std::string> sent = record("good.wav", "--seed 5 --transmissions 1");
  const Result r = run(kListen + " -o - good.wav");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(frames_of(r.out), sent);
  // A dash taken as a file name would have left a file called "-" in the scratch directory.
  EXPECT_FALSE(fs::exists(dir() / "-"));
}

TEST_F(ListenCli, ReadsAFileWhoseNameBeginsWithADashAfterDoubleDash) {
  const std::vector<std::string> sent = record("good.wav", "--seed 5 --transmissions 1");
  // Renamed only after record() has read good.wav.truth, so the frames sent are already in hand.
  fs::rename(dir() / "good.wav", dir() / "-x.wav");
  const Result r = run(kListen + " --start 12:00:00 -- -x.wav");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(frames_of(r.out), sent);
}

TEST_F(ListenCli, HearsTheChannelItIsToldAndSaysWhichOfHowMany) {
  const std::vector<std::string> sent = record("good.wav", "--seed 6 --transmissions 1");
  // The samples are interleaved: a zero for channel 1, then the real sample for channel 2. The
  // signal can thus be heard on the second channel only.
  std::vector<std::int16_t> stereo;
  for (std::int16_t v : samples_of(read_file(dir() / "good.wav"))) {
    stereo.push_back(0);
    stereo.push_back(v);
  }
  write_file(dir() / "stereo.wav", wav16(stereo, 2, 8000));
  const Result first = run(kListen + " stereo.wav");
  EXPECT_EQ(first.status, 0);
  // A silent channel is no error: the status is 0 and there are simply no frames.
  EXPECT_EQ(frames_of(first.out), std::vector<std::string>{});
  EXPECT_THAT(first.err,
              testing::StartsWith("cw_listen: stereo.wav: hearing channel 1 of "
                                  "its 2 (--channel N for another)\n"));
  const Result second = run(kListen + " --channel 2 stereo.wav");
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(frames_of(second.out), sent);
  EXPECT_EQ(
      second.err,
      "cw_listen: stereo.wav: hearing channel 2 of its 2 (--channel N for another)\n");
}

// One output that stops taking data, and the message it has to lead to.
struct WriteError {
  const char* name;
  // The status goes through a file because the shell's own is of no use here: it is that of echo,
  // or of head at the end of the pipe.
  const char* command;  // {L}: cw_listen; writes its status to status.txt
  const char* message;
  friend void PrintTo(const WriteError& w, std::ostream* out) { *out << w.name; }
};

// Live input goes on for ever (/dev/zero after the recording): only the
// write error can end these runs (timeout(1) ends them with another status
// where it does not).
const WriteError kWriteErrors[] = {
    {"FileToAFullDisk", "timeout 120 {L} good.wav -o /dev/full; echo $? > status.txt",
     "cw_listen: /dev/full: write error (a full disk, or a reader that has gone): the "
     "run "
     "ends\n"},
    {"LiveToAFullDisk",
     "cat good.raw /dev/zero | timeout 120 {L} --raw --rate 8000 - -o /dev/full; echo $? "
     "> "
     "status.txt",
     "cw_listen: /dev/full: write error (a full disk, or a reader that has gone): the "
     "run "
     "ends\n"},
    {"FileToAClosedPipe", "(timeout 120 {L} good.wav; echo $? > status.txt) | head -c 10",
     "cw_listen: standard output: write error (a full disk, or a reader that has gone): "
     "the run ends\n"},
    {"LiveToAClosedPipe",
     "(cat good.raw /dev/zero | timeout 120 {L} --raw --rate 8000 -; echo $? > "
     "status.txt) | head -c "
     "10",
     "cw_listen: standard output: write error (a full disk, or a reader that has gone): "
     "the run ends\n"},
};

class ListenWriteError : public ListenCli,
                         public testing::WithParamInterface<WriteError> {};

// Covers both a recording that would end by itself and live input that would not.
TEST_P(ListenWriteError, EndsTheRunAtOnceWithStatus2) {
  record("good.wav", "--seed 4 --transmissions 2");
  record("good.raw", "--seed 4 --transmissions 2");
  std::string command = GetParam().command;
  // Replaces the first {L} only, so a command must hold exactly one. Without any, find() gives
  // npos and replace() throws.
  command.replace(command.find("{L}"), 3, kListen);
  const Result r = run(command);
  EXPECT_EQ(r.err, GetParam().message);
  // The line end comes from echo. Had timeout ended the run, the file would say 124.
  EXPECT_EQ(read_file(dir() / "status.txt"), "2\n");
}

INSTANTIATE_TEST_SUITE_P(Outputs, ListenWriteError, testing::ValuesIn(kWriteErrors),
                         [](const testing::TestParamInfo<WriteError>& info) {
                           return info.param.name;
                         });

TEST_F(ListenCli, ShowsItsProgressOnATerminalOnly) {
  record("good.wav", "--seed 4 --transmissions 1");
  // script(1) runs it with a terminal for standard error (and output).
  const Result terminal =
      run("script -qec '" + kListen + " --start 12:00:00 -o log.txt good.wav' /dev/null");
  EXPECT_EQ(terminal.status, 0);
  // The carriage return takes the cursor back to the start of the line, so each report is written
  // over the last. script passes on what the terminal showed to its own standard output, hence the
  // look in `out` and not in `err`.
  EXPECT_THAT(terminal.out, testing::StartsWith("\rcw_listen:   "));
  EXPECT_THAT(terminal.out, HasSubstr(" %, 00:00:01 of 00:00:"));
  // The same call without script: the error output is now a file, and there must be no progress in
  // it at all.
  const Result piped = run(kListen + " --start 12:00:00 -o log.txt good.wav");
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err, "");
}

TEST_F(ListenCli, AppendsToTheLogItIsGiven) {
  const std::vector<std::string> sent = record("rec.wav", "--seed 5 --transmissions 1");
  // The receiver stopped while it wrote its last line: the lines appended
  // begin on a line of their own.
  const std::string earlier =
      "[11:59:00] 0200000000000000000000000000000000000000000000\r\n[11:59:30] DE";
  // The last line has neither its frame nor a line end.
  write_file(dir() / "inputCW.txt", earlier);
  // Run twice, to show that the second run adds to what the first has written and does not replace
  // it.
  ASSERT_EQ(run(kListen + " -o inputCW.txt rec.wav").status, 0);
  ASSERT_EQ(run(kListen + " -o inputCW.txt rec.wav").status, 0);
  const std::string log = read_file(dir() / "inputCW.txt");
  // The earlier text must be kept to the last byte, then closed with a line end before the first
  // new line begins.
  EXPECT_TRUE(log.starts_with(earlier + "\r\n[")) << log;
  // One frame from before and one from each run. The torn line is too short for frames_of() and
  // does not count.
  EXPECT_EQ(frames_of(log),
            (std::vector<std::string>{"0200000000000000000000000000000000000000000000",
                                      sent[0], sent[0]}));
}

TEST_F(ListenCli, NeedsNoMoreMemoryForALongLiveInputThanForAShortOne) {
#if defined(__SANITIZE_ADDRESS__)
  // GTEST_SKIP returns from the test, so the recordings below are not made in such a build.
  GTEST_SKIP() << "AddressSanitizer keeps freed memory: the sizes are its own";
#endif
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer's records grow with the run: the sizes are its own";
#endif
  // The peak resident size, in KiB, as GNU time reports it.
  auto peak_kib = [&](const char* file) {
    const Result r =
        run("/usr/bin/time -f %M " + kListen + " --raw --rate 8000 - < " + file);
    EXPECT_EQ(r.status, 0) << r.err;
    // The size is the last line of the error output, after any notes of the listener. Searching
    // back from the second-last character steps over the final line feed: in "note\n5120\n" it
    // finds position 4, and the number starts at 5. With a single line nothing is found, and npos
    // + 1 wraps to 0, the start of the text.
    return std::stol(r.err.substr(r.err.find_last_of('\n', r.err.size() - 2) + 1));
  };
  // The two recordings differ in the pause alone, so whatever both need, such as code and fixed
  // buffers, drops out of the comparison.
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

// The decoder runs twice, first on a log written from the truth and then on what the listener
// heard. Its first table serves as the expected one, so the test needs no knowledge of how the
// decoder lays it out.
TEST_F(ListenCli, SixFramesGoThroughTheListenerAndTheDecoderToTheRightTable) {
  const std::vector<std::string> sent =
      record("rec.wav", "--seed 6 --snr 5 --transmissions 6");
  // Checked first, because with fewer frames both tables could agree and yet prove less.
  ASSERT_EQ(sent.size(), 6u);
  // The table of the frames as sent, from a log written from the truth.
  std::string truth_log;
  for (const std::string& frame : sent) truth_log += "[00:00:00] " + frame + "\r\n";
  write_file(dir() / "inputCW.txt", truth_log);
  // This status comes from the kill that ends kDecode, not from the decoder, so it does not tell
  // whether the decoding went well.
  ASSERT_EQ(run(kDecode).status, 0);
  const std::string expected = read_file(dir() / "outputCW.csv");
  // Six frames and seven line ends: one line more than there are frames. This makes sure the
  // expected table was really filled before anything is compared with it.
  ASSERT_EQ(std::count(expected.begin(), expected.end(), '\n'), 7);

  // The listener's log takes the place of the one written from the truth. Its times differ from
  // the 00:00:00 used there, so the comparison also requires that the table does not depend on
  // them.
  ASSERT_EQ(run(kListen + " rec.wav > inputCW.txt").status, 0);
  ASSERT_EQ(run(kDecode).status, 0);
  EXPECT_EQ(read_file(dir() / "outputCW.csv"), expected);
}

}  // namespace
