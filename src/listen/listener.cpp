#include "listener.hpp"

#include <complex>
// liquid-dsp takes C++'s complex type when <complex> comes first.
#include <liquid/liquid.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "cw_record.hpp"
#include "keying_speed.hpp"
#include "morse_code.hpp"
#include "tone_search.hpp"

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
// A stretch longer than this many units is decoded even without a pause.
constexpr double kLongestStretchUnits = 1600;

// A frame line of the receiver log holds the frame after a prefix as long as
// the part before the mode code ("[HH:MM:SS] ") and ends in LF.
constexpr std::size_t kPrefixLength = kModeCodePosition;
constexpr std::size_t kFrameCharacters = kFrameLineLength - 1 - kPrefixLength;

std::string alphabet(bool hex_only) {
  std::string characters;
  for (const MorseCharacter& m : kMorseCode) characters += m.character;
  return hex_only ? characters.substr(0, kHexCharacterCount) : characters;
}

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
      problem_(check_listen_options(sample_rate, options)) {}

Listener::~Listener() {
  if (nco_ != nullptr) nco_crcf_destroy(nco_);
  if (resampler_ != nullptr) msresamp_crcf_destroy(resampler_);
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
  if (heard_) decode();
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
  nco_crcf_set_frequency(
      nco_, static_cast<float>(2 * std::numbers::pi * tone_hz_ / sample_rate_));
  resampler_ =
      msresamp_crcf_create(static_cast<float>(kBasebandRate / sample_rate_), 60.0f);
  baseband_rate_ = kBasebandRate;
  // The resampler's delay, which it gives in input samples, in baseband ones.
  baseband_delay_ = msresamp_crcf_get_delay(resampler_) * kBasebandRate / sample_rate_;
  std::vector<float> raw;
  raw.swap(raw_);
  to_baseband(raw);
}

void Listener::to_baseband(std::span<const float> samples) {
  constexpr std::size_t kBlock = 4096;
  mixed_.resize(kBlock);
  for (std::size_t start = 0; start < samples.size(); start += kBlock) {
    const std::size_t count = std::min(kBlock, samples.size() - start);
    for (std::size_t i = 0; i < count; ++i) {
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
      take_steps();
    }
  }
}

namespace {

// The evidence steps of a unit: a window of one unit, a step every quarter
// of it.
struct Stepping {
  int window;
  int hop;
};

Stepping stepping_of(double unit_seconds, double rate) {
  const int window = std::max(2, static_cast<int>(std::lround(unit_seconds * rate)));
  return {window, std::max(1, static_cast<int>(std::lround(window / 4.0)))};
}

}  // namespace

void Listener::acquire_speed(bool final) {
  if (options_.wpm > 0) {
    unit_ = 1.2 / options_.wpm;
  } else {
    if (!final && baseband_.size() < kSpeedSeconds * baseband_rate_) return;
    // From the keying's rhythm, in levels every 2 ms over 20 ms each.
    KeyingEvidence levels(static_cast<int>(0.02 * baseband_rate_), 1, baseband_rate_);
    std::vector<KeyingEvidence::Step> steps;
    levels.push(baseband_, steps);
    levels.finish(steps);
    std::vector<float> energy;
    for (const KeyingEvidence::Step& s : steps) energy.push_back(s.level);
    unit_ = find_unit_seconds(energy, 1 / baseband_rate_);
    if (unit_ == 0) unit_ = 1.2 / 20;
  }
  const Stepping s = stepping_of(unit_, baseband_rate_);
  steps_per_unit_ = unit_ * baseband_rate_ / s.hop;
  // The levels of noise and tone and where the tone is, learnt first from
  // all that is held, so that the first transmission is judged by them too.
  KeyingEvidence first_pass(s.window, s.hop, baseband_rate_);
  std::vector<KeyingEvidence::Step> ignored;
  first_pass.push(baseband_, ignored);
  evidence_ = std::make_unique<KeyingEvidence>(s.window, s.hop, baseband_rate_,
                                               first_pass.levels());
  all_ = std::make_unique<MorseViterbi>(alphabet(false), steps_per_unit_);
  hex_ = std::make_unique<MorseViterbi>(alphabet(true), steps_per_unit_);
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
      heard_ = true;
      quiet_steps_ = 0;
    } else {
      ++quiet_steps_;
    }
    if (heard_ && (quiet_steps_ >= kPauseUnits * steps_per_unit_ ||
                   pending_.size() >= kLongestStretchUnits * steps_per_unit_)) {
      decode();
    } else if (!heard_ && pending_.size() > 4 * unit_steps) {
      // Nothing but pause: keep only the last two units of it.
      const std::size_t drop = pending_.size() - 2 * unit_steps;
      pending_.erase(pending_.begin(),
                     pending_.begin() + static_cast<std::ptrdiff_t>(drop));
      pending_first_ += drop;
    }
  }
  new_steps_.clear();
}

