#include "listen/listener.hpp"

#include <complex>
// liquid-dsp takes C++'s complex type when <complex> comes first.
#include <liquid/liquid.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "listen/keying_speed.hpp"
#include "listen/morse_code.hpp"
#include "listen/tone_search.hpp"

namespace cw::listen {

namespace {

// The baseband around the tone: wide enough for a tone that wanders by
// tens of hertz, narrow enough to keep the work small.
constexpr double kBasebandRate = 500;
// How much audio the tone and the speed are found in.
constexpr double kToneSeconds = 20;
constexpr double kSpeedSeconds = 15;
// A pause this many units long ends a stretch of keying: longer than the
// gaps between the words of a transmission, even with jitter.
constexpr double kPauseUnits = 10;
// A stretch longer than this many units is decoded even without a pause:
// two transmissions' worth, so that memory stays bounded on endless keying.
constexpr double kLongestStretchUnits = 1600;
// How much of a pause a stretch keeps before its first mark [units]: the
// search needs a little silence to place the first mark's start.
constexpr double kHeldPauseUnits = 2;
// The resampler's stopband [dB]: what lies beyond the baseband's band is
// kept below the noise of 16-bit audio.
constexpr float kStopbandDb = 60;
// Samples mixed down at a time: a block that stays in the cache.
constexpr std::size_t kMixBlock = 4096;
// The levels the keying speed is found from: every baseband sample, over
// this long [s], shorter than a dot at the fastest speed looked for.
constexpr double kRhythmWindowSeconds = 0.02;
// The speed taken where none can be found [WPM]: the beacon's usual one.
constexpr double kUsualWpm = 20;
// Evidence steps a unit: a window of one unit moved on by a quarter of it,
// so that a mark's start is placed to within a quarter unit.
constexpr int kStepsPerUnit = 4;
// The mixer follows a tone that the tracking finds this far from the
// baseband's middle [Hz], at this rate [Hz a second]: a satellite's Doppler
// shift (up to 2 Hz a second) takes the tone hundreds of hertz over a
// pass, out of the baseband's 400 Hz, while the tracking, which follows 12
// Hz a step, never notices the mixer's slow steps. Far enough out that the
// tracking's wander between transmissions does not move it.
constexpr double kFollowFromHz = 60;
constexpr double kFollowHzPerSecond = 4;
// A tone followed so never lies further out than this [Hz]: the tracking
// found there is on another station (200 Hz away and more), keyed while the
// beacon's key was up.
constexpr double kFollowUpToHz = 120;
// Only where the tracking was on the keyed tone: steps whose energy at the
// tone is this many times the noise's (between transmissions it wanders
// over the noise, and a steady line or another station must not lead the
// mixer away).
constexpr float kFollowLevel = 8;
// The mixer's frequency moves on every this many samples: in steps so
// small that the tone's phase from mark to mark never notices them (a
// block's worth at once turned it by a third of a cycle over 0.2 s).
constexpr std::size_t kFollowSamples = 32;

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
      last_line_seconds_(options.start_seconds) {}

Listener::~Listener() {
  if (nco_ != nullptr) nco_crcf_destroy(nco_);
  if (resampler_ != nullptr) msresamp_crcf_destroy(resampler_);
}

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
  const std::span<const float> samples = usable_;
  if (nco_ == nullptr) {
    raw_.insert(raw_.end(), samples.begin(), samples.end());
    acquire_tone(false);
    return;
  }
  to_baseband(samples);
}

void Listener::finish() {
  if (!problem_.empty()) return;
  if (nco_ == nullptr) acquire_tone(true);
  if (nco_ == nullptr) return;
  if (evidence_ == nullptr) acquire_speed(true);
  evidence_->finish(new_steps_);
  take_steps();
  if (heard_) decode(false);
}

void Listener::acquire_tone(bool final) {
  if (options_.tone_hz > 0) {
    tone_hz_ = options_.tone_hz;
  } else {
    if (!final && raw_.size() < kToneSeconds * sample_rate_) return;
    const Tone tone = find_tone(raw_, sample_rate_);
    if (tone.prominence_db < kMinToneProminenceDb) {
      // No beacon yet: keep the later half, in case one is starting.
      if (final) return;
      const std::size_t half = raw_.size() / 2;
      raw_.erase(raw_.begin(), raw_.begin() + static_cast<std::ptrdiff_t>(half));
      raw_dropped_ += static_cast<double>(half);
      return;
    }
    tone_hz_ = tone.hz;
  }
  nco_ = nco_crcf_create(LIQUID_NCO);
  mixer_hz_ = tone_hz_;
  nco_crcf_set_frequency(
      nco_, static_cast<float>(2 * std::numbers::pi * tone_hz_ / sample_rate_));
  resampler_ =
      msresamp_crcf_create(static_cast<float>(kBasebandRate / sample_rate_), kStopbandDb);
  baseband_rate_ = kBasebandRate;
  // The resampler's delay, which it gives in input samples, in baseband ones.
  baseband_delay_ = msresamp_crcf_get_delay(resampler_) * kBasebandRate / sample_rate_;
  std::vector<float> raw;
  raw.swap(raw_);
  to_baseband(raw);
}

void Listener::to_baseband(std::span<const float> samples) {
  mixed_.resize(kMixBlock);
  for (std::size_t start = 0; start < samples.size(); start += kMixBlock) {
    const std::size_t count = std::min(kMixBlock, samples.size() - start);
    for (std::size_t i = 0; i < count; ++i) {
      if (follow_hz_per_second_ != 0 && i % kFollowSamples == 0) {
        mixer_hz_ += follow_hz_per_second_ * kFollowSamples / sample_rate_;
        nco_crcf_set_frequency(
            nco_, static_cast<float>(2 * std::numbers::pi * mixer_hz_ / sample_rate_));
      }
      nco_crcf_mix_down(nco_, std::complex<float>(samples[start + i], 0.0f), &mixed_[i]);
      nco_crcf_step(nco_);
    }
    scratch_.resize(2 * count + 16);
    unsigned int produced = 0;
    msresamp_crcf_execute(resampler_, mixed_.data(), static_cast<unsigned int>(count),
                          scratch_.data(), &produced);
    if (evidence_ == nullptr) {
      baseband_.insert(baseband_.end(), scratch_.begin(), scratch_.begin() + produced);
      acquire_speed(false);
    } else {
      evidence_->push({scratch_.data(), produced}, new_steps_);
      const auto keyed =
          std::find_if(new_steps_.rbegin(), new_steps_.rend(),
                       [](const auto& s) { return s.level > kFollowLevel; });
      if (keyed != new_steps_.rend()) follow_tone(keyed->hz);
      take_steps();
    }
  }
}

void Listener::follow_tone(double offset_hz) {
  const bool follow =
      std::abs(offset_hz) >= kFollowFromHz && std::abs(offset_hz) <= kFollowUpToHz;
  follow_hz_per_second_ = follow ? std::copysign(kFollowHzPerSecond, offset_hz) : 0;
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
  if (options_.wpm > 0) {
    unit_ = kDotSecondsTimesWpm / options_.wpm;
  } else {
    if (!final && baseband_.size() < kSpeedSeconds * baseband_rate_) return;
    // From the keying's rhythm, in levels every baseband sample.
    KeyingEvidence levels(static_cast<int>(kRhythmWindowSeconds * baseband_rate_), 1,
                          baseband_rate_);
    std::vector<KeyingEvidence::Step> steps;
    levels.push(baseband_, steps);
    levels.finish(steps);
    std::vector<float> energy;
    for (const KeyingEvidence::Step& s : steps) energy.push_back(s.level);
    unit_ = find_unit_seconds(energy, 1 / baseband_rate_, kRhythmWindowSeconds);
    if (unit_ == 0) unit_ = kDotSecondsTimesWpm / kUsualWpm;
    gap_unit = find_gap_unit_seconds(energy, 1 / baseband_rate_, unit_);
  }
  if (gap_unit == 0) gap_unit = unit_;
  const Stepping s = stepping_of(unit_, baseband_rate_);
  steps_per_unit_ = unit_ * baseband_rate_ / s.hop;
  gap_steps_per_unit_ = gap_unit * baseband_rate_ / s.hop;
  // The levels of noise and tone and where the tone is, learnt first from
  // all that is held, so that the first transmission is judged by them too.
  KeyingEvidence first_pass(s.window, s.hop, baseband_rate_);
  std::vector<KeyingEvidence::Step> ignored;
  first_pass.push(baseband_, ignored);
  evidence_ = std::make_unique<KeyingEvidence>(s.window, s.hop, baseband_rate_,
                                               first_pass.levels());
  reader_ = std::make_unique<FrameReader>(steps_per_unit_, gap_steps_per_unit_,
                                          options_.sure_margin);
  std::vector<std::complex<float>> held;
  held.swap(baseband_);
  evidence_->push(held, new_steps_);
  take_steps();
}

void Listener::take_steps() {
  const auto unit_steps =
      static_cast<std::size_t>(std::max(1.0, std::round(steps_per_unit_)));
  for (const KeyingEvidence::Step& step : new_steps_) {
    pending_.push_back(step);
    // Key-down or not, judged as one mark over the last unit.
    const std::size_t from =
        pending_.size() > unit_steps ? pending_.size() - unit_steps : 0;
    std::complex<double> sum = 0;
    for (std::size_t i = from; i < pending_.size(); ++i)
      sum += std::complex<double>(pending_[i].sum);
    const int samples = static_cast<int>(pending_.size() - from) * evidence_->hop();
    if (mark_evidence(sum, samples, step.noise, step.tone) > 0) {
      if (!heard_) after_pause_ = quiet_steps_ >= kWordGapUnits * gap_steps_per_unit_;
      heard_ = true;
      quiet_steps_ = 0;
    } else {
      ++quiet_steps_;
    }
    const bool pause = quiet_steps_ >= kPauseUnits * gap_steps_per_unit_;
    if (heard_ && (pause || pending_.size() >= kLongestStretchUnits * steps_per_unit_)) {
      decode(pause);
    } else if (!heard_ && pending_.size() > 2 * kHeldPauseUnits * unit_steps) {
      // Nothing but pause: keep only the last of it.
      const auto drop =
          pending_.size() - static_cast<std::size_t>(kHeldPauseUnits * unit_steps);
      pending_.erase(pending_.begin(),
                     pending_.begin() + static_cast<std::ptrdiff_t>(drop));
      pending_first_ += drop;
    }
  }
  new_steps_.clear();
}

void Listener::decode(bool ends_in_pause) {
  emit(pending_, pending_first_, {after_pause_, ends_in_pause});
  // Keep the pause at the end: the next stretch starts after it.
  const auto keep = std::min(pending_.size(),
                             static_cast<std::size_t>(kHeldPauseUnits * steps_per_unit_));
  pending_first_ += pending_.size() - keep;
  pending_.erase(pending_.begin(), pending_.end() - static_cast<std::ptrdiff_t>(keep));
  heard_ = false;
}

// The UTC time of a step, as the receiver log writes it: never before the
// start, nor before the line written last (a line's first mark may be
// placed a little before that of a line heard before it).
std::string Listener::clock(std::size_t step) {
  // A mark begins where the window that matches it best begins.
  const double baseband_sample =
      static_cast<double>(step) * evidence_->hop() - baseband_delay_;
  const double seconds =
      std::max(last_line_seconds_, options_.start_seconds + raw_dropped_ / sample_rate_ +
                                       baseband_sample / baseband_rate_);
  last_line_seconds_ = seconds;
  const auto whole = static_cast<long long>(std::floor(seconds));
  const long long day = ((whole % 86400) + 86400) % 86400;
  char text[16];
  std::snprintf(text, sizeof text, "[%02lld:%02lld:%02lld] ", day / 3600, day / 60 % 60,
                day % 60);
  return text;
}

// Reads one stretch of keying and writes its lines: frames, other words,
// and what was not heard surely enough, with what was heard.
void Listener::emit(std::span<const KeyingEvidence::Step> steps, std::size_t first_step,
                    Pauses pauses) {
  for (const HeardLine& line :
       reader_->read(steps, evidence_->hop(), baseband_rate_, pauses)) {
    sink_(log_text(clock(first_step + static_cast<std::size_t>(line.step)), line));
  }
}

}  // namespace cw::listen
