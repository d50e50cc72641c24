#include "listen_gen/recording_generator.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <sstream>

#include "listen/morse_code.hpp"
#include "receiver_log/frame_line.hpp"

namespace cw::listen {

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;
// The band the SNR is measured in: a receiver's SSB filter.
constexpr double kSnrBandHz = 2500;
// Noise peaks reach this many standard deviations; the scale leaves room
// for them before clipping.
constexpr double kNoisePeakSigmas = 4.5;
// Dropouts at random places last from the shortest to the longest [s]: a
// lost USB transfer up to a short break in the audio chain.
constexpr double kShortestDropoutS = 0.06;
constexpr double kLongestDropoutS = 0.5;
// The second signal's first transmission begins this long after the
// beacon's [s], so that their transmissions overlap without starting
// together.
constexpr double kSecondSignalDelayS = 4.0;
// The random numbers of the impairments come from their own stream, so that
// a recording without them is the same as before they existed.
constexpr std::uint64_t kImpairmentStream = 0x9E3779B97F4A7C15ull;
// A word of the standard length (PARIS and its word gap), in units: 31 of
// them in its characters, 19 in the gaps between characters and after it.
constexpr double kWordUnits = 50;
constexpr double kWordGapShareUnits = 19;
// Another program's keyed level is measured in blocks this long [s], short
// against a dot at 40 WPM (30 ms), and from the blocks of at least this
// share of the loudest one's power: those inside marks, not on their edges.
constexpr double kLevelBlockS = 0.005;
constexpr double kKeyedPowerShare = 0.25;
// A jittered or hand-keyed stretch is never shorter than this share of its
// nominal length: a mark or a gap never vanishes.
constexpr double kShortestStretchShare = 0.3;
// Hand keying's speed wanders with this correlation from one element to the
// next: it forgets its past over about this many elements (a few words).
constexpr double kHandWanderElements = 40;
// The station keys plain text this much faster than the beacon, words of 1
// to kStationLongestWord letters, and pauses kStationPauseS after every
// kStationWordsPerLine of them; it begins kStationStartS in.
constexpr double kStationSpeedShare = 1.25;
constexpr int kStationLongestWord = 6;
constexpr int kStationWordsPerLine = 12;
constexpr double kStationPauseS = 2.0;
constexpr double kStationStartS = 0.5;
// A burst of static rises within this long [s], then dies away with a time
// constant of a third of its length.
constexpr double kBurstRiseS = 0.0002;
constexpr double kBurstDecayShare = 1.0 / 3;
// The AGC holds the audio's mean rectified level here: room below full
// scale for a mark's crest and the noise's peaks.
constexpr double kAgcLevel = 0.1;
// The random streams of the impairments laid over the keying, each its own
// so that adding one leaves the others as they were.
constexpr std::uint64_t kSecondSignalStream = 1;
constexpr std::uint64_t kStationStream = 2;
constexpr std::uint64_t kBurstStream = 3;
constexpr std::uint64_t kBuzzStream = 4;
constexpr std::uint64_t kHandStream = 5;
// The Hilbert transformer that moves another program's tone reaches this
// far either side [s]: flat to within 1e-3 from about 150 Hz up.
constexpr double kHilbertSpanS = 0.02;
// Another program's recording is read in blocks of this many samples.
constexpr std::size_t kSourceBlockSamples = 8192;
// Its tone is measured over at most this many of its first samples: enough
// to hold several transmissions; a power of two.
constexpr std::size_t kToneSamples = std::size_t{1} << 21;

// A stretch of key-down or key-up, in units or (once timed) in seconds;
// `between`: a gap between characters or words.
struct Keying {
  bool down;
  double length;
  bool between = false;
  double phase_step = 0;  // the beacon's phase turns by this as the stretch begins [rad]
};

// The gaps between characters and between words, in units of a dot.
struct Spacing {
  double character_gap;
  double word_gap;
};

Spacing spacing_of(const RecordingSpec& spec) {
  if (spec.effective_wpm <= 0 || spec.effective_wpm >= spec.wpm)
    return {double{kCharacterGapUnits}, double{kWordGapUnits}};
  // Farnsworth: a word of kWordUnits at the effective speed, its characters
  // at the character speed; the time left over goes to the gaps, in their
  // usual proportion.
  const double unit_s = kDotSecondsTimesWpm / spec.wpm;
  const double gaps_s = kWordUnits * kDotSecondsTimesWpm / spec.effective_wpm -
                        (kWordUnits - kWordGapShareUnits) * unit_s;
  const double gap_unit = gaps_s / kWordGapShareUnits / unit_s;
  return {kCharacterGapUnits * gap_unit, kWordGapUnits * gap_unit};
}

// What weight takes from every gap [units].
double weight_gain(const Weight& weight) { return weight.dot_units - 1; }

// The keying of a word, without the gaps around it, marks and gaps as the
// weight makes them; gives the index of the last character's first element.
std::size_t key_word(const std::string& word, double character_gap, const Weight& weight,
                     std::vector<Keying>& keying) {
  std::size_t last = keying.size();
  const double gain = weight_gain(weight);
  for (std::size_t c = 0; c < word.size(); ++c) {
    if (c > 0) keying.push_back({false, character_gap - gain, true});
    last = keying.size();
    const std::string_view pattern = morse_pattern(word[c]);
    for (std::size_t e = 0; e < pattern.size(); ++e) {
      if (e > 0) keying.push_back({false, kElementGapUnits - gain});
      keying.push_back({true, pattern[e] == '-' ? weight.dot_units * weight.dash_dots
                                                : weight.dot_units});
    }
  }
  return last;
}

std::string random_call_sign(std::mt19937_64& random) {
  const char* letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string call;
  for (int i = 0; i < 2; ++i) call += letters[random() % 26];
  call += static_cast<char>('0' + random() % 10);
  for (int i = 0; i < 3; ++i) call += letters[random() % 26];
  return call;
}

// A frame as a beacon sends it: the normal mode code 02 and 44 random
// hexadecimal digits.
std::string random_frame(std::uint64_t seed) {
  std::mt19937_64 random(seed);
  const char* digits = "0123456789ABCDEF";
  std::string frame = "02";
  while (frame.size() < kFrameCharacters) frame += digits[random() % 16];
  return frame;
}

// Any mode code but the normal one.
std::string other_mode_code(std::mt19937_64& random) {
  const char* digits = "0123456789ABCDEF";
  for (;;) {
    const std::uint64_t code = random() % 256;
    if (code == 0x02) continue;
    return {digits[code / 16], digits[code % 16]};
  }
}

// What a station keys when, in seconds, and the words it sent.
struct Schedule {
  std::vector<Keying> keying;  // from the recording's start
  std::vector<Sent> sent;
  double end_s = 0;  // after the last pause
  // The last frame's last character, from its first element's start to its
  // last element's end.
  double last_character_start_s = 0;
  double last_character_end_s = 0;
};

Schedule schedule(const RecordingSpec& spec, double lead_s, bool beacon,
                  std::mt19937_64& random, std::mt19937_64& impairments) {
  Schedule out;
  const double unit_s = kDotSecondsTimesWpm / spec.wpm;
  const Spacing spacing = spacing_of(spec);
  double t = lead_s;
  std::normal_distribution<double> jitter(0.0, spec.jitter);
  std::bernoulli_distribution other_mode(spec.other_mode_share);
  // Hand keying: a speed that wanders (a first-order autoregression of
  // standard deviation `hand`), and gaps between characters and words
  // uneven by a factor of e to the power of a normal of the same deviation.
  std::mt19937_64 hand_random(spec.seed ^ kImpairmentStream ^ kHandStream);
  std::normal_distribution<double> normal(0.0, 1.0);
  const double wander_keep = std::exp(-1.0 / kHandWanderElements);
  double wander = 0;
  auto add = [&](const std::vector<Keying>& stretches, std::size_t mark) {
    for (std::size_t i = 0; i < stretches.size(); ++i) {
      if (i == mark) out.last_character_start_s = t;
      const Keying& k = stretches[i];
      double units =
          std::max(kShortestStretchShare * k.length, k.length + jitter(random));
      if (spec.hand > 0) {
        wander = wander_keep * wander +
                 std::sqrt(1 - wander_keep * wander_keep) * normal(hand_random);
        units *= std::max(kShortestStretchShare, 1 + spec.hand * wander);
        if (k.between) units *= std::exp(spec.hand * normal(hand_random));
      }
      const double s = units * unit_s;
      out.keying.push_back({k.down, s});
      t += s;
    }
  };
  out.keying.push_back({false, lead_s});
  for (int n = 0; n < spec.transmissions; ++n) {
    std::vector<std::string> words;
    if (spec.call_signs) words = {"DE", random_call_sign(random)};
    std::string frame = random_frame(random());
    if (spec.other_mode_share > 0 && other_mode(impairments))
      frame.replace(0, 2, other_mode_code(impairments));
    words.push_back(frame);
    for (std::size_t w = 0; w < words.size(); ++w) {
      if (w > 0)
        add({{false, spacing.word_gap - weight_gain(spec.weight), true}},
            std::string::npos);
      out.sent.push_back({t, words[w], words[w] == frame, true, beacon});
      std::vector<Keying> word;
      const std::size_t last =
          key_word(words[w], spacing.character_gap, spec.weight, word);
      add(word, last);
    }
    out.last_character_end_s = t;
    out.keying.push_back({false, spec.pause_s});
    t += spec.pause_s;
  }
  out.end_s = t;
  return out;
}

// The Doppler curve over a recording of `length_s`: the range rate of a
// straight pass, u / sqrt(tau^2 + u^2) with u the time from the middle,
// scaled so that the tone sweeps the whole of `sweep_hz` from the first
// sample to the last. Its slope in the middle, (sweep / 2) / (tau g(h)) with
// h half the length and g(h) = h / sqrt(tau^2 + h^2), is the steepest rate:
// solved for tau, tau = h / sqrt(k^2 - 1) with k = 2 rate h / sweep, which
// needs k > 1 (a steepest rate above the mean rate, sweep / length).
struct DopplerCurve {
  double half_s = 0;
  double tau_s = 0;
  double half_sweep_hz = 0;
  double edge = 1;  // g(h)

