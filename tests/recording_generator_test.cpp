// The test recordings' impairments, where a fault would make the
// listener's tests and benchmarks wrong: what the recording holds against
// what its truth says; and cw_listen_gen refusing what it cannot make.

#include "listen_gen/recording_generator.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include "listen/morse_code.hpp"
#include "scratch_dir.hpp"

namespace cw::listen {
namespace {

// A recording all but free of noise, with the keying exact.
RecordingSpec clean(int transmissions = 1) {
  RecordingSpec s;
  s.snr_db = 60;
  s.transmissions = transmissions;
  s.seed = 77;
  return s;
}

// How closely two stretches of samples agree in shape: 1 when they are the
// same, near 0 when unrelated.
double correlation(const std::vector<float>& x, std::size_t a, std::size_t b,
                   std::size_t n) {
  double ab = 0, aa = 0, bb = 0;
  for (std::size_t i = 0; i < n; ++i) {
    ab += double{x[a + i]} * x[b + i];
    aa += double{x[a + i]} * x[a + i];
    bb += double{x[b + i]} * x[b + i];
  }
  return ab / std::sqrt(aa * bb);
}

TEST(RecordingGenerator, ARestartingToneBeginsEveryElementInTheSamePhase) {
  // "DE" from 1.5 s at 20 WPM (60 ms a unit, 480 samples): D's dash, then
  // its first dot 4 units later. 611.3 Hz is off the grid of whole cycles
  // per unit, so a tone that runs on meets the dot in another phase.
  RecordingSpec spec = clean();
  spec.tone_hz = 611.3;
  // The dot's fall begins 4 ms (32 samples) before its end: compared up to
  // there.
  const std::size_t dash = 12000, dot = dash + 4 * 480, unit = 480 - 32;
  spec.phase = Phase::kRestarts;
  EXPECT_GT(correlation(generate_recording(spec).samples, dash, dot, unit), 0.999);
  spec.phase = Phase::kContinuous;
  EXPECT_LT(correlation(generate_recording(spec).samples, dash, dot, unit), 0.9);
  spec.phase = Phase::kWanders;
  spec.phase_step_rad = 3.0;
  EXPECT_LT(correlation(generate_recording(spec).samples, dash, dot, unit), 0.9);
}

TEST(RecordingGenerator, FarnsworthLengthensTheGapsAndKeepsTheCharacters) {
  // Characters at 20 WPM (60 ms a unit), words at 10: PARIS's 19 units of
  // gaps take 6 s - 31 x 60 ms = 4.14 s, so a character gap is 3/19 of it
  // (0.6537 s) and a word gap 7/19 (1.5253 s). "DE" keys 7 units of D,
  // a character gap and E's unit, then the word gap.
  RecordingSpec spec = clean();
  spec.effective_wpm = 10;
  const Recording recording = generate_recording(spec);
  ASSERT_EQ(recording.sent[0].text, "DE");
  EXPECT_NEAR(recording.sent[1].start_s - recording.sent[0].start_s,
              0.42 + 0.6537 + 0.06 + 1.5253, 0.001);
}

// Units of keying from the start of `word` to the end of its `count` first
// characters, gaps between them included.
double units_of(std::string_view word, std::size_t count) {
  double units = 0;
  for (std::size_t c = 0; c < count; ++c) {
    if (c > 0) units += kCharacterGapUnits;
    const std::string_view pattern = morse_pattern(word[c]);
    for (std::size_t e = 0; e < pattern.size(); ++e)
      units += (e > 0 ? kElementGapUnits : 0) + (pattern[e] == '-' ? kDashUnits : 1);
  }
  return units;
}

TEST(RecordingGenerator, ACutRecordingEndsInsideTheLastFramesLastCharacter) {
  RecordingSpec spec = clean(2);
  const double unit_s = 1.2 / spec.wpm;
  const Recording whole = generate_recording(spec);
  const Sent& frame = whole.sent.back();
  ASSERT_TRUE(frame.frame);
  const double last_begins =
      frame.start_s + (units_of(frame.text, 45) + kCharacterGapUnits) * unit_s;
  const double last_ends = frame.start_s + units_of(frame.text, 46) * unit_s;

  spec.cut = Cut::kFileEnds;
  const Recording cut = generate_recording(spec);
  const double length_s = static_cast<double>(cut.samples.size()) / cut.sample_rate;
  EXPECT_GT(length_s, last_begins + unit_s / 2);
  EXPECT_LT(length_s, last_ends - unit_s / 2);
  EXPECT_FALSE(cut.sent.back().whole);
  EXPECT_TRUE(cut.sent.front().whole);

  // The tone stops there; the noise goes on for the pause after it.
  spec.cut = Cut::kToneStops;
  const Recording stopped = generate_recording(spec);
  EXPECT_EQ(stopped.samples.size(), whole.samples.size());
  EXPECT_FALSE(stopped.sent.back().whole);
  const auto rate = static_cast<double>(stopped.sample_rate);
  float loudest_after = 0;
  for (auto i = static_cast<std::size_t>(length_s * rate + 2);
       i < static_cast<std::size_t>(last_ends * rate); ++i)
    loudest_after = std::max(loudest_after, std::abs(stopped.samples[i]));
  EXPECT_LT(loudest_after, 0.01);
}

TEST(RecordingGenerator, FramesOfOtherModeCodesAreFramesInTheTruth) {
  RecordingSpec spec = clean(40);
  spec.other_mode_share = 0.2;
  const Recording recording = generate_recording(spec);
  int frames = 0, others = 0;
  for (const Sent& s : recording.sent) {
    if (!s.frame) continue;
    ++frames;
    EXPECT_EQ(s.text.size(), 46u);
    if (!s.text.starts_with("02")) ++others;
  }
  EXPECT_EQ(frames, 40);
  EXPECT_GE(others, 3);
  EXPECT_LE(others, 16);

  std::FILE* file = std::tmpfile();
  ASSERT_TRUE(write_truth(recording, file));
  std::rewind(file);
  int other_lines = 0;
  for (char line[128]; std::fgets(line, sizeof line, file) != nullptr;) {
    const std::string text(line);
    const std::size_t tab = text.find("\tframe\t");
    if (tab != std::string::npos && text.compare(tab + 7, 2, "02") != 0) ++other_lines;
  }
  std::fclose(file);
  EXPECT_EQ(other_lines, others);
}

TEST(RecordingGenerator, DropoutsSilenceTheAudioWhereTheTruthSays) {
  RecordingSpec spec = clean(2);
  spec.dropouts = {{5.0, 0.2}};
  spec.random_dropouts = 20;
  const Recording recording = generate_recording(spec);
  ASSERT_EQ(recording.dropouts.size(), 21u);
  for (std::size_t d = 0; d < recording.dropouts.size(); ++d) {
    const Dropout& dropout = recording.dropouts[d];
    if (d > 0) {
      EXPECT_GE(dropout.start_s, recording.dropouts[d - 1].start_s);
    }
    if (dropout.start_s != 5.0) {
      EXPECT_GE(dropout.length_s, 0.06);
      EXPECT_LE(dropout.length_s, 0.5);
    }
    const auto from = static_cast<std::size_t>(dropout.start_s * 8000) + 1;
    const auto to = static_cast<std::size_t>((dropout.start_s + dropout.length_s) * 8000);
    for (std::size_t i = from; i < to; ++i) ASSERT_EQ(recording.samples[i], 0.0f) << i;
  }
  // Noise at 60 dB below the tone is never exactly 0 where no dropout is.
  EXPECT_NE(recording.samples[static_cast<std::size_t>(4.9 * 8000)], 0.0f);
}

TEST(RecordingGenerator, ImpairingAnotherRecordingAddsNoiseAtTheSnrOfItsKeyedTone) {
  // A clean recording of half the level, impaired at 0 dB, against one
  // made at 0 dB: the same noise against the same keyed tone.
  RecordingSpec spec = clean();
  spec.tone_hz = 611.3;
  std::vector<float> half = generate_recording(spec).samples;
  for (float& s : half) s *= 0.5f;
  spec.snr_db = 0;
  const Impaired impaired = impair_recording(half, 8000, spec, {});
  ASSERT_TRUE(impaired.recording) << impaired.problem;
  const Recording made = generate_recording(spec);
  auto power = [](const std::vector<float>& x, double from_s, double to_s) {
    double sum = 0;
    const auto a = static_cast<std::size_t>(from_s * 8000),
               b = static_cast<std::size_t>(to_s * 8000);
    for (std::size_t i = a; i < b; ++i) sum += double{x[i]} * x[i];
    return sum / static_cast<double>(b - a);
  };
  // Before the first transmission: noise alone; in D's dash: tone and noise.
  const double noise = power(made.samples, 0.1, 1.4);
  EXPECT_NEAR(power(impaired.recording->samples, 0.1, 1.4) / noise, 1.0, 0.05);
  EXPECT_NEAR(power(impaired.recording->samples, 1.51, 1.67) / noise,
              power(made.samples, 1.51, 1.67) / noise, 0.3);
  EXPECT_FALSE(
      impair_recording(std::vector<float>(8000, 0.0f), 8000, spec, {}).recording);
}

TEST(RecordingGenerator, TheTextOfAnotherProgramIsTheTruthInOrder) {
  const std::vector<Sent> sent = sent_of_text(
      "DE AB1CDE 020D89D072907BD1833D1C964E5DF0235C01C1A7F69F5E |S3000\n"
      "0G0D89D072907BD1833D1C964E5DF0235C01C1A7F69F5E 3F0D89D072907BD1833D1C964E5D\n");
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[1].text, "AB1CDE");
  EXPECT_FALSE(sent[1].frame);
  EXPECT_TRUE(sent[2].frame);
  EXPECT_FALSE(sent[3].frame);  // not hexadecimal
  EXPECT_FALSE(sent[4].frame);  // too short
  EXPECT_TRUE(std::isnan(sent[0].start_s));
}

TEST(RecordingGenerator, RefusesWhatItCannotMake) {
  RecordingSpec spec;
  EXPECT_EQ(settings_problem(spec), "");
  spec.wpm = 40;
  spec.edge_s = 0.011;  // a dot is 30 ms
  EXPECT_THAT(settings_problem(spec), testing::HasSubstr("longer than a third of a dot"));
  spec.edge_s = 0.01;
  EXPECT_EQ(settings_problem(spec), "");
  spec.effective_wpm = 41;
  EXPECT_THAT(settings_problem(spec), testing::HasSubstr("above the characters' speed"));
  spec.effective_wpm = 0;
  spec.transmissions = 0;
  spec.cut = Cut::kFileEnds;
  EXPECT_THAT(settings_problem(spec), testing::HasSubstr("needs a transmission"));
  spec = RecordingSpec{};
  spec.tone_hz = 3990;
  spec.drift_hz = 10;
  EXPECT_THAT(settings_problem(spec), testing::HasSubstr("not below half the sample rate"));
}

// cw_listen_gen run as a user would, in a scratch directory.
struct Misuse {
  const char* name;
  const char* prepare;  // a shell command run first ($GEN: cw_listen_gen)
  const char* arguments;
  int status;
  const char* message;  // part of what it says
  friend void PrintTo(const Misuse& m, std::ostream* out) { *out << m.name; }
};

const Misuse kMisuses[] = {
    {"NotANumber", "true", "--wpm abc r.wav", 2,
     "--wpm: 'abc' is not a number from 10 to 40"},
    {"OutOfRange", "true", "--wpm 50 r.wav", 2, "'50' is not a number from 10 to 40"},
    {"EdgeLongerThanAThirdOfADot", "true", "--edge 25 r.wav", 2,
     "key edges of 25 ms are longer than a third of a dot (20 ms at 20 WPM)"},
    {"NoSuchChoice", "true", "--phase sideways r.wav", 2,
     "'sideways' is not one of continuous, restarts, wanders"},
    {"BadCarrier", "true", "--carrier 100 r.wav", 2, "'100' is not OFFSET_HZ,LEVEL_DB"},
    {"BadDropout", "true", "--dropout-at 5:20000 r.wav", 2, "'5:20000' is not S:MS"},
    {"DropoutWithoutLength", "true", "--dropout-at 5 r.wav", 2,
     "'5' is not a list of S:MS"},
    {"TextWithoutImpair", "true", "--text t.txt r.wav", 2, "--text goes with --impair"},
    {"NoOutput", "true", "--seed 3", 2, "no OUTPUT given"},
    {"AudioNotWritable", "true", "--transmissions 1 no/such/dir/r.wav", 1,
     "no/such/dir/r.wav: "},
    {"RawOnAFullDisk", "ln -s /dev/full r.raw", "--transmissions 1 r.raw", 1,
     "r.raw: No space left on device"},
    {"TruthOnAFullDisk", "ln -s /dev/full r.wav.truth", "--transmissions 1 r.wav", 1,
     "r.wav.truth: No space left on device"},
    {"TruthNotWritable", "mkdir r.wav.truth", "--transmissions 1 r.wav", 1,
     "r.wav.truth: Is a directory"},
    {"ImpairedFileMissing", "true", "--impair missing.ogg r.wav", 1,
     "missing.ogg: No such file or directory"},
    // Made in memory: a recording longer than it can hold is refused, not
    // begun.
    {"TooLongToMake", "true", "--noise-only 86400 --rate 192000 r.wav", 2,
     "a recording of up to 86400 s is longer than the 349.525 s"},
    {"ImpairedFileNotNumbers",
     "$GEN --float --transmissions 1 c.wav && "
     // Bytes 0xFF are a NaN however the floats fall across them.
     "printf '\\377\\377\\377\\377\\377\\377\\377\\377' | "
     "dd of=c.wav bs=1 seek=2000 conv=notrunc 2>/dev/null",
     "--impair c.wav r.wav", 1, "c.wav: it holds samples that are not numbers"},
};

class GeneratorMisuse : public testing::TestWithParam<Misuse> {};

TEST_P(GeneratorMisuse, SaysWhatIsWrongAndFails) {
  cw::test::ScratchDir scratch("cw_listen_gen");
  const std::string command = "cd '" + scratch.path().string() + "' && GEN='" +
                              CW_LISTEN_GEN_PATH + "' && (" + GetParam().prepare +
                              ") && \"$GEN\" " + GetParam().arguments + " 2>err.txt";
  const int status = std::system(command.c_str());
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, GetParam().status);
  EXPECT_THAT(cw::test::read_file(scratch / "err.txt"),
              testing::HasSubstr(GetParam().message));
}

