// Live listening without a sound card: the clock that keeps a sound card's
// samples on the system clock, on simulated cards that drift, lose samples,
// deliver late and have their clock set; the live run on a made-up sound
// source (lines, the input going, the status); the status line's text; and
// which sound input a --device name picks.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "listen/listener.hpp"
#include "listen/live_clock.hpp"
#include "listen/live_run.hpp"
#include "listen/sound_input.hpp"
#include "listen_gen/recording_generator.hpp"

namespace cw::listen {
namespace {

constexpr int kRate = 48000;
constexpr double kStart = 1'800'000'000;  // the run's start [s since 1970]

// A sound card as the clock sees it: blocks of 10 ms of its own samples,
// starting to record 30 ms into the run, delivered late by up to
// `jitter_s`, its crystal `drift_ppm` fast; `preroll_s` of sound from
// before the start delivered at once as the stream starts (a sound
// server's burst); samples it loses at `loss_at_s` for `loss_s`, and the
// system clock set by `step_s` at `step_at_s`.
struct CardCase {
  const char* name;
  double drift_ppm = 0;
  double jitter_s = 0;
  double preroll_s = 0;
  double loss_at_s = -1, loss_s = 0;
  double step_at_s = -1, step_s = 0;
  double seconds = 600;
  // What must hold after the first seconds (and after the loss): the
  // listener's times against the true ones [s], and the jumps reported.
  double max_error_s = 0.02;
  int jumps = 0;
  friend void PrintTo(const CardCase& c, std::ostream* out) { *out << c.name; }
};

class CardClock : public testing::TestWithParam<CardCase> {};

TEST_P(CardClock, KeepsTheListenersTimesOnTheSystemClock) {
  const CardCase& c = GetParam();
  constexpr std::size_t kBlock = kRate / 100;
  const double card_rate = kRate * (1 + c.drift_ppm * 1e-6);
  std::mt19937 random(7);
  std::uniform_real_distribution<double> late(0, c.jitter_s);
  const double card_start = kStart + 0.03 - c.preroll_s;
  LiveClock clock(kRate, kStart);
  std::uint64_t delivered = 0;  // by the card
  std::uint64_t taken = 0;      // by the card, lost ones too
  std::int64_t handed = 0;      // to the listener
  double worst = 0;
  double step = 0;
  int sudden = 0;  // corrections made at once
  while (static_cast<double>(taken) / card_rate < c.seconds) {
    const double true_time = card_start + static_cast<double>(taken + kBlock) / card_rate;
    taken += kBlock;
    const double since = true_time - card_start;
    if (since >= c.loss_at_s && since < c.loss_at_s + c.loss_s) continue;
    if (c.step_at_s >= 0 && since >= c.step_at_s) step = c.step_s;
    delivered += kBlock;
    const double arrival = std::max(true_time + step + late(random), kStart + 0.04);
    clock.observe(delivered, arrival);
    const LiveClock::Correction made = clock.correction(kBlock);
    const std::int64_t correction = made.samples;
    sudden += made.at_once;
    handed += static_cast<std::int64_t>(kBlock) + correction;
    // The time the listener gives the sample just handed, against the time
    // it was taken (on the system clock before a step: after one, the
    // count goes on).
    const double error = kStart + static_cast<double>(handed) / kRate - true_time;
    // The first correction comes after the settling and a whole window.
    const double anchored = c.preroll_s + kClockSettleSeconds + kClockWindowSeconds;
    const bool settling = since < anchored + 1 || (c.loss_s > 0 && since >= c.loss_at_s &&
                                                   since < c.loss_at_s + c.loss_s + 5);
    if (!settling) worst = std::max(worst, std::abs(error));
    // After the first correction, the slow mending moves a sample in a
    // thousand at most.
    const bool large = c.loss_s > 0 || c.step_s != 0 || since < anchored + 0.1;
    if (!large) {
      ASSERT_LE(std::abs(correction), 1 + kBlock / 1000) << "at " << since << " s";
    }
  }
  EXPECT_LE(worst, c.max_error_s);
  EXPECT_EQ(clock.jumps(), c.jumps);
  // Samples lost are made up at once; drift, late bursts and the card's
  // start never are.
  if (c.step_s == 0) {
    EXPECT_EQ(sudden > 0, c.loss_s > 0) << sudden;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CardClock,
    testing::Values(
        CardCase{.name = "OnTime"},
        // Without mending, 300 ppm is over a second in an hour.
        CardCase{.name = "FastCrystal", .drift_ppm = 300, .seconds = 3600},
        CardCase{.name = "SlowCrystal", .drift_ppm = -300, .seconds = 3600},
        CardCase{.name = "LateBursts", .drift_ppm = 100, .jitter_s = 0.08},
        // Half a second from before the start: dropped.
        CardCase{.name = "BurstAtTheStart", .jitter_s = 0.02, .preroll_s = 0.5},
        CardCase{.name = "LostSamples", .jitter_s = 0.02, .loss_at_s = 60, .loss_s = 1.5},
        CardCase{.name = "ClockSetForward",
                 .step_at_s = 100,
                 .step_s = 3600,
                 .max_error_s = 3600.1,
                 .jumps = 1},
        CardCase{.name = "ClockSetBack",
                 .step_at_s = 100,
                 .step_s = -7200,
                 .max_error_s = 7200.1,
                 .jumps = 1}),
    [](const auto& info) { return std::string(info.param.name); });

// After the clock is set the listener's count goes on as it was: no hour of
// silence is made up, nothing dropped.
TEST(CardClockSet, GoesOnFromTheCount) {
  LiveClock clock(kRate, kStart);
  // A second at a time: the first window sets the base, the window forgets
  // the old lateness within kClockWindowSeconds of the jump.
  for (int second = 1; second <= 6; ++second) {
    clock.observe(static_cast<std::uint64_t>(second) * kRate, kStart + second);
    clock.correction(kRate);
  }
  const std::int64_t before = clock.shift();
  for (int second = 7; second < 14; ++second) {
    clock.observe(static_cast<std::uint64_t>(second) * kRate, kStart + second + 3600);
    clock.correction(kRate);
  }
  EXPECT_EQ(clock.jumps(), 1);
  EXPECT_NEAR(static_cast<double>(clock.shift() - before), 0, 10);
}

// A sound source of made-up samples on a made-up clock: blocks of 10 ms,
// each delivered as its time comes; then it goes, saying so, or falls
// silent.
class MadeUpSource final : public SoundSource {
 public:
  // `late_s`: the card began to record that long after the run began.
  // `overrun_at`: from this sample on, the input tells of one overrun more.
  MadeUpSource(std::vector<float> samples, double& now, bool says_it_went, double late_s,
               std::size_t overrun_at = SIZE_MAX)
      : samples_(std::move(samples)),
        start_(now + late_s),
        now_(now),
        says_it_went_(says_it_went),
        overrun_at_(overrun_at) {}
  int sample_rate() const override { return kRate; }
  std::size_t read(std::span<float> into, double wait_seconds) override {
    now_ += std::min(wait_seconds, 0.01);
    if (at_ >= samples_.size()) return 0;
    const std::size_t count = std::min(
        {into.size(), samples_.size() - at_, static_cast<std::size_t>(kRate / 100)});
    std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(at_), count, into.begin());
    at_ += count;
    return count;
  }
  Stamp stamp() const override {
    return {.samples = at_, .taken = start_ + static_cast<double>(at_) / kRate};
  }
  std::uint64_t overruns() const override { return at_ >= overrun_at_ ? 4 : 3; }
  std::string problem() const override {
    return says_it_went_ && at_ >= samples_.size() ? "gone" : "";
  }

 private:
  std::vector<float> samples_;
  std::size_t at_ = 0;
  double start_;
  double& now_;
  bool says_it_went_;
  std::size_t overrun_at_;
};

std::vector<std::string> lines_of(const std::vector<float>& samples, double start) {
  std::vector<std::string> lines;
  Listener listener(kRate, ListenOptions{.start_seconds = std::fmod(start, 86400)},
                    [&](const std::string& line) { lines.push_back(line); });
  listener.push(samples);
  listener.finish();
  return lines;
}

// Two transmissions at 30 WPM, +20 dB, as a sound card gives them.
RecordingSpec two_transmissions() {
  RecordingSpec spec;
  spec.sample_rate = kRate;
  spec.snr_db = 20;
  spec.wpm = 30;
  spec.transmissions = 2;
  spec.seed = 21;
  return spec;
}

struct LiveRunCase {
  const char* name;
  bool says_it_went;
  std::string problem;     // what the run ends with
  double start = kStart;   // 08:00:00 UTC
  double card_late_s = 0;  // the card's start after the run's
  // How the first and the last line begin: their time.
  std::string first = "[08:00:0";
  std::string last = "[08:00:";
  friend void PrintTo(const LiveRunCase& c, std::ostream* out) { *out << c.name; }
};

class LiveRun : public testing::TestWithParam<LiveRunCase> {};

TEST_P(LiveRun, WritesWhatAFileGivesUntilTheInputGoes) {
  const RecordingSpec spec = two_transmissions();
  const Recording recording = generate_recording(spec);
  const LiveRunCase& c = GetParam();
  double now = c.start;
  MadeUpSource source(recording.samples, now, c.says_it_went, c.card_late_s);
  std::vector<std::string> lines;
  Listener listener(kRate, ListenOptions{.start_seconds = std::fmod(c.start, 86400)},
                    [&](const std::string& line) { lines.push_back(line); });
  LiveClock clock(kRate, c.start);
  std::vector<LiveStatus> statuses;
  const std::string last = "[08:00:00] DE";
  const LiveHooks hooks{.stop = [] { return false; },
                        .now = [&] { return now; },
                        .status = [&](const LiveStatus& s) { statuses.push_back(s); },
                        .last_line = &last};
  const LiveEnd end = listen_live(source, listener, clock, hooks);
  listener.finish();
  EXPECT_TRUE(end.input_gone);
  EXPECT_NE(end.problem.find(c.problem), std::string::npos) << end.problem;
  // A card that began late has that much silence before its sound, which
  // then goes on whole: its lines are those of a file that begins then.
  const auto late = static_cast<std::size_t>(c.card_late_s * kRate);
  EXPECT_EQ(end.samples, late + recording.samples.size());
  // The same texts, each within a second of the file's time (the silence
  // before may move a transmission's estimated start by a little).
  const std::vector<std::string> file =
      lines_of(recording.samples, c.start + c.card_late_s);
  ASSERT_EQ(lines.size(), file.size());
  auto seconds_of = [](const std::string& line) {
    return std::stoi(line.substr(1, 2)) * 3600 + std::stoi(line.substr(4, 2)) * 60 +
           std::stoi(line.substr(7, 2));
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].substr(10), file[i].substr(10));
    const int apart = std::abs(seconds_of(lines[i]) - seconds_of(file[i]));
    EXPECT_LE(std::min(apart, 86400 - apart), 1) << lines[i] << " against " << file[i];
  }
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(lines.front().starts_with(c.first)) << lines.front();
  EXPECT_TRUE(lines.back().starts_with(c.last)) << lines.back();
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back().overruns, 3u);
  EXPECT_EQ(statuses.back().last_line, last);
  EXPECT_NEAR(statuses.back().tone_hz, spec.tone_hz, 5);
  EXPECT_NEAR(statuses.back().wpm, spec.wpm, 3);
  EXPECT_GT(statuses.back().over_noise_db, 10);
  // A status about every kStatusSeconds of the sound.
  const double seconds = static_cast<double>(recording.samples.size()) / kRate;
  EXPECT_GE(static_cast<double>(statuses.size()), 0.9 * seconds / kStatusSeconds);
}

