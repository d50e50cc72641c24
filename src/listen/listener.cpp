#include "listen/listener.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "listen/keying_speed.hpp"
#include "listen/morse_code.hpp"
#include "receiver_log/frame_line.hpp"

namespace cw::listen {

namespace {

// How much baseband the keying speed is found in [s], and how far the
// keying's lengths stray measured again in: about a transmission, a
// hundred dots and more. Of the thirty or so that the speed's seconds hold,
// a keyer's 25 % jitter was measured anywhere from 14 to 27 %. (Not the
// speed itself: until it is known, the channel does not follow the tone.)
constexpr double kSpeedSeconds = 15;
constexpr double kSpreadSeconds = 45;
// The levels the keying speed is found from: every baseband sample, over
// this long [s], shorter than a dot at the fastest speed looked for.
constexpr double kRhythmWindowSeconds = 0.02;
// The speed taken where none can be found [WPM]: the beacon's usual one.
constexpr double kUsualWpm = 20;
// Evidence steps a unit: a window of one unit moved on by a quarter of it,
// so that a mark's start is placed to within a quarter unit.
constexpr int kStepsPerUnit = 4;
// Only where the tracking was on the keyed tone does the mixer follow it:
// steps whose energy at the tone is this many times the noise's (between
// transmissions it wanders over the noise, and a steady line or another
// station must not lead the mixer away).
constexpr float kFollowLevel = 8;
// The first signal (the tone told, or the strongest) is taken for a station
// that talks, not the beacon, once this much audio was heard [s] and none
// of its lines read as frames: two of the beacon's transmissions, or a
// station's longest stretch of keying read at once (1600 units, 77 s at 25
// WPM).
constexpr double kJudgeSeconds = 100;
// A station that talks, read as the beacon's frames are, now and then
// gives a few short words that together make a frame's length, read again
// as one (once in 8 recordings of 200 s); a beacon gives one each
// transmission.
constexpr int kBeaconFrames = 2;
// A reading counts as a frame sent only where the chance that it is wrong
// is at most this: a station's words read over the hexadecimal alphabet
// are "0 % right", a beacon's frames heard in noise far less wrong.
constexpr double kMostWrongOfAFrame = 0.99;
// While no beacon is known, a signal holds at most this many lines: a
// stretch's worth and more.
constexpr std::size_t kMostHeldLines = 64;

}  // namespace

std::string check_listen_options(int sample_rate, const ListenOptions& options) {
  auto number = [](double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return std::string(text);
  };
  if (sample_rate < kMinSampleRate || sample_rate > kMaxSampleRate) {
    return "sample rate " + std::to_string(sample_rate) + " Hz is outside " +
           std::to_string(kMinSampleRate) + " to " + std::to_string(kMaxSampleRate) +
           " Hz";
  }
  const double half_rate = sample_rate / 2.0;
  // Written so that NaN fails each test.
  if (!(options.tone_hz == 0 ||
        (options.tone_hz >= kLowestToneHz && options.tone_hz < half_rate))) {
    return "tone " + number(options.tone_hz) + " Hz is not 0 (find it) nor from " +
           number(kLowestToneHz) + " Hz to below half the sample rate, " +
           number(half_rate) + " Hz";
  }
  if (!(options.wpm == 0 || (options.wpm >= kMinWpm && options.wpm <= kMaxWpm))) {
    return "speed " + number(options.wpm) + " WPM is not 0 (find it) nor from " +
           number(kMinWpm) + " to " + number(kMaxWpm) + " WPM";
  }
  if (!(options.sure_bound >= kLeastSureBound &&
        options.sure_bound <= kLargestSureBound)) {
    return "probability " + number(options.sure_bound) + " is outside " +
           number(kLeastSureBound) + " to " + number(kLargestSureBound);
  }
  // 86400 is 23:59:60, a leap second.
  if (!(options.start_seconds >= 0 && options.start_seconds <= 86400)) {
    return "start " + number(options.start_seconds) +
           " s is not a time of day (0 to 86400 s)";
  }
  return {};
}

Listener::Listener(int sample_rate, const ListenOptions& options, LineSink sink)
    : sample_rate_(sample_rate),
      options_(options),
      sink_(std::move(sink)),
      problem_(check_listen_options(sample_rate, options)),
      // A listener refused its options hears nothing; its stages are still
      // made, for a rate they can take.
      front_(problem_.empty() ? sample_rate : kMinSampleRate, options.tone_hz),
      clock_(options.start_seconds) {}

Listener::~Listener() = default;

KeyingTiming Listener::timing() const {
  return beacon() < signals_.size() ? signals_[beacon()].timing : KeyingTiming{};
}

double Listener::wpm() const {
  const double unit = beacon() < signals_.size() ? signals_[beacon()].unit : 0;
  return unit > 0 ? kDotSecondsTimesWpm / unit : 0;
}

double Listener::level_over_noise_db() const {
  if (beacon() >= signals_.size() || !signals_[beacon()].evidence) return std::nan("");
  const KeyingEvidence::Levels levels = signals_[beacon()].evidence->levels();
  if (!(levels.noise > 0 && levels.tone > 0)) return std::nan("");
  return 10 * std::log10(static_cast<double>(levels.tone) / levels.noise);
}

void Listener::push(std::span<const float> input, bool lost) {
  if (!problem_.empty()) return;
  usable_.resize(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // Written so that NaN fails the test too.
    const bool usable = std::abs(input[i]) <= kSampleLimit;
    if (!usable && unusable_.count++ == 0) unusable_.first = pushed_ + i;
    usable_[i] = usable ? input[i] : 0.0f;
  }
  pushed_ += input.size();
  front_.push(
      usable_,
      [this](std::size_t signal, auto baseband, auto blanked) {
        take_baseband(signal, baseband, blanked);
      },
      lost);
}

void Listener::finish() {
  if (!problem_.empty()) return;
  front_.finish([this](std::size_t signal, auto baseband, auto blanked) {
    take_baseband(signal, baseband, blanked);
  });
  for (std::size_t i = 0; i < signals_.size(); ++i) {
    Signal& signal = signals_[i];
    if (signal.evidence == nullptr) acquire_speed(i, true);
    if (!signal.spread_baseband.empty()) measure_spread(i);
    signal.evidence->finish(signal.new_steps);
    take_steps(i);
    signal.segmenter->finish([this, i](const Stretch& stretch) { read(i, stretch); });
  }
  settle(true);
}

void Listener::take_baseband(std::size_t i, std::span<const std::complex<float>> baseband,
                             std::span<const std::uint8_t> blanked) {
  if (i >= signals_.size()) signals_.resize(i + 1);
  Signal& signal = signals_[i];
  if (signal.evidence == nullptr) {
    signal.baseband.insert(signal.baseband.end(), baseband.begin(), baseband.end());
    signal.blanked.insert(signal.blanked.end(), blanked.begin(), blanked.end());
    acquire_speed(i, false);
    return;
  }
  if (!signal.spread_baseband.empty()) {
    signal.spread_baseband.insert(signal.spread_baseband.end(), baseband.begin(),
                                  baseband.end());
    if (signal.spread_baseband.size() >= kSpreadSeconds * front_.baseband_rate())
      measure_spread(i);
  }
  signal.evidence->push(baseband, signal.new_steps, blanked);
  // The mixer follows the tracking where it was on the keyed tone.
  double sum = 0;
  int keyed = 0;
  for (const KeyingEvidence::Step& s : signal.new_steps) {
    if (s.level <= kFollowLevel) continue;
    sum += s.hz;
    ++keyed;
  }
  front_.follow(i, keyed > 0 ? sum / keyed : 0, keyed > 0,
                static_cast<double>(baseband.size()) / front_.baseband_rate());
  take_steps(i);
}

namespace {

// The evidence steps of a unit: a window of one unit (two samples at the
// least), a step every kStepsPerUnit-th of it.
struct Stepping {
  int window;
  int hop;
};

Stepping stepping_of(double unit_seconds, double rate) {
  const int window = std::max(2, static_cast<int>(std::lround(unit_seconds * rate)));
  return {window, std::max(1, static_cast<int>(std::lround(static_cast<double>(window) /
                                                           kStepsPerUnit)))};
}

}  // namespace

void Listener::acquire_speed(std::size_t i, bool final) {
  Signal& signal = signals_[i];
  // The unit the gaps between characters and words are keyed in: longer
  // than the elements' for Farnsworth spacing; 0 until it is measured.
  double gap_unit = 0;
  const double rate = front_.baseband_rate();
  if (options_.wpm > 0) {
    signal.unit = kDotSecondsTimesWpm / options_.wpm;
  } else {
    if (!final && signal.baseband.size() < kSpeedSeconds * rate) return;
    const std::vector<float> energy = rhythm_levels(i, signal.baseband);
    signal.unit = find_unit_seconds(energy, 1 / rate, kRhythmWindowSeconds);
    if (signal.unit == 0) signal.unit = kDotSecondsTimesWpm / kUsualWpm;
    gap_unit = find_gap_unit_seconds(energy, 1 / rate, signal.unit);
    // The marks and gaps as keyed, measured apart: the unit is then a dot
    // and its gap's half.
    signal.timing =
        measure_keying(energy, 1 / rate, kRhythmWindowSeconds, signal.unit, gap_unit);
    signal.unit = signal.timing.unit();
    if (!final) signal.spread_baseband = signal.baseband;
  }
  if (gap_unit == 0) gap_unit = signal.unit;
  if (signal.timing.dot == 0)
    signal.timing = KeyingTiming::machine(signal.unit, gap_unit);
  const KeyingTiming& timing = signal.timing;
  const Stepping s = stepping_of(signal.unit, rate);
  // The levels of noise and tone and where the tone is, learnt first from
  // all that is held, so that the first transmission is judged by them too.
  KeyingEvidence first_pass(s.window, s.hop, rate,
                            KeyingEvidence::Levels{0, 0, 0, -1, {}},
                            front_.half_band_hz(i));
  std::vector<KeyingEvidence::Step> ignored;
  first_pass.push(signal.baseband, ignored, signal.blanked);
  signal.evidence = std::make_unique<KeyingEvidence>(
      s.window, s.hop, rate, first_pass.levels(), front_.half_band_hz(i));
  const double steps_a_second = rate / s.hop;
  const double steps_per_unit = signal.unit * steps_a_second;
  const double gap_steps_per_unit = timing.gap_unit() * steps_a_second;
  signal.segmenter =
      std::make_unique<StretchSegmenter>(steps_per_unit, gap_steps_per_unit, s.hop);
  signal.reader = reader_of(signal);
  std::vector<std::complex<float>> held;
  held.swap(signal.baseband);
  std::vector<std::uint8_t> held_blanked;
  held_blanked.swap(signal.blanked);
  signal.evidence->push(held, signal.new_steps, held_blanked);
  take_steps(i);
}

std::vector<float> Listener::rhythm_levels(
    std::size_t i, std::span<const std::complex<float>> baseband) {
  // Levels every baseband sample, over a window shorter than a dot.
  const double rate = front_.baseband_rate();
  KeyingEvidence levels(static_cast<int>(kRhythmWindowSeconds * rate), 1, rate,
                        KeyingEvidence::Levels{0, 0, 0, -1, {}}, front_.half_band_hz(i));
  std::vector<KeyingEvidence::Step> steps;
  levels.push(baseband, steps);
  levels.finish(steps);
  std::vector<float> energy;
  for (const KeyingEvidence::Step& s : steps) energy.push_back(s.level);
  return energy;
}

// How far the keying's lengths stray, measured again over more of the
// baseband: the stretches that end from now on are read by it.
void Listener::measure_spread(std::size_t i) {
  Signal& signal = signals_[i];
  const double rate = front_.baseband_rate();
  const KeyingTiming measured =
      measure_keying(rhythm_levels(i, signal.spread_baseband), 1 / rate,
                     kRhythmWindowSeconds, signal.unit, signal.timing.gap_unit());
  std::vector<std::complex<float>>().swap(signal.spread_baseband);
  signal.timing.take_spreads_of(measured);
  signal.reader = reader_of(signal);
}

std::unique_ptr<FrameReader> Listener::reader_of(const Signal& signal) const {
  const double rate = front_.baseband_rate();
  const double steps_a_second = rate / stepping_of(signal.unit, rate).hop;
  return std::make_unique<FrameReader>(signal.timing.times(steps_a_second),
                                       options_.sure_bound);
}

void Listener::take_steps(std::size_t i) {
  Signal& signal = signals_[i];
  for (const KeyingEvidence::Step& step : signal.new_steps)
    signal.segmenter->push(step, [this, i](const Stretch& stretch) { read(i, stretch); });
  signal.new_steps.clear();
}

void Listener::read(std::size_t i, const Stretch& stretch) {
  // Once the beacon is known, the other stations are not read at all.
  if (beacon_known() && i != beacon_) return;
  Signal& signal = signals_[i];
  const std::vector<HeardLine> lines = signal.reader->read(
      stretch.steps, signal.evidence->hop(), front_.baseband_rate(), stretch.pauses);
  const std::vector<int> begun = transmission_steps(lines);
  for (std::size_t l = 0; l < lines.size(); ++l) {
    signal.held.push_back(
        {stretch.first_step + static_cast<std::size_t>(begun[l]), lines[l]});
    signal.sure = signal.sure || lines[l].sure;
    // A frame's length of it read as a frame, sure or not, but parted from
    // the keying beside it and with a real chance of being right: 46
    // characters cut out of a longer run of keying, or words that no
    // reading over the hexadecimal alphabet explains (a station's plain
    // text), are no frame.
    const bool in_keying =
        lines[l].doubt == Doubt::not_parted || lines[l].doubt == Doubt::keying_beside;
    signal.frames += lines[l].frame && lines[l].text.size() == kFrameCharacters &&
                             !in_keying && !(lines[l].wrong > kMostWrongOfAFrame)
                         ? 1
                         : 0;
  }
  // A station that talks on and on while no beacon is known holds only
  // its latest lines.
  if (signal.held.size() > kMostHeldLines)
    signal.held.erase(signal.held.begin(),
                      signal.held.end() - static_cast<std::ptrdiff_t>(kMostHeldLines));
  settle(false);
}

// The beacon is the signal that sends frames or "DE <call>" heard surely,
// whatever its strength; of two that do, the first (the tone told, or the
// stronger). So the first signal is the beacon as soon as any of its lines
// is sure; another only once the first has been heard for kJudgeSeconds
// with fewer than kBeaconFrames frames read (sure or not), a station that
// talks. Until then
// every signal's lines are held; once the first is known to talk and no
// other has sent anything sure, its lines are written as they come (none
// is sure). Another station is never written, nor read once the beacon is
// known.
void Listener::settle(bool final) {
  if (signals_.empty()) return;
  const Signal& first = signals_.front();
  const double heard_seconds = static_cast<double>(pushed_) / sample_rate_;
  const bool talks =
      first.frames < kBeaconFrames && (final || heard_seconds >= kJudgeSeconds);
  if (!beacon_known()) {
    if (first.sure) {
      beacon_ = 0;
    } else if (talks) {
      for (std::size_t i = 1; i < signals_.size() && !beacon_known(); ++i)
        if (signals_[i].sure) beacon_ = i;
    }
  }
  if (beacon_known()) {
    front_.stop_searching();
    for (std::size_t i = 0; i < signals_.size(); ++i)
      if (i != beacon_) signals_[i].held.clear();
    write_held(beacon_);
  } else if (talks || final) {
    write_held(0);
  }
}

void Listener::write_held(std::size_t i) {
  Signal& signal = signals_[i];
  if (signal.held.empty()) return;
  clock_.set_steps(front_.baseband_origin_seconds(i),
                   static_cast<double>(signal.evidence->hop()) / front_.baseband_rate());
  for (const Signal::Held& h : signal.held)
    sink_(log_text(clock_.time_of(h.step), h.line));
  signal.held.clear();
}

}  // namespace cw::listen