  static bool possible(const Doppler& d, double length_s) {
    return d.steepest_hz_per_s * length_s > d.sweep_hz * (1 + 1e-9);
  }
  DopplerCurve() = default;
  DopplerCurve(const Doppler& d, double length_s)
      : half_s(length_s / 2), half_sweep_hz(d.sweep_hz / 2) {
    const double k = d.steepest_hz_per_s * length_s / d.sweep_hz;
    tau_s = half_s / std::sqrt(k * k - 1);
    edge = g(half_s);
  }
  double g(double u) const { return u / std::sqrt(tau_s * tau_s + u * u); }
  // Approaching first: the tone falls.
  double offset_hz(double time) const {
    return half_sweep_hz == 0 ? 0 : -half_sweep_hz * g(time - half_s) / edge;
  }
};

// The beacon's tone's offset from its nominal frequency [Hz] over a
// recording: wandering, steady drift and the Doppler curve.
struct ToneMotion {
  const RecordingSpec& spec;
  DopplerCurve doppler{};

  ToneMotion(const RecordingSpec& s, double length_s) : spec(s) {
    if (s.doppler && s.doppler->sweep_hz > 0)
      doppler = DopplerCurve(*s.doppler, length_s);
  }
  double offset_hz(double time) const {
    return spec.drift_hz * std::sin(kTwoPi * time / spec.drift_period_s) +
           spec.drift_hz_per_s * time + doppler.offset_hz(time);
  }
};

// What is wrong with a Doppler curve over a recording of `length_s` about
// `tone_hz`, or an empty string.
std::string doppler_problem(const RecordingSpec& spec, double tone_hz, double length_s) {
  if (!spec.doppler || spec.doppler->sweep_hz == 0) return {};
  const Doppler& d = *spec.doppler;
  std::ostringstream out;
  if (!DopplerCurve::possible(d, length_s)) {
    out << "a Doppler sweep of " << d.sweep_hz << " Hz over " << length_s
        << " s needs a steepest rate above its mean, " << d.sweep_hz / length_s
        << " Hz/s";
  } else if (tone_hz - d.sweep_hz / 2 <= 0 ||
             tone_hz + d.sweep_hz / 2 >= spec.sample_rate / 2.0) {
    out << "a Doppler sweep of " << d.sweep_hz << " Hz about " << tone_hz
        << " Hz leaves the band from 0 to half the sample rate";
  }
  return out.str();
}

// The beacon's amplitude at `time`, against its unfaded amplitude.
double fade_gain(const RecordingSpec& spec, double time) {
  return 1.0 -
         spec.fade_depth * (0.5 - 0.5 * std::cos(kTwoPi * time / spec.fade_period_s));
}

double amplitude_of(const ExtraTone& tone) { return std::pow(10.0, tone.level_db / 20); }

// A time to put lines in order by: those of unknown time first, in the
// order they came.
double time_order(double start_s) { return std::isnan(start_s) ? -1 : start_s; }

// The beacon's tone in a recording of another program of `total` samples
// whose first ones (up to kToneSamples) are `first`: the strongest peak of
// its spectrum [Hz], or 0 when it holds none.
double measure_tone_hz(std::span<const float> first, std::size_t total, int sample_rate) {
  std::size_t size = 1;
  while (size < total && size < kToneSamples) size *= 2;
  std::vector<float> in(size, 0.0f);
  const std::size_t used = std::min(size, first.size());
  for (std::size_t i = 0; i < used; ++i) {
    const double hann = 0.5 - 0.5 * std::cos(kTwoPi * i / std::max<std::size_t>(1, used));
    in[i] = static_cast<float>(first[i] * hann);
  }
  std::vector<fftwf_complex> out(size / 2 + 1);
  fftwf_plan plan =
      fftwf_plan_dft_r2c_1d(static_cast<int>(size), in.data(), out.data(), FFTW_ESTIMATE);
  fftwf_execute(plan);
  fftwf_destroy_plan(plan);
  auto power = [&](std::size_t k) {
    return double{out[k][0]} * out[k][0] + double{out[k][1]} * out[k][1];
  };
  if (out.size() < 3) return 0;
  std::size_t best = 1;  // above the DC bin
  for (std::size_t k = 1; k + 1 < out.size(); ++k) {
    if (power(k) > power(best)) best = k;
  }
  if (power(best) == 0) return 0;
  // Between the bins, where a parabola through the peak's log powers
  // stands highest.
  const double a = std::log(power(best - 1) + 1e-30), b = std::log(power(best)),
               c = std::log(power(best + 1) + 1e-30);
  const double shift = a - 2 * b + c < 0 ? 0.5 * (a - c) / (a - 2 * b + c) : 0;
  return (best + shift) * sample_rate / size;
}

// The amplitude of a clean recording's tone while keyed, from the powers of
// its blocks of kLevelBlockS: the median of the strongest ones, so that
// edges and gaps do not count.
double keyed_amplitude(std::vector<double> powers) {
  if (powers.empty()) return 0;
  const double loudest = *std::max_element(powers.begin(), powers.end());
  if (loudest == 0) return 0;
  std::vector<double> keyed;
  for (double p : powers) {
    if (p >= kKeyedPowerShare * loudest) keyed.push_back(p);
  }
  std::nth_element(keyed.begin(), keyed.begin() + keyed.size() / 2, keyed.end());
  return std::sqrt(2 * keyed[keyed.size() / 2]);
}

// A recording's tone moved by the settings' wandering and drift, a sample
// at a time: its analytic signal (itself and its Hilbert transform, by a
// Blackman-windowed FIR of kHilbertSpanS either side) turned by their
// phase. The output lags the input by the FIR's half length.
class FrequencyShift {
 public:
  FrequencyShift(const RecordingSpec& spec, std::size_t total)
      : motion_(spec, total / double(spec.sample_rate)),
        rate_(spec.sample_rate),
        delay_(std::max<std::size_t>(
            1, static_cast<std::size_t>(std::lround(kHilbertSpanS * spec.sample_rate)))),
        window_(2 * (2 * delay_ + 1), 0.0) {
    // h[k] = 2 / (pi k) at odd k, windowed; h[-k] = -h[k].
    for (std::size_t k = 1; k <= delay_; k += 2) {
      const double x = std::numbers::pi * static_cast<double>(k) / (delay_ + 1);
      const double blackman = 0.42 + 0.5 * std::cos(x) + 0.08 * std::cos(2 * x);
      taps_.push_back(2 / (std::numbers::pi * static_cast<double>(k)) * blackman);
    }
  }
  std::size_t delay() const { return delay_; }
  // Takes the next input sample; gives the output `delay()` samples before
  // it (meaningless for the first delay() calls).
  double push(double sample) {
    const std::size_t length = 2 * delay_ + 1;
    window_[at_] = window_[at_ + length] = sample;
    at_ = at_ + 1 == length ? 0 : at_ + 1;
    // window_[at_ .. at_ + length): the input from i - delay to i + delay.
    const double* w = window_.data() + at_;
    double hilbert = 0;
    for (std::size_t t = 0; t < taps_.size(); ++t) {
      const std::size_t k = 2 * t + 1;
      hilbert += taps_[t] * (w[delay_ - k] - w[delay_ + k]);
    }
    if (pushed_++ < delay_) return 0;
    phase_ += kTwoPi * motion_.offset_hz(out_ / rate_) / rate_;
    ++out_;
    return w[delay_] * std::cos(phase_) - hilbert * std::sin(phase_);
  }