INSTANTIATE_TEST_SUITE_P(Cases, LiveRun,
                         testing::Values(LiveRunCase{.name = "TheSystemSaysItWent",
                                                     .says_it_went = true,
                                                     .problem = "gone"},
                                         LiveRunCase{
                                             .name = "ItFallsSilent",
                                             .says_it_went = false,
                                             .problem = "has sent nothing for 5 s"},
                                         // Started ten seconds before midnight: the first
                                         // transmission before it, the second after.
                                         LiveRunCase{.name = "AcrossMidnight",
                                                     .says_it_went = true,
                                                     .problem = "gone",
                                                     .start = kStart + 16 * 3600 - 10,
                                                     .first = "[23:59:",
                                                     .last = "[00:00:"},
                                         LiveRunCase{.name = "CardStartsLate",
                                                     .says_it_went = true,
                                                     .problem = "gone",
                                                     .card_late_s = 1.5}),
                         [](const auto& info) { return std::string(info.param.name); });

// An overrun lost samples somewhere in the last moments: the window
// before it is lost audio, so the frame it reaches is never sure (a frame
// short of a dot may be another frame), and the rest is heard as from a
// file.
TEST(LiveRunOverrun, TheWindowBeforeItIsLostAudio) {
  const Recording recording = generate_recording(two_transmissions());
  const auto frame = std::find_if(recording.sent.begin(), recording.sent.end(),
                                  [](const Sent& s) { return s.frame; });
  ASSERT_NE(frame, recording.sent.end());
  double now = kStart;
  MadeUpSource source(recording.samples, now, true, 0,
                      static_cast<std::size_t>((frame->start_s + 10) * kRate));
  std::vector<std::string> lines;
  Listener listener(kRate, ListenOptions{.start_seconds = std::fmod(kStart, 86400)},
                    [&](const std::string& line) { lines.push_back(line); });
  LiveClock clock(kRate, kStart);
  listen_live(source, listener, clock,
              {.stop = [] { return false; }, .now = [&] { return now; }});
  listener.finish();
  // Heard without the overrun, every line is sure.
  const std::vector<std::string> file = lines_of(recording.samples, kStart);
  ASSERT_EQ(std::ranges::count_if(file, [](const auto& l) { return l.starts_with("#"); }),
            0);
  std::vector<std::string> sure, expected;
  for (const std::string& line : lines)
    if (!line.starts_with("#")) sure.push_back(line.substr(11));
  for (const std::string& line : file)
    if (line.substr(11) != frame->text) expected.push_back(line.substr(11));
  EXPECT_EQ(sure, expected);
}

