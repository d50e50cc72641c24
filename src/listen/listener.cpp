#include "listen/listener.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "listen/keying_speed.hpp"
#include "listen/morse_code.hpp"

namespace cw::listen {

namespace {

// How much baseband the keying speed is found in [s].
constexpr double kSpeedSeconds = 15;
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
  if (!(options.sure_margin >= 0 && options.sure_margin <= kMaxSureMargin)) {
    return "margin " + number(options.sure_margin) + " is outside 0 to " +
           number(kMaxSureMargin);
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
      front_(sample_rate, options.tone_hz),
      clock_(options.start_seconds) {}

Listener::~Listener() = default;

double Listener::wpm() const { return unit_ > 0 ? kDotSecondsTimesWpm / unit_ : 0; }

double Listener::level_over_noise_db() const {
  if (!evidence_) return std::nan("");
  const KeyingEvidence::Levels levels = evidence_->levels();
  if (!(levels.noise > 0 && levels.tone > 0)) return std::nan("");
  return 10 * std::log10(static_cast<double>(levels.tone) / levels.noise);
}

void Listener::push(std::span<const float> input) {
  if (!problem_.empty()) return;
  usable_.resize(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // Written so that NaN fails the test too.
    const bool usable = std::abs(input[i]) <= kSampleLimit;
    if (!usable && unusable_.count++ == 0) unusable_.first = pushed_ + i;
    usable_[i] = usable ? input[i] : 0.0f;
  }
  pushed_ += input.size();
  front_.push(usable_,
              [this](auto baseband, auto blanked) { take_baseband(baseband, blanked); });
}

void Listener::finish() {
  if (!problem_.empty()) return;
  front_.finish(
      [this](auto baseband, auto blanked) { take_baseband(baseband, blanked); });
  if (!front_.tuned()) return;
  if (evidence_ == nullptr) acquire_speed(true);
  evidence_->finish(new_steps_);
  take_steps();
  segmenter_->finish([this](const Stretch& stretch) { read(stretch); });
}

void Listener::take_baseband(std::span<const std::complex<float>> baseband,
                             std::span<const std::uint8_t> blanked) {
  if (evidence_ == nullptr) {
    baseband_.insert(baseband_.end(), baseband.begin(), baseband.end());
    baseband_blanked_.insert(baseband_blanked_.end(), blanked.begin(), blanked.end());
    acquire_speed(false);
    return;
  }
  evidence_->push(baseband, new_steps_, blanked);
  const auto keyed = std::find_if(new_steps_.rbegin(), new_steps_.rend(),
                                  [](const auto& s) { return s.level > kFollowLevel; });
  if (keyed != new_steps_.rend()) front_.follow(keyed->hz);
  take_steps();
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

void Listener::acquire_speed(bool final) {
  // The unit the gaps between characters and words are keyed in: longer
  // than the elements' for Farnsworth spacing; 0 until it is measured.
  double gap_unit = 0;
  const double rate = front_.baseband_rate();
  if (options_.wpm > 0) {
    unit_ = kDotSecondsTimesWpm / options_.wpm;
  } else {
    if (!final && baseband_.size() < kSpeedSeconds * rate) return;
    // From the keying's rhythm, in levels every baseband sample.
    KeyingEvidence levels(static_cast<int>(kRhythmWindowSeconds * rate), 1, rate);
    std::vector<KeyingEvidence::Step> steps;
    levels.push(baseband_, steps);
    levels.finish(steps);
    std::vector<float> energy;
    for (const KeyingEvidence::Step& s : steps) energy.push_back(s.level);
    unit_ = find_unit_seconds(energy, 1 / rate, kRhythmWindowSeconds);
    if (unit_ == 0) unit_ = kDotSecondsTimesWpm / kUsualWpm;
    gap_unit = find_gap_unit_seconds(energy, 1 / rate, unit_);
  }
  if (gap_unit == 0) gap_unit = unit_;
  const Stepping s = stepping_of(unit_, rate);
  // The levels of noise and tone and where the tone is, learnt first from
  // all that is held, so that the first transmission is judged by them too.
  KeyingEvidence first_pass(s.window, s.hop, rate);
  std::vector<KeyingEvidence::Step> ignored;
  first_pass.push(baseband_, ignored, baseband_blanked_);
  evidence_ =
      std::make_unique<KeyingEvidence>(s.window, s.hop, rate, first_pass.levels());
  const double steps_per_unit = unit_ * rate / s.hop;
  const double gap_steps_per_unit = gap_unit * rate / s.hop;
  segmenter_ =
      std::make_unique<StretchSegmenter>(steps_per_unit, gap_steps_per_unit, s.hop);
  reader_ = std::make_unique<FrameReader>(steps_per_unit, gap_steps_per_unit,
                                          options_.sure_margin);
  clock_.set_steps(front_.baseband_origin_seconds(), static_cast<double>(s.hop) / rate);
  std::vector<std::complex<float>> held;
  held.swap(baseband_);
  std::vector<std::uint8_t> held_blanked;
  held_blanked.swap(baseband_blanked_);
  evidence_->push(held, new_steps_, held_blanked);
  take_steps();
}

void Listener::take_steps() {
  for (const KeyingEvidence::Step& step : new_steps_)
    segmenter_->push(step, [this](const Stretch& stretch) { read(stretch); });
  new_steps_.clear();
}

// Reads one stretch of keying and writes its lines: frames, other words,
// and what was not heard surely enough, with what was heard; each at the
// time its transmission began.
void Listener::read(const Stretch& stretch) {
  const std::vector<HeardLine> lines = reader_->read(
      stretch.steps, evidence_->hop(), front_.baseband_rate(), stretch.pauses);
  const std::vector<int> begun = transmission_steps(lines);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    sink_(
        log_text(clock_.time_of(stretch.first_step + static_cast<std::size_t>(begun[i])),
                 lines[i]));
  }
}

}  // namespace cw::listen