TEST(Generator, MakesNoiseAloneOfTheLengthAsked) {
  cw::test::ScratchDir scratch("cw_listen_gen");
  const std::string command = "cd '" + scratch.path().string() + "' && " +
                              CW_LISTEN_GEN_PATH + " --noise-only 2.5 n.wav";
  ASSERT_EQ(std::system(command.c_str()), 0);
  // A WAV header of 44 bytes, then 2.5 s of 16-bit samples at 8000 Hz.
  EXPECT_EQ(cw::test::read_file(scratch / "n.wav").size(), 44u + 2 * 20000);
  EXPECT_EQ(cw::test::read_file(scratch / "n.wav.truth"), "");
}

TEST(Generator, WritesTheCutFrameAndTheDropoutsInTheTruth) {
  cw::test::ScratchDir scratch("cw_listen_gen");
  const std::string command =
      "cd '" + scratch.path().string() + "' && " + CW_LISTEN_GEN_PATH +
      " --transmissions 1 --no-call-signs --cut file --dropout-at 5:200,1:60 r.wav";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string truth = cw::test::read_file(scratch / "r.wav.truth");
  // In order of time: the dropout at 1 s, the frame from 1.5 s, then the
  // dropout at 5 s.
  EXPECT_THAT(truth, testing::MatchesRegex("1\\.000\tdropout\t0\\.060\n"
                                           "1\\.500\tcut-frame\t02[0-9A-F]{44}\n"
                                           "5\\.000\tdropout\t0\\.200\n"));
}

INSTANTIATE_TEST_SUITE_P(Options, GeneratorMisuse, testing::ValuesIn(kMisuses),
                         [](const testing::TestParamInfo<Misuse>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace cw::listen