 private:
  ToneMotion motion_;
  double rate_;
  std::size_t delay_;
  std::vector<double> taps_;
  std::vector<double> window_;  // the ring, twice over, for a straight run
  std::size_t at_ = 0, pushed_ = 0, out_ = 0;
  double phase_ = 0;
};

// Another program's beacon, read from `source` a block at a time, at its
// measured level, moved and faded as the settings say; zeros past `total`.
class GivenBeacon {
 public:
  GivenBeacon(const RecordingSpec& spec, SampleSource source, double amplitude,
              std::size_t total)
      : spec_(spec), source_(std::move(source)), amplitude_(amplitude), total_(total) {
    if (spec.drift_hz != 0 || spec.drift_hz_per_s != 0 || spec.doppler) {
      shift_.emplace(spec, total);
      for (std::size_t i = 0; i < shift_->delay(); ++i) shift_->push(next());
    }
  }
  // Its samples from `first` on, into `into`.
  void read(std::size_t first, std::span<double> into) {
    for (std::size_t j = 0; j < into.size(); ++j) {
      double sample = shift_ ? shift_->push(next()) : next();
      if (spec_.fade_depth != 0)
        sample *= fade_gain(spec_, (first + j) / double(spec_.sample_rate));
      into[j] = sample;
    }
  }

