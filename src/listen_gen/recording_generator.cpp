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

// A stretch of key-down or key-up, in units or (once timed) in seconds.
struct Keying {
  bool down;
  double length;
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

// The keying of a word, without the gaps around it; gives the index of the
// last character's first element.
std::size_t key_word(const std::string& word, double character_gap,
                     std::vector<Keying>& keying) {
  std::size_t last = keying.size();
  for (std::size_t c = 0; c < word.size(); ++c) {
    if (c > 0) keying.push_back({false, character_gap});
    last = keying.size();
    const std::string_view pattern = morse_pattern(word[c]);
    for (std::size_t e = 0; e < pattern.size(); ++e) {
      if (e > 0) keying.push_back({false, kElementGapUnits});
      keying.push_back({true, pattern[e] == '-' ? double{kDashUnits} : 1.0});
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
  auto add = [&](const std::vector<Keying>& stretches, std::size_t mark) {
    for (std::size_t i = 0; i < stretches.size(); ++i) {
      if (i == mark) out.last_character_start_s = t;
      const Keying& k = stretches[i];
      const double s = k.length * unit_s * std::max(0.3, 1.0 + jitter(random));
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
      if (w > 0) add({{false, spacing.word_gap}}, std::string::npos);
      out.sent.push_back({t, words[w], words[w] == frame, true, beacon});
      std::vector<Keying> word;
      const std::size_t last = key_word(words[w], spacing.character_gap, word);
      add(word, last);
    }
    out.last_character_end_s = t;
    out.keying.push_back({false, spec.pause_s});
    t += spec.pause_s;
  }
  out.end_s = t;
  return out;
}

// The beacon's tone's offset from its nominal frequency at `time` [Hz].
double tone_offset_hz(const RecordingSpec& spec, double time) {
  return spec.drift_hz * std::sin(kTwoPi * time / spec.drift_period_s) +
         spec.drift_hz_per_s * time;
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

// Adds a keyed tone to `into`: `amplitude` while the key is down, soft
// edges, none from `stop_s` on. `beacon`: the tone wanders, drifts and fades
// as the settings say, and so does its phase; else it is steady, at
// `tone_hz`, and runs on.
void add_keyed_tone(const RecordingSpec& spec, const std::vector<Keying>& keying,
                    double tone_hz, double amplitude, bool beacon, double stop_s,
                    std::mt19937_64& impairments, std::vector<double>& into) {
  const double rate = spec.sample_rate;
  const std::size_t total = into.size();
  std::normal_distribution<double> phase_step(0.0, spec.phase_step_rad);
  double phase = 0;
  std::size_t i = 0;
  double start = 0;
  for (const Keying& k : keying) {
    const auto end = std::min(total, static_cast<std::size_t>((start + k.length) * rate));
    if (k.down && beacon && spec.phase == Phase::kRestarts) phase = 0;
    if (k.down && beacon && spec.phase == Phase::kWanders)
      phase += phase_step(impairments);
    for (; i < end; ++i) {
      const double time = i / rate;
      const double f = beacon ? tone_hz + tone_offset_hz(spec, time) : tone_hz;
      phase += kTwoPi * f / rate;
      double level = 0;
      if (k.down && time < stop_s) {
        const double into_mark = time - start;
        const double left = start + k.length - time;
        const double edge = std::min({1.0, into_mark / spec.edge_s, left / spec.edge_s});
        level = 0.5 - 0.5 * std::cos(std::numbers::pi * std::max(0.0, edge));
        if (beacon) level *= fade_gain(spec, time);
      }
      into[i] += amplitude * level * std::sin(phase);
    }
    start += k.length;
  }
}

// The beacon's tone in a recording of another program: the strongest peak
// of its spectrum [Hz], or 0 when it holds none.
double measure_tone_hz(std::span<const float> clean, int sample_rate) {
  // Enough of the recording to hold several transmissions; a power of two.
  std::size_t size = 1;
  while (size < clean.size() && size < (std::size_t{1} << 21)) size *= 2;
  std::vector<float> in(size, 0.0f);
  const std::size_t used = std::min(size, clean.size());
  for (std::size_t i = 0; i < used; ++i) {
    const double hann = 0.5 - 0.5 * std::cos(kTwoPi * i / std::max<std::size_t>(1, used));
    in[i] = static_cast<float>(clean[i] * hann);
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

// The amplitude of a clean recording's tone while keyed: from the power of
// its strongest stretches, so that edges and gaps do not count.
double measure_keyed_amplitude(std::span<const float> clean, int sample_rate) {
  const auto block =
      std::max<std::size_t>(1, static_cast<std::size_t>(kLevelBlockS * sample_rate));
  std::vector<double> powers;
  for (std::size_t start = 0; start + block <= clean.size(); start += block) {
    double sum = 0;
    for (std::size_t i = start; i < start + block; ++i)
      sum += double{clean[i]} * clean[i];
    powers.push_back(sum / block);
  }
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

// Moves the whole of `signal` by the settings' wandering and drift: its
// analytic signal turned by their phase.
void shift_frequency(const RecordingSpec& spec, std::vector<double>& signal) {
  const std::size_t n = signal.size();
  if (n == 0) return;
  std::vector<fftwf_complex> buffer(n);
  for (std::size_t i = 0; i < n; ++i) {
    buffer[i][0] = static_cast<float>(signal[i]);
    buffer[i][1] = 0;
  }
  const int size = static_cast<int>(n);
  fftwf_plan forward =
      fftwf_plan_dft_1d(size, buffer.data(), buffer.data(), FFTW_FORWARD, FFTW_ESTIMATE);
  fftwf_plan backward =
      fftwf_plan_dft_1d(size, buffer.data(), buffer.data(), FFTW_BACKWARD, FFTW_ESTIMATE);
  fftwf_execute(forward);
  // The analytic signal: positive frequencies doubled, negative ones gone.
  for (std::size_t k = 1; k < n; ++k) {
    const float keep = 2 * k < n ? 2.0f : (2 * k == n ? 1.0f : 0.0f);
    buffer[k][0] *= keep;
    buffer[k][1] *= keep;
  }
  fftwf_execute(backward);
  fftwf_destroy_plan(forward);
  fftwf_destroy_plan(backward);
  double phase = 0;
  for (std::size_t i = 0; i < n; ++i) {
    phase +=
        kTwoPi * tone_offset_hz(spec, i / double(spec.sample_rate)) / spec.sample_rate;
    const std::complex<double> analytic(buffer[i][0] / n, buffer[i][1] / n);
    signal[i] = (analytic * std::polar(1.0, phase)).real();
  }
}

// The channel after the beacon's tone: the carrier and the second signal
// added to `signal`, then white noise at the SNR, scaled into -1 to 1; then
// the dropouts. `tone_hz`: where the beacon's tone is.
Recording finish_channel(const RecordingSpec& spec, double tone_hz,
                         std::vector<double>& signal, std::mt19937_64& random,
                         std::mt19937_64& impairments, std::vector<Sent> sent) {
  const double rate = spec.sample_rate;
  double peak = 1.0;
  if (spec.carrier) {
    const double amplitude = amplitude_of(*spec.carrier);
    const double f = tone_hz + spec.carrier->offset_hz;
    for (std::size_t i = 0; i < signal.size(); ++i)
      signal[i] += amplitude * std::sin(kTwoPi * f * (i / rate));
    peak += amplitude;
  }
  if (spec.second_signal) {
    std::mt19937_64 other(spec.seed ^ kImpairmentStream ^ 1);
    const Schedule second =
        schedule(spec, spec.lead_s + kSecondSignalDelayS, false, other, impairments);
    const double amplitude = amplitude_of(*spec.second_signal);
    add_keyed_tone(spec, second.keying, tone_hz + spec.second_signal->offset_hz,
                   amplitude, false, std::numeric_limits<double>::infinity(), impairments,
                   signal);
    const double length_s = signal.size() / rate;
    for (const Sent& s : second.sent) {
      if (s.start_s < length_s) sent.push_back(s);
    }
    peak += amplitude;
  }

  Recording recording{spec.sample_rate, std::vector<float>(signal.size()),
                      std::move(sent), spec.dropouts};
  const double noise_sigma =
      std::sqrt(0.5 / (std::pow(10.0, spec.snr_db / 10) * kSnrBandHz / (rate / 2)));
  const double scale = 1.0 / (peak + kNoisePeakSigmas * noise_sigma);
  std::normal_distribution<double> noise(0.0, noise_sigma);
  for (std::size_t i = 0; i < signal.size(); ++i) {
    const double sample = signal[i] + noise(random);
    recording.samples[i] = static_cast<float>(std::clamp(sample * scale, -1.0, 1.0));
  }

  const double length_s = signal.size() / rate;
  std::uniform_real_distribution<double> dropout_length(kShortestDropoutS,
                                                        kLongestDropoutS);
  for (int n = 0; n < spec.random_dropouts; ++n) {
    const double length = dropout_length(impairments);
    std::uniform_real_distribution<double> start(0, std::max(0.0, length_s - length));
    recording.dropouts.push_back({start(impairments), length});
  }
  std::sort(recording.dropouts.begin(), recording.dropouts.end(),
            [](const Dropout& a, const Dropout& b) { return a.start_s < b.start_s; });
  for (const Dropout& d : recording.dropouts) {
    const auto from = std::min(signal.size(), static_cast<std::size_t>(d.start_s * rate));
    const auto to = std::min(signal.size(),
                             static_cast<std::size_t>((d.start_s + d.length_s) * rate));
    std::fill(recording.samples.begin() + static_cast<std::ptrdiff_t>(from),
              recording.samples.begin() + static_cast<std::ptrdiff_t>(to), 0.0f);
  }
  std::stable_sort(recording.sent.begin(), recording.sent.end(),
                   [](const Sent& a, const Sent& b) {
                     return time_order(a.start_s) < time_order(b.start_s);
                   });
  return recording;
}

bool is_hex_frame(const std::string& word) {
  return word.size() == kFrameCharacters &&
         std::all_of(word.begin(), word.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
         });
}

}  // namespace

// The longest transmission [units]: "DE", a call sign of up to 10
// characters and a frame, every character as long as "0" (19 units) with a
// character gap, and the word gaps.
constexpr double kLongestTransmissionUnits = (2 + 10 + 46) * (19 + 3) + 3 * 7;

std::string settings_problem(const RecordingSpec& spec) {
  std::ostringstream out;
  const double unit_s = kDotSecondsTimesWpm / spec.wpm;
  // A transmission lasts at most this long, at the slowest of the speeds:
  // every character as long as "0" with its gap.
  const double slowest_unit_s =
      kDotSecondsTimesWpm / (spec.effective_wpm > 0 ? spec.effective_wpm : spec.wpm);
  const double longest_s =
      spec.lead_s +
      spec.transmissions * (spec.pause_s + kLongestTransmissionUnits * slowest_unit_s);
  const double most_s = kMostRecordingSamples / spec.sample_rate;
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
  } else if (longest_s > most_s) {
    out << "a recording of up to " << longest_s << " s is longer than the " << most_s
        << " s that are made in memory at " << spec.sample_rate << " Hz";
  }
  return out.str();
}

Recording generate_recording(const RecordingSpec& spec) {
  std::mt19937_64 random(spec.seed);
  std::mt19937_64 impairments(spec.seed ^ kImpairmentStream);
  const Schedule beacon = schedule(spec, spec.lead_s, true, random, impairments);
  const double rate = spec.sample_rate;
  const double cut_s =
      0.5 * (beacon.last_character_start_s + beacon.last_character_end_s);
  const double length_s = spec.cut == Cut::kFileEnds ? cut_s : beacon.end_s;
  const double stop_s =
      spec.cut == Cut::kToneStops ? cut_s : std::numeric_limits<double>::infinity();

  std::vector<double> signal(static_cast<std::size_t>(length_s * rate), 0.0);
  add_keyed_tone(spec, beacon.keying, spec.tone_hz, 1.0, true, stop_s, impairments,
                 signal);
  std::vector<Sent> sent = beacon.sent;
  if (spec.cut != Cut::kNone) sent.back().whole = false;
  return finish_channel(spec, spec.tone_hz, signal, random, impairments, std::move(sent));
}

Impaired impair_recording(std::span<const float> clean, int sample_rate,
                          const RecordingSpec& spec, std::vector<Sent> sent) {
  for (const float sample : clean) {
    if (!std::isfinite(sample))
      return {std::nullopt, "it holds samples that are not numbers"};
  }
  const double tone_hz = measure_tone_hz(clean, sample_rate);
  const double amplitude = measure_keyed_amplitude(clean, sample_rate);
  if (tone_hz == 0 || amplitude == 0) return {std::nullopt, "it holds no tone"};
  RecordingSpec channel = spec;
  channel.sample_rate = sample_rate;
  std::vector<double> signal(clean.size());
  for (std::size_t i = 0; i < clean.size(); ++i) signal[i] = clean[i] / amplitude;
  if (spec.drift_hz != 0 || spec.drift_hz_per_s != 0) shift_frequency(channel, signal);
  if (spec.fade_depth != 0) {
    for (std::size_t i = 0; i < signal.size(); ++i)
      signal[i] *= fade_gain(channel, i / double(sample_rate));
  }
  std::mt19937_64 random(spec.seed);
  std::mt19937_64 impairments(spec.seed ^ kImpairmentStream);
  return {finish_channel(channel, tone_hz, signal, random, impairments, std::move(sent)),
          ""};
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
  std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) {
    return time_order(a.first) < time_order(b.first);
  });
  for (const auto& [start, line] : lines) {
    if (std::fprintf(file, "%s\n", line.c_str()) < 0) return false;
  }
  return std::fflush(file) == 0;
}

}  // namespace cw::listen