TEST(LiveRunStop, EndsWhenAskedWithoutReading) {
  double now = kStart;
  MadeUpSource source(std::vector<float>(kRate), now, false, 0);
  Listener listener(kRate, ListenOptions{}, [](const std::string&) {});
  LiveClock clock(kRate, kStart);
  const LiveEnd end = listen_live(
      source, listener, clock, {.stop = [] { return true; }, .now = [&] { return now; }});
  EXPECT_FALSE(end.input_gone);
  EXPECT_EQ(end.samples, 0u);
}

TEST(StatusText, SaysWhatIsKnown) {
  const double unknown = std::nan("");
  // Each case's status, changed from the one that knows nothing yet.
  auto status = [](auto change) {
    LiveStatus s;
    change(s);
    return s;
  };
  const struct {
    LiveStatus status;
    std::size_t width;
    std::string text;
  } cases[] = {
      {LiveStatus{}, 79, "listening: no tone yet, no overruns"},
      {status([](LiveStatus& s) { s.tone_hz = 799.6; }), 79,
       "800 Hz, speed not yet known, no overruns"},
      {status([&](LiveStatus& s) {
         s.tone_hz = 800;
         s.wpm = 20;
         s.over_noise_db = unknown;
         s.overruns = 1;
       }),
       79, "800 Hz 20.0 WPM, 1 overrun"},
      {status([](LiveStatus& s) {
         s.tone_hz = 800;
         s.wpm = 19.96;
         s.over_noise_db = 14.4;
         s.overruns = 2;
         s.clock_jumps = 1;
         s.last_line = "[12:00:00] DE";
       }),
       79, "800 Hz 20.0 WPM S/N 14 dB, 2 overruns, clock set 1x | [12:00:00] DE"},
      {status([](LiveStatus& s) {
         s.tone_hz = 800;
         s.wpm = 20;
         s.over_noise_db = 20;
         s.last_line = "[12:00:00] 021B8A257D0AF3B5113BF40E9DDC35F882E2C0A80E769B";
       }),
       79,
       "800 Hz 20.0 WPM S/N 20 dB, no overruns | [12:00:00] "
       "021B8A257D0AF3B5113BF40E..."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(status_text(c.status, c.width), c.text);
    EXPECT_LE(status_text(c.status, c.width).size(), c.width);
  }
}

TEST(PickSoundInput, TakesANumberANameOrAPartOfOne) {
  const std::vector<SoundDevice> inputs = {
      {.number = 0, .name = "Microphone (USB Audio)", .host = "MME"},
      {.number = 3, .name = "CABLE Output (VB-Audio)", .host = "MME", .is_default = true},
      {.number = 7, .name = "CABLE Output (VB-Audio)", .host = "Windows WASAPI"},
      {.number = 12, .name = "pulse", .host = "ALSA"},
  };
  const struct {
    std::string name;
    int index;  // -1: refused, for `problem`
    std::string problem;
  } cases[] = {
      {"", 1, ""},
      {"7", 2, ""},
      {"12", 3, ""},
      {"1", -1, "no sound input is number 1"},
      {"pulse", 3, ""},
      {"usb", 0, ""},
      {"cable", -1, "'cable' names 2 sound inputs: give its number"},
      {"CABLE Output (VB-Audio)", 1, ""},
      {"CABLE Output (VB-Audio) (Windows WASAPI)", 2, ""},
      {"vb-audio) (windows", 2, ""},
      {"line in", -1, "no sound input is named 'line in'"},
  };
  for (const auto& c : cases) {
    std::string problem;
    EXPECT_EQ(pick_sound_input(inputs, c.name, problem), c.index) << c.name;
    EXPECT_EQ(problem.substr(0, c.problem.size()), c.problem) << c.name;
  }
  std::string problem;
  EXPECT_EQ(pick_sound_input({}, "", problem), -1);
  EXPECT_EQ(problem, "the system has no sound input");
  std::vector<SoundDevice> no_default = inputs;
  for (SoundDevice& d : no_default) d.is_default = false;
  EXPECT_EQ(pick_sound_input(no_default, "", problem), -1);
  EXPECT_NE(problem.find("no default sound input"), std::string::npos);
}

}  // namespace
}  // namespace cw::listen