 private:
  double next() {
    if (read_ >= total_) return 0;
    if (at_ == count_) {
      at_ = 0;
      count_ = std::min(total_ - read_, buffer_.size());
      count_ = source_(std::span(buffer_).first(count_));
      if (count_ == 0) {  // shorter the second time: silent to the end
        read_ = total_;
        return 0;
      }
    }
    ++read_;
    return buffer_[at_++] / amplitude_;
  }

  const RecordingSpec& spec_;
  SampleSource source_;
  double amplitude_;
  std::size_t total_;
  std::optional<FrequencyShift> shift_{};
  std::vector<float> buffer_ = std::vector<float>(kSourceBlockSamples);
  std::size_t at_ = 0, count_ = 0, read_ = 0;
};

// A random plain word: 1 to kStationLongestWord letters, never "DE".
std::string random_plain_word(std::mt19937_64& random) {
  for (;;) {
    std::string word(1 + random() % kStationLongestWord, ' ');
    for (char& c : word) c = static_cast<char>('A' + random() % 26);
    if (word != "DE") return word;
  }
}

// The station's keying of plain words from kStationStartS to `length_s`,
// with standard spacing at its own speed, and the words it sent.
Schedule station_schedule(const RecordingSpec& spec, double length_s) {
  std::mt19937_64 random(spec.seed ^ kImpairmentStream ^ kStationStream);
  Schedule out;
  const double unit_s = kDotSecondsTimesWpm / (spec.wpm * kStationSpeedShare);
  double t = kStationStartS;
  out.keying.push_back({false, t});
  for (int n = 0; t < length_s; ++n) {
    const double gap =
        n % kStationWordsPerLine == 0 ? kStationPauseS / unit_s : double{kWordGapUnits};
    if (n > 0) {
      out.keying.push_back({false, gap * unit_s});
      t += gap * unit_s;
    }
    const std::string word = random_plain_word(random);
    out.sent.push_back({.start_s = t, .text = word, .frame = false, .beacon = false});
    std::vector<Keying> keying;
    key_word(word, kCharacterGapUnits, Weight{}, keying);
    for (const Keying& k : keying) {
      out.keying.push_back({k.down, k.length * unit_s});
      t += k.length * unit_s;
    }
  }
  out.end_s = t;
  return out;
}

// The bursts of static over a recording of `length_s`: when each begins and
// how long it lasts, in order.
std::vector<Dropout> burst_times(const Bursts& bursts, double length_s,
                                 std::mt19937_64& random) {
  std::vector<Dropout> out;
  if (bursts.rate_per_s <= 0) return out;
  std::exponential_distribution<double> wait(bursts.rate_per_s);
  std::uniform_real_distribution<double> length(kShortestBurstS, kLongestBurstS);
  for (double t = wait(random); t < length_s; t += wait(random)) {
    out.push_back({t, length(random)});
  }
  return out;
}

// A keyed tone, a block at a time: `amplitude` while the key is down, soft
// edges, none from `stop_s` on. `beacon`: the tone wanders, drifts and
// fades as the settings say, and so does its phase (its steps drawn into
// the keying beforehand); else it is steady, at `tone_hz`, and runs on.
class KeyedTone {
 public:
  KeyedTone(const RecordingSpec& spec, std::vector<Keying> keying, double tone_hz,
            double amplitude, bool beacon, double stop_s, std::size_t total)
      : spec_(spec),
        keying_(std::move(keying)),
        tone_hz_(tone_hz),
        amplitude_(amplitude),
        beacon_(beacon),
        stop_s_(stop_s),
        total_(total),
        motion_(spec, total / double(spec.sample_rate)) {}