void Listener::decode() {
  emit(pending_, pending_first_);
  // Keep the pause at the end: the next stretch starts after it.
  const auto keep =
      std::min(pending_.size(), static_cast<std::size_t>(2 * steps_per_unit_));
  pending_first_ += pending_.size() - keep;
  pending_.erase(pending_.begin(), pending_.end() - static_cast<std::ptrdiff_t>(keep));
  heard_ = false;
}

// The UTC time of a step, as the receiver log writes it.
std::string Listener::clock(std::size_t step) const {
  // A mark begins where the window that matches it best begins.
  const double baseband_sample =
      static_cast<double>(step) * evidence_->hop() - baseband_delay_;
  const double seconds = options_.start_seconds + raw_dropped_ / sample_rate_ +
                         baseband_sample / baseband_rate_;
  const auto whole = static_cast<long long>(std::floor(seconds));
  const long long day = ((whole % 86400) + 86400) % 86400;
  char text[16];
  std::snprintf(text, sizeof text, "[%02lld:%02lld:%02lld] ", day / 3600, day / 60 % 60,
                day % 60);
  return text;
}

namespace {

// A reading shorter than a frame is made again with cheaper characters, by
// up to this much, halving the step each round.
constexpr double kBonusReach = 8;
constexpr int kBonusRounds = 10;
// How far beyond the words heard a frame is looked for: past a word gap, so
// that a first or last character heard as part of a neighbouring word is
// found again.
constexpr double kFrameReachUnits = kWordGapUnits + 3;
// How many characters a reading over all of Morse may be off a frame's
// length and still be heard again as one.
constexpr std::size_t kFrameSlack = 8;

// Noise in the pauses around a frame can pass for a few dots or dashes, and
// the frame is looked for past its neighbours' ends: of a reading too long,
// the frame is the run of its length that starts with the normal mode code,
// or else the first.
void keep_frame(MorseViterbi::Text& heard) {
  if (heard.text.size() <= kFrameCharacters) return;
  std::size_t first = 0;
  for (std::size_t i = 0; i + kFrameCharacters <= heard.text.size(); ++i) {
    if (heard.text.compare(i, kNormalModeCode.size(), kNormalModeCode) == 0) {
      first = i;
      break;
    }
  }
  heard.text = heard.text.substr(first, kFrameCharacters);
  heard.characters = {
      heard.characters.begin() + static_cast<std::ptrdiff_t>(first),
      heard.characters.begin() + static_cast<std::ptrdiff_t>(first + kFrameCharacters)};
}

// A word of a reading: its characters, and where its text begins.
struct Word {
  std::span<const MorseViterbi::Character> characters;
  std::size_t text_begin;
  std::string_view text;
};

std::vector<Word> words_of(const MorseViterbi::Text& heard) {
  std::vector<Word> words;
  std::size_t c = 0;
  for (std::size_t begin = 0; begin < heard.text.size();) {
    std::size_t end = heard.text.find(' ', begin);
    if (end == std::string::npos) end = heard.text.size();
    const std::size_t length = end - begin;
    words.push_back({{heard.characters.data() + c, length},
                     begin,
                     std::string_view(heard.text).substr(begin, length)});
    c += length;
    begin = end + 1;
  }
  return words;
}

// How many words from `first` on may be a frame: one word of about a
// frame's length, or a few short words that together are (a frame heard
// with a word gap in it); 0 if none.
std::size_t frame_run(const std::vector<Word>& words, std::size_t first) {
  const auto long_enough = [](std::size_t n) {
    return n + kFrameSlack >= kFrameCharacters;
  };
  if (long_enough(words[first].text.size())) return 1;
  std::size_t total = 0;
  for (std::size_t w = first; w < words.size(); ++w) {
    if (w > first && long_enough(words[w].text.size())) return 0;
    total += words[w].text.size();
    if (long_enough(total))
      return total <= kFrameCharacters + kFrameSlack ? w - first + 1 : 0;
  }
  return 0;
}

// The margin by which a frame was heard: the least of its characters' and
// of its neighbours' as pairs.
double frame_margin(const MorseViterbi& hex, const MarkEvidence& part,
                    const MorseViterbi::Text& frame) {
  double margin = 1e9;
  for (std::size_t i = 0; i < frame.characters.size(); ++i) {
    margin = std::min(margin, hex.margin(part, frame.characters[i]));
    if (i > 0) {
      margin = std::min(
          margin, hex.pair_margin(part, frame.characters[i - 1], frame.characters[i]));
    }
  }
  return margin;
}

}  // namespace

