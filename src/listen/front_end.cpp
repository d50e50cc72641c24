#include "listen/front_end.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "listen/tone_search.hpp"

namespace cw::listen {

namespace {

// How much audio the signals are found in [s].
constexpr double kToneSeconds = 20;
// How far a silenced run reaches into the baseband either side of it
// [baseband samples]: the resampler's response to a step settles within two
// samples of it (measured at 8 and 48 kHz: 20 % of the step one sample out,
// 5 % two out), and a sample that holds a part of the silence is not heard
// whole.
constexpr double kBlankedReach = 2;
// Samples mixed down at a time: each mixer learns where its tone is after
// each block, a sixteenth of a second at 16000 samples a second.
constexpr std::size_t kMixBlock = 1024;

}  // namespace

FrontEnd::FrontEnd(int sample_rate, double tone_hz)
    : sample_rate_(sample_rate),
      given_tone_hz_(tone_hz),
      hum_(sample_rate),
      blanker_(sample_rate) {}

double FrontEnd::baseband_rate() const { return kBasebandRate; }

double FrontEnd::tone_hz(std::size_t signal) const {
  return signal < tones_hz_.size() ? tones_hz_[signal] : 0;
}

double FrontEnd::half_band_hz(std::size_t signal) const {
  return channels_[signal]->half_band_hz();
}

double FrontEnd::baseband_origin_seconds(std::size_t signal) const {
  return raw_dropped_ / sample_rate_ - channels_[signal]->delay() / kBasebandRate;
}

void FrontEnd::push(std::span<const float> samples, const BasebandSink& out) {
  dehummed_.clear();
  hum_.push(samples, dehummed_);
  let_through_.clear();
  blanker_.push(dehummed_, let_through_, new_runs_);
  take(let_through_, out);
}

void FrontEnd::take(std::span<const float> samples, const BasebandSink& out) {
  runs_.insert(runs_.end(), new_runs_.begin(), new_runs_.end());
  new_runs_.clear();
  if (!tuned()) {
    raw_.insert(raw_.end(), samples.begin(), samples.end());
    acquire_signals(false, out);
    return;
  }
  to_baseband(samples, out);
}

void FrontEnd::finish(const BasebandSink& out) {
  dehummed_.clear();
  hum_.finish(dehummed_);
  let_through_.clear();
  blanker_.push(dehummed_, let_through_, new_runs_);
  blanker_.finish(let_through_, new_runs_);
  take(let_through_, out);
  if (!tuned()) acquire_signals(true, out);
}

void FrontEnd::acquire_signals(bool final, const BasebandSink& out) {
  if (!final && raw_.size() < kToneSeconds * sample_rate_) return;
  // Looked for in the first seconds however much came at once: the mixers
  // start where the signals were then.
  const auto first =
      std::min(raw_.size(), static_cast<std::size_t>(kToneSeconds * sample_rate_));
  const std::vector<Tone> found = find_signals(std::span<const float>(raw_).first(first),
                                               sample_rate_, given_tone_hz_);
  if (found.empty()) {
    // No beacon yet: keep the later half, in case one is starting.
    if (final) return;
    const std::size_t half = raw_.size() / 2;
    raw_.erase(raw_.begin(), raw_.begin() + static_cast<std::ptrdiff_t>(half));
    raw_dropped_ += static_cast<double>(half);
    return;
  }
  for (const Tone& tone : found) {
    // As wide a band as the nearest other signal leaves.
    double apart = std::numeric_limits<double>::infinity();
    for (const Tone& other : found)
      if (&other != &tone) apart = std::min(apart, std::abs(other.hz - tone.hz));
    tones_hz_.push_back(tone.hz);
    channels_.push_back(std::make_unique<ChannelMixer>(
        sample_rate_, tone.hz, half_band_beside(apart), tone.hz_per_second));
  }
  std::vector<float> raw;
  raw.swap(raw_);
  to_baseband(raw, out);
}

void FrontEnd::to_baseband(std::span<const float> samples, const BasebandSink& out) {
  for (std::size_t start = 0; start < samples.size(); start += kMixBlock) {
    const std::span<const float> block =
        samples.subspan(start, std::min(kMixBlock, samples.size() - start));
    for (std::size_t signal = 0; signal < channels_.size(); ++signal) {
      baseband_.clear();
      channels_[signal]->mix(block, baseband_);
      // Every channel makes as much baseband of a block, with the same
      // delay: the marks of the first serve them all.
      if (signal == 0) mark_blanked(baseband_.size());
      out(signal, baseband_, {blanked_.data(), baseband_.size()});
    }
  }
}

void FrontEnd::mark_blanked(std::size_t count) {
  blanked_.assign(count, 0);
  // A baseband sample stands for the moment the channel's delay before it,
  // and holds the audio of kBlankedReach baseband samples either side.
  const double reach = kBlankedReach * sample_rate_ / kBasebandRate;  // audio samples
  const double per_sample = sample_rate_ / kBasebandRate;
  const double delay = channels_.front()->delay();
  for (std::size_t j = 0; j < count; ++j) {
    const double at =
        raw_dropped_ + (static_cast<double>(baseband_made_ + j) - delay) * per_sample;
    while (!runs_.empty() && static_cast<double>(runs_.front().end) + reach < at)
      runs_.pop_front();
    if (!runs_.empty() && static_cast<double>(runs_.front().first) - reach <= at)
      blanked_[j] = 1;
  }
  baseband_made_ += count;
}

void FrontEnd::follow(std::size_t signal, double offset_hz, bool keyed, double seconds) {
  channels_[signal]->observe(offset_hz, keyed, seconds);
}

}  // namespace cw::listen