  // Adds its samples from `first` on to `into`.
  void add(std::size_t first, std::span<double> into) {
    const double rate = spec_.sample_rate;
    for (std::size_t j = 0; j < into.size(); ++j) {
      const std::size_t i = first + j;
      while (i >= end_) {
        if (next_ == keying_.size()) return;
        enter(next_++);
      }
      const double time = i / rate;
      const double f = beacon_ ? tone_hz_ + motion_.offset_hz(time) : tone_hz_;
      phase_ += kTwoPi * f / rate;
      double level = 0;
      if (current_->down && time < stop_s_) {
        const double into_mark = time - start_;
        const double left = start_ + current_->length - time;
        const double edge =
            std::min({1.0, into_mark / spec_.edge_s, left / spec_.edge_s});
        level = 0.5 - 0.5 * std::cos(std::numbers::pi * std::max(0.0, edge));
        if (beacon_) level *= fade_gain(spec_, time);
      }
      into[j] += amplitude_ * level * std::sin(phase_);
    }
  }

 private:
  void enter(std::size_t n) {
    if (current_ != nullptr) start_ += current_->length;
    current_ = &keying_[n];
    end_ = std::min(total_, static_cast<std::size_t>((start_ + current_->length) *
                                                     spec_.sample_rate));
    if (current_->down && beacon_ && spec_.phase == Phase::kRestarts) phase_ = 0;
    phase_ += current_->phase_step;
  }

  const RecordingSpec& spec_;
  std::vector<Keying> keying_;
  double tone_hz_, amplitude_;
  bool beacon_;
  double stop_s_;
  std::size_t total_;
  ToneMotion motion_;
  const Keying* current_ = nullptr;
  std::size_t next_ = 0;
  std::size_t end_ = 0;  // the current stretch's end [samples]
  double start_ = 0;     // the current stretch's start [s]
  double phase_ = 0;
};

// A mains buzz: equal harmonics of about kMainsHz up to the SNR band's top
// (and at least up to the one by the tone), one of them `buzz.offset_hz`
// from `tone_hz`, each at a phase of its own.
class MainsBuzz {
 public:
  MainsBuzz(const RecordingSpec& spec, const Buzz& buzz, double tone_hz) {
    const double near_hz = tone_hz + buzz.offset_hz;
    const double harmonic = std::max(1.0, std::round(near_hz / kMainsHz));
    const double fundamental_hz = near_hz / harmonic;
    const double top_hz = std::min(std::max(kSnrBandHz, near_hz), spec.sample_rate / 2.0);
    amplitude_ = std::pow(10.0, buzz.level_db / 20);
    std::mt19937_64 random(spec.seed ^ kImpairmentStream ^ kBuzzStream);
    std::uniform_real_distribution<double> phase(0, kTwoPi);
    for (int n = 1; n * fundamental_hz < top_hz; ++n) {
      // A phasor turned by one sample's angle each step; exact enough over
      // hours in doubles (the error grows by about 1e-16 a step).
      steps_.push_back(std::polar(1.0, kTwoPi * n * fundamental_hz / spec.sample_rate));
      at_.push_back(std::polar(amplitude_, phase(random)));
    }
  }
  double peak() const { return amplitude_ * static_cast<double>(at_.size()); }
  void add(std::span<double> into) {
    for (std::size_t h = 0; h < at_.size(); ++h) {
      std::complex<double> at = at_[h];
      for (double& sample : into) {
        sample += at.imag();
        at *= steps_[h];
      }
      at_[h] = at;
    }
  }

 private:
  double amplitude_ = 0;
  std::vector<std::complex<double>> steps_, at_;
};

// An echo of the whole signal, `echo.delay_s` late: one echo, not a train
// of them (it repeats what came before it was added).
class EchoLine {
 public:
  EchoLine(const RecordingSpec& spec, const Echo& echo)
      : gain_(std::pow(10.0, echo.level_db / 20)),
        past_(std::max<std::size_t>(1, static_cast<std::size_t>(
                                           std::lround(echo.delay_s * spec.sample_rate))),
              0.0) {}
  double gain() const { return gain_; }
  void add(std::span<double> into) {
    for (double& sample : into) {
      double& late = past_[at_];
      const double now = sample;
      sample += gain_ * late;
      late = now;
      at_ = at_ + 1 == past_.size() ? 0 : at_ + 1;
    }
  }

 private:
  double gain_;
  std::vector<double> past_;  // the last delay's samples, a ring
  std::size_t at_ = 0;
};

// The bursts of static, a block at a time: white noise of each burst's
// level, rising within kBurstRiseS and dying away.
class StaticBursts {
 public:
  StaticBursts(const RecordingSpec& spec, const Bursts& bursts, double noise_sigma,
               std::vector<Dropout> times, std::mt19937_64 random)
      : rate_(spec.sample_rate), times_(std::move(times)), random_(std::move(random)) {
    std::uniform_real_distribution<double> level_db(
        bursts.level_db - kBurstLevelSpreadDb, bursts.level_db + kBurstLevelSpreadDb);
    for (std::size_t b = 0; b < times_.size(); ++b)
      sigmas_.push_back(noise_sigma * std::pow(10.0, level_db(random_) / 20));
  }
  void add(std::size_t first, std::span<double> into) {
    const std::size_t last = first + into.size();
    // Sample by sample, the bursts over it in turn: the white noise drawn
    // in the same order whatever the blocks, where bursts overlap too.
    for (std::size_t i = first; i < last; ++i) {
      while (done_ < times_.size() && end_of(done_) <= i) ++done_;
      for (std::size_t b = done_; b < times_.size() && start_of(b) <= i; ++b) {
        if (i >= end_of(b)) continue;
        const double t = i / rate_ - times_[b].start_s;
        const double envelope = std::min(1.0, t / kBurstRiseS) *
                                std::exp(-t / (kBurstDecayShare * times_[b].length_s));
        into[i - first] += sigmas_[b] * envelope * white_(random_);
      }
    }
  }