// The best hexadecimal reading of `part` that is as long as a frame. A
// reading too short is made again with cheaper characters, the least
// discount that gives a frame's length; of a reading too long, the frame is
// the run that begins with the mode code.
MorseViterbi::Text Listener::hear_frame(const MarkEvidence& part) const {
  MorseViterbi::Text best = hex_->decode(part, false);
  if (best.text.size() < kFrameCharacters) {
    double low = 0, high = kBonusReach;
    for (int round = 0; round < kBonusRounds; ++round) {
      const double bonus = (low + high) / 2;
      MorseViterbi::Text reading = hex_->decode(part, false, bonus);
      const bool short_of_frame = reading.text.size() < kFrameCharacters;
      (short_of_frame ? low : high) = bonus;
      if (!short_of_frame || reading.text.size() > best.text.size())
        best = std::move(reading);
    }
  }
  keep_frame(best);
  return best;
}

// The frame keyed over steps [first, end) of a stretch, heard over the
// hexadecimal alphabet from a little before to a little after them, then
// again with that first reading guiding the evidence to the tone's level
// where the frame was keyed.
Listener::FrameReading Listener::read_frame(std::span<const KeyingEvidence::Step> steps,
                                            int first, int end) const {
  const int reach = static_cast<int>(std::lround(kFrameReachUnits * steps_per_unit_));
  const int from = std::max(0, first - reach);
  const int to = std::min(static_cast<int>(steps.size()), end + reach);
  MarkEvidence part(steps.subspan(from, to - from), evidence_->hop(), baseband_rate_);
  part.guide(hear_frame(part).marks);
  FrameReading reading{hear_frame(part), 0, from};
  reading.margin = frame_margin(*hex_, part, reading.frame);
  return reading;
}

// Decodes one stretch of keying and writes its lines: frames, other words,
// and what was not heard surely enough.
void Listener::emit(std::span<const KeyingEvidence::Step> steps, std::size_t first_step) {
  const MarkEvidence evidence(steps, evidence_->hop(), baseband_rate_);
  const MorseViterbi::Text heard = all_->decode(evidence, true);
  const std::vector<Word> words = words_of(heard);
  std::string line;
  std::size_t line_step = 0;
  auto flush_words = [&] {
    if (line.empty()) return;
    std::string out = clock(line_step) + line;
    // Never a line that the decoder would take for a frame.
    if (out.size() == kFrameLineLength - 1) out = "# " + out;
    sink_(out);
    line.clear();
  };
  auto unsure = [&](std::size_t step, std::string_view text, double margin) {
    char how[64];
    std::snprintf(how, sizeof how, " (not sure: margin %.1f)", margin);
    sink_("# " + clock(step) + "heard \"" + std::string(text) + "\"" + how);
  };
  auto step_of = [&](const MorseViterbi::Character& c) {
    return first_step + static_cast<std::size_t>(c.first_step);
  };

  // Words up to here are written as heard, frame or not.
  std::size_t as_words = 0;
  for (std::size_t w = 0; w < words.size();) {
    const std::size_t run = w >= as_words ? frame_run(words, w) : 0;
    if (run > 0) {
      // Perhaps a frame: heard again knowing that it is hexadecimal and how
      // long it is. A word much longer than a frame is a frame run together
      // with what came before it (the pause between them lost in noise):
      // the frame is its end.
      flush_words();
      const Word& head = words[w];
      const Word& tail = words[w + run - 1];
      const std::size_t length = tail.text_begin + tail.text.size() - head.text_begin;
      const std::size_t skip = run == 1 && length > kFrameCharacters + kFrameSlack
                                   ? length - kFrameCharacters
                                   : 0;
      if (skip > 0)
        unsure(step_of(head.characters.front()), head.text.substr(0, skip), 0);
      const FrameReading reading = read_frame(steps, head.characters[skip].first_step,
                                              tail.characters.back().end_step);
      const MorseViterbi::Text& frame = reading.frame;
      const double margin = reading.margin;
      const std::size_t frame_step =
          frame.characters.empty()
              ? step_of(head.characters.front())
              : first_step + reading.first_step +
                    static_cast<std::size_t>(frame.characters.front().first_step);
      // Sure when it is a whole frame and every character stands clear of
      // the others, and of being noise or half of a longer one.
      const bool whole = frame.text.size() == kFrameCharacters &&
                         frame.text.starts_with(kNormalModeCode);
      if (whole && margin >= options_.sure_margin) {
        sink_(clock(frame_step) + frame.text);
        w += run;
        continue;
      }
      unsure(frame_step, frame.text, whole ? margin : 0);
      if (run == 1) {
        ++w;
        continue;
      }
      // Short words that did not make a frame are written as heard.
      as_words = w + run;
    }
    const Word& word = words[w++];
    double margin = 1e9;
    for (const MorseViterbi::Character& ch : word.characters)
      margin = std::min(margin, all_->margin(evidence, ch));
    if (margin < options_.sure_margin) {
      flush_words();
      unsure(step_of(word.characters.front()), word.text, margin);
      continue;
    }
    if (line.empty()) {
      line_step = step_of(word.characters.front());
    } else {
      line += ' ';
    }
    line += word.text;
  }
  flush_words();
}

}  // namespace cw::listen