 private:
  std::size_t start_of(std::size_t b) const {
    return static_cast<std::size_t>(times_[b].start_s * rate_);
  }
  std::size_t end_of(std::size_t b) const {
    return static_cast<std::size_t>((times_[b].start_s + times_[b].length_s) * rate_);
  }
  double rate_;
  std::vector<Dropout> times_;
  std::vector<double> sigmas_;
  std::mt19937_64 random_;
  std::normal_distribution<double> white_{0.0, 1.0};
  std::size_t done_ = 0;  // the bursts before this one are over
};

// A receiver's AGC: the gain holds the envelope (the rectified audio,
// followed fast when it rises and slowly when it falls) at kAgcLevel.
class AgcStage {
 public:
  // `start_level`: the envelope before the first sample.
  AgcStage(const RecordingSpec& spec, const Agc& agc, double start_level)
      : attack_(1 - std::exp(-1 / (agc.attack_s * spec.sample_rate))),
        release_(1 - std::exp(-1 / (agc.release_s * spec.sample_rate))),
        level_(start_level) {}
  void apply(std::span<double> audio) {
    for (double& sample : audio) {
      const double rectified = std::abs(sample);
      level_ += (rectified > level_ ? attack_ : release_) * (rectified - level_);
      sample *= kAgcLevel / std::max(level_, 1e-12);
    }
  }

 private:
  double attack_, release_, level_;
};

}  // namespace

// The channel, a block at a time: the beacon (keyed here, or another
// program's recording given whole), the carrier, the second signal, the
// station and the echo of all of them, and a mains buzz; then white noise
// at the SNR and the bursts of static, through the AGC or scaled into -1 to
// 1; then the dropouts. Every random number is drawn in the order of the
// samples, so that a recording is the same whatever the blocks.
struct RecordingStream::State {
  RecordingSpec spec;
  double tone_hz;
  std::size_t total = 0;
  std::size_t position = 0;
  Recording truth;
  std::mt19937_64 random;  // the noise's, after the beacon's keying
  std::optional<KeyedTone> beacon{};
  std::optional<GivenBeacon> given{};  // another program's beacon
  std::optional<KeyedTone> second{}, station{};
  std::optional<MainsBuzz> buzz{};
  std::optional<EchoLine> echo{};
  std::optional<StaticBursts> bursts{};
  std::optional<AgcStage> agc{};
  std::normal_distribution<double> noise{};
  double scale = 1;
  std::size_t dropouts_done = 0;
  std::vector<double> block{};

  State(const RecordingSpec& s, double tone) : spec(s), tone_hz(tone) {}

  // What comes after the beacon, for a recording of `total` samples whose
  // beacon sent `sent`.
  void lay_channel(std::mt19937_64& impairments, std::vector<Sent> sent) {
    const double rate = spec.sample_rate;
    const double length_s = total / rate;
    const double infinity = std::numeric_limits<double>::infinity();
    double peak = 1.0;
    if (spec.carrier) peak += amplitude_of(*spec.carrier);
    if (spec.second_signal) {
      std::mt19937_64 other(spec.seed ^ kImpairmentStream ^ kSecondSignalStream);
      Schedule keyed =
          schedule(spec, spec.lead_s + kSecondSignalDelayS, false, other, impairments);
      for (const Sent& s : keyed.sent) {
        if (s.start_s < length_s) sent.push_back(s);
      }
      const double amplitude = amplitude_of(*spec.second_signal);
      second.emplace(spec, std::move(keyed.keying),
                     tone_hz + spec.second_signal->offset_hz, amplitude, false, infinity,
                     total);
      peak += amplitude;
    }
    if (spec.station) {
      Schedule keyed = station_schedule(spec, length_s);
      for (const Sent& s : keyed.sent) {
        if (s.start_s < length_s) sent.push_back(s);
      }
      const double amplitude = amplitude_of(*spec.station);
      station.emplace(spec, std::move(keyed.keying), tone_hz + spec.station->offset_hz,
                      amplitude, false, infinity, total);
      peak += amplitude;
    }
    if (spec.echo) {
      echo.emplace(spec, *spec.echo);
      peak *= 1 + echo->gain();
    }
    if (spec.buzz) {
      buzz.emplace(spec, *spec.buzz, tone_hz);
      peak += buzz->peak();
    }
    const double noise_sigma =
        std::sqrt(0.5 / (std::pow(10.0, spec.snr_db / 10) * kSnrBandHz / (rate / 2)));
    noise = std::normal_distribution<double>(0.0, noise_sigma);
    double noise_peak = kNoisePeakSigmas * noise_sigma;
    truth = Recording{spec.sample_rate, {}, std::move(sent), spec.dropouts};
    if (spec.bursts) {
      std::mt19937_64 burst_random(spec.seed ^ kImpairmentStream ^ kBurstStream);
      truth.bursts = burst_times(*spec.bursts, length_s, burst_random);
      if (!truth.bursts.empty())
        noise_peak *= std::pow(10.0, (spec.bursts->level_db + kBurstLevelSpreadDb) / 20);
      bursts.emplace(spec, *spec.bursts, noise_sigma, truth.bursts, burst_random);
    }
    // Through the AGC, the level is its own; else scaled so that the peaks
    // fit (a buzz or bursts make the rest quieter, as a sound card's level
    // set for them would).
    scale = 1.0 / (peak + noise_peak);
    if (spec.agc) {
      // The envelope of the noise alone: its mean rectified value.
      agc.emplace(spec, *spec.agc, noise_sigma * std::sqrt(2 / std::numbers::pi));
      scale = 1;
    }

    std::uniform_real_distribution<double> dropout_length(kShortestDropoutS,
                                                          kLongestDropoutS);
    for (int n = 0; n < spec.random_dropouts; ++n) {
      const double length = dropout_length(impairments);
      std::uniform_real_distribution<double> start(0, std::max(0.0, length_s - length));
      truth.dropouts.push_back({start(impairments), length});
    }
    std::sort(truth.dropouts.begin(), truth.dropouts.end(),
              [](const Dropout& a, const Dropout& b) { return a.start_s < b.start_s; });
    std::stable_sort(truth.sent.begin(), truth.sent.end(),
                     [](const Sent& a, const Sent& b) {
                       return time_order(a.start_s) < time_order(b.start_s);
                     });
  }

  std::size_t read(std::span<float> out) {
    const std::size_t count = std::min(out.size(), total - position);
    block.assign(count, 0.0);
    const std::span<double> b(block);
    if (beacon) beacon->add(position, b);
    if (given) given->read(position, b);
    const double rate = spec.sample_rate;
    if (spec.carrier) {
      const double amplitude = amplitude_of(*spec.carrier);
      const double f = tone_hz + spec.carrier->offset_hz;
      for (std::size_t j = 0; j < count; ++j)
        block[j] += amplitude * std::sin(kTwoPi * f * ((position + j) / rate));
    }
    if (second) second->add(position, b);
    if (station) station->add(position, b);
    if (echo) echo->add(b);
    if (buzz) buzz->add(b);
    for (double& sample : block) sample += noise(random);
    if (bursts) bursts->add(position, b);
    if (agc) agc->apply(b);
    for (std::size_t j = 0; j < count; ++j)
      out[j] = static_cast<float>(std::clamp(block[j] * scale, -1.0, 1.0));
    // The dropouts over this block; those before it are passed for good
    // once every earlier one is.
    const std::size_t last = position + count;
    auto from_of = [&](const Dropout& d) {
      return std::min(total, static_cast<std::size_t>(d.start_s * rate));
    };
    auto to_of = [&](const Dropout& d) {
      return std::min(total, static_cast<std::size_t>((d.start_s + d.length_s) * rate));
    };
    const std::vector<Dropout>& dropouts = truth.dropouts;
    while (dropouts_done < dropouts.size() && to_of(dropouts[dropouts_done]) <= position)
      ++dropouts_done;
    for (std::size_t d = dropouts_done;
         d < dropouts.size() && from_of(dropouts[d]) < last; ++d) {
      for (std::size_t i = std::max(position, from_of(dropouts[d]));
           i < std::min(last, to_of(dropouts[d])); ++i)
        out[i - position] = 0.0f;
    }
    position = last;
    return count;
  }
};

namespace {

bool is_hex_frame(const std::string& word) {
  return word.size() == kFrameCharacters &&
         std::all_of(word.begin(), word.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
         });
}

// Where a recording made to `spec` is cut short, and how long it is.
struct Plan {
  double cut_s;
  double length_s;
};
Plan plan_of(const RecordingSpec& spec, const Schedule& beacon) {
  const double cut_s =
      0.5 * (beacon.last_character_start_s + beacon.last_character_end_s);
  return {cut_s, spec.cut == Cut::kFileEnds ? cut_s : beacon.end_s};
}

double planned_length_s(const RecordingSpec& spec) {
  std::mt19937_64 random(spec.seed);
  std::mt19937_64 impairments(spec.seed ^ kImpairmentStream);
  return plan_of(spec, schedule(spec, spec.lead_s, true, random, impairments)).length_s;
}

}  // namespace

std::string settings_problem(const RecordingSpec& spec) {
  std::ostringstream out;
  const double unit_s = kDotSecondsTimesWpm / spec.wpm;
  if (spec.edge_s > unit_s / 3 + 1e-12) {
    out << "key edges of " << spec.edge_s * 1000
        << " ms are longer than a third of a dot (" << unit_s / 3 * 1000 << " ms at "
        << spec.wpm << " WPM)";
  } else if (spec.effective_wpm > spec.wpm) {
    out << "the effective speed " << spec.effective_wpm
        << " WPM is above the characters' speed " << spec.wpm << " WPM";
  } else if (spec.cut != Cut::kNone && spec.transmissions == 0) {
    out << "a recording cut short inside its last frame needs a transmission";
  } else if (spec.tone_hz + std::abs(spec.drift_hz) >= spec.sample_rate / 2.0) {
    out << "a tone of " << spec.tone_hz << " Hz is not below half the sample rate";
  } else if (spec.transmissions > kMostTransmissions) {
    out << spec.transmissions << " transmissions are more than the " << kMostTransmissions
        << " of a recording";
  } else if (spec.doppler) {
    return doppler_problem(spec, spec.tone_hz, planned_length_s(spec));
  }
  return out.str();
}

RecordingStream::RecordingStream(std::unique_ptr<State> state)
    : state_(std::move(state)) {}
RecordingStream::RecordingStream(RecordingStream&&) noexcept = default;
RecordingStream& RecordingStream::operator=(RecordingStream&&) noexcept = default;
RecordingStream::~RecordingStream() = default;

RecordingStream RecordingStream::make(const RecordingSpec& spec) {
  auto state = std::make_unique<State>(spec, spec.tone_hz);
  State& s = *state;
  s.random = std::mt19937_64(spec.seed);
  std::mt19937_64 impairments(spec.seed ^ kImpairmentStream);
  Schedule keyed = schedule(s.spec, s.spec.lead_s, true, s.random, impairments);
  // The phase's steps, drawn now, in the order of the stretches.
  std::normal_distribution<double> phase_step(0.0, spec.phase_step_rad);
  if (spec.phase == Phase::kWanders) {
    for (Keying& k : keyed.keying) {
      if (k.down) k.phase_step = phase_step(impairments);
    }
  }
  const auto [cut_s, length_s] = plan_of(spec, keyed);
  const double stop_s =
      spec.cut == Cut::kToneStops ? cut_s : std::numeric_limits<double>::infinity();
  s.total = static_cast<std::size_t>(length_s * spec.sample_rate);
  std::vector<Sent> sent = keyed.sent;
  if (spec.cut != Cut::kNone) sent.back().whole = false;
  s.beacon.emplace(s.spec, std::move(keyed.keying), spec.tone_hz, 1.0, true, stop_s,
                   s.total);
  s.lay_channel(impairments, std::move(sent));
  return RecordingStream(std::move(state));
}

const Recording& RecordingStream::truth() const { return state_->truth; }
std::size_t RecordingStream::size() const { return state_->total; }
std::size_t RecordingStream::read(std::span<float> out) { return state_->read(out); }

namespace {

Recording read_whole(RecordingStream& stream) {
  Recording recording = stream.truth();
  recording.samples.resize(stream.size());
  stream.read(recording.samples);
  return recording;
}

}  // namespace

Recording generate_recording(const RecordingSpec& spec) {
  RecordingStream stream = RecordingStream::make(spec);
  return read_whole(stream);
}

Measured measure_recording(const SampleSource& source, int sample_rate,
                           const RecordingSpec& spec) {
  Measured out;
  std::vector<float> first, block(kSourceBlockSamples);
  const auto level_block =
      std::max<std::size_t>(1, static_cast<std::size_t>(kLevelBlockS * sample_rate));
  std::vector<double> powers;  // a number per level block: small against the samples
  double sum = 0;
  std::size_t in_block = 0;
  while (const std::size_t count = source(block)) {
    for (std::size_t i = 0; i < count; ++i) {
      const float sample = block[i];
      if (!std::isfinite(sample)) {
        out.problem = "it holds samples that are not numbers";
        return out;
      }
      sum += double{sample} * sample;
      if (++in_block == level_block) {
        powers.push_back(sum / level_block);
        sum = 0;
        in_block = 0;
      }
    }
    const std::size_t keep = std::min(count, kToneSamples - first.size());
    first.insert(first.end(), block.begin(), block.begin() + keep);
    out.total += count;
  }
  out.tone_hz = measure_tone_hz(first, out.total, sample_rate);
  out.amplitude = keyed_amplitude(std::move(powers));
  if (out.tone_hz == 0 || out.amplitude == 0) {
    out.problem = "it holds no tone";
    return out;
  }
  RecordingSpec channel = spec;
  channel.sample_rate = sample_rate;
  out.problem = doppler_problem(channel, out.tone_hz, out.total / double(sample_rate));
  return out;
}

RecordingStream impair_stream(SampleSource source, const Measured& measured,
                              int sample_rate, const RecordingSpec& spec,
                              std::vector<Sent> sent) {
  RecordingSpec channel = spec;
  channel.sample_rate = sample_rate;
  auto state = std::make_unique<RecordingStream::State>(channel, measured.tone_hz);
  state->total = measured.total;
  state->given.emplace(state->spec, std::move(source), measured.amplitude,
                       measured.total);
  state->random = std::mt19937_64(spec.seed);
  std::mt19937_64 impairments(spec.seed ^ kImpairmentStream);
  state->lay_channel(impairments, std::move(sent));
  return RecordingStream(std::move(state));
}

SampleSource source_of(std::span<const float> samples) {
  return [samples, at = std::size_t{0}](std::span<float> out) mutable {
    const std::size_t count = std::min(out.size(), samples.size() - at);
    std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(at), count, out.begin());
    at += count;
    return count;
  };
}

Impaired impair_recording(std::span<const float> clean, int sample_rate,
                          const RecordingSpec& spec, std::vector<Sent> sent) {
  const Measured measured = measure_recording(source_of(clean), sample_rate, spec);
  if (!measured.problem.empty()) return {std::nullopt, measured.problem};
  RecordingStream stream =
      impair_stream(source_of(clean), measured, sample_rate, spec, std::move(sent));
  return {read_whole(stream), ""};
}

std::vector<Sent> sent_of_text(const std::string& text) {
  std::vector<Sent> sent;
  std::istringstream words(text);
  for (std::string word; words >> word;) {
    if (word.starts_with("|")) continue;
    sent.push_back({std::numeric_limits<double>::quiet_NaN(), word, is_hex_frame(word)});
  }
  return sent;
}

bool write_truth(const Recording& recording, std::FILE* file) {
  std::vector<std::pair<double, std::string>> lines;
  for (const Sent& s : recording.sent) {
    const std::string kind = std::string(s.beacon ? "" : "other-") +
                             (s.whole ? "" : "cut-") + (s.frame ? "frame" : "word");
    char when[32] = "-";
    if (!std::isnan(s.start_s)) std::snprintf(when, sizeof when, "%.3f", s.start_s);
    lines.emplace_back(s.start_s, std::string(when) + "\t" + kind + "\t" + s.text);
  }
  for (const Dropout& d : recording.dropouts) {
    char line[80];
    std::snprintf(line, sizeof line, "%.3f\tdropout\t%.3f", d.start_s, d.length_s);
    lines.emplace_back(d.start_s, line);
  }
  for (const Dropout& b : recording.bursts) {
    char line[80];
    std::snprintf(line, sizeof line, "%.3f\tburst\t%.3f", b.start_s, b.length_s);
    lines.emplace_back(b.start_s, line);
  }
  std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) {
    return time_order(a.first) < time_order(b.first);
  });
  for (const auto& [start, line] : lines) {
    if (std::fprintf(file, "%s\n", line.c_str()) < 0) return false;
  }
  return std::fflush(file) == 0;
}

}  // namespace cw::listen
