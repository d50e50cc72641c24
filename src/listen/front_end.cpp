#include "listen/front_end.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "listen/keying_evidence.hpp"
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
// A station's key clicks are marked this far either side of its edge as
// found [s]: the samples nearest it, a baseband sample and a half. Wider
// marks took more of the weaker signal than its clicks did (150 Hz from a
// station 20 dB stronger, 12 ms either side copied 2 % of the frames at
// 0 dB, 6 ms 35 %, 3 ms 75 %, none 22 %).
constexpr double kClickReachSeconds = 0.003;
// The key is down where the level rises above this share of the keyed
// level, up where it falls below that one: apart, so that the noise on
// the edge does not make two of one.
constexpr float kKeyDownShare = 0.6f;
constexpr float kKeyUpShare = 0.4f;
// The keyed level is let go of over this long [s]: a station's pause
// between its lines leaves it within 4 dB.
constexpr double kPeakSeconds = 5;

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
  return channels_[signal].mixer->half_band_hz();
}

double FrontEnd::baseband_origin_seconds(std::size_t signal) const {
  const Channel& channel = channels_[signal];
  return channel.origin / sample_rate_ - channel.mixer->delay() / kBasebandRate;
}

void FrontEnd::push(std::span<const float> samples, const BasebandSink& out, bool lost) {
  if (lost) new_runs_.push_back({.first = pushed_, .end = pushed_ + samples.size()});
  pushed_ += samples.size();
  dehummed_.clear();
  hum_.push(samples, dehummed_);
  let_through_.clear();
  blanker_.push(dehummed_, let_through_, new_runs_);
  take(let_through_, out);
}

void FrontEnd::add_run(SampleRun run) {
  auto at = std::ranges::lower_bound(runs_, run.first, {}, &SampleRun::end);
  while (at != runs_.end() && at->first <= run.end) {
    run = {.first = std::min(run.first, at->first), .end = std::max(run.end, at->end)};
    at = runs_.erase(at);
  }
  runs_.insert(at, run);
}

void FrontEnd::take(std::span<const float> samples, const BasebandSink& out) {
  for (const SampleRun& run : new_runs_) add_run(run);
  new_runs_.clear();
  if (!tuned()) {
    raw_.insert(raw_.end(), samples.begin(), samples.end());
    acquire_signals(false, out);
  } else {
    hear(samples, out);
  }
  // The runs no channel can reach any more: before the audio a channel
  // may yet be started at.
  const double reach = kBlankedReach * sample_rate_ / kBasebandRate;
  const double keep_from = tuned() ? since_search_origin_ : raw_dropped_;
  while (!runs_.empty() && static_cast<double>(runs_.front().end) + reach < keep_from)
    runs_.pop_front();
  const double click_reach = kClickReachSeconds * sample_rate_;
  for (Channel& channel : channels_)
    while (!channel.edges.empty() && channel.edges.front() + click_reach < keep_from)
      channel.edges.pop_front();
}

void FrontEnd::finish(const BasebandSink& out) {
  dehummed_.clear();
  hum_.finish(dehummed_);
  let_through_.clear();
  blanker_.push(dehummed_, let_through_, new_runs_);
  blanker_.finish(let_through_, new_runs_);
  take(let_through_, out);
  if (!tuned()) acquire_signals(true, out);
  for (std::size_t signal = 0; signal < channels_.size(); ++signal)
    let_go(signal, true, out);
}

void FrontEnd::add_channel(const Tone& tone, double apart_hz, double origin) {
  tones_hz_.push_back(tone.hz);
  channels_.push_back(
      {.mixer = std::make_unique<ChannelMixer>(
           sample_rate_, tone.hz, half_band_beside(apart_hz), tone.hz_per_second),
       .origin = origin,
       .mixed = 0,
       .made = 0,
       .low_hz = tone.hz,
       .high_hz = tone.hz,
       .held = {},
       .peak = 0,
       .keyed = false,
       .edges = {}});
}

void FrontEnd::acquire_signals(bool final, const BasebandSink& out) {
  const auto window = static_cast<std::size_t>(kToneSeconds * sample_rate_);
  std::vector<Tone> found;
  while (found.empty() && (final || raw_.size() >= window)) {
    // Looked for in the first seconds however much came at once: the
    // mixers start where the signals were then.
    const std::size_t first = std::min(raw_.size(), window);
    found = find_signals(std::span<const float>(raw_).first(first), sample_rate_,
                         given_tone_hz_);
    if (!found.empty() || final) break;
    // No beacon yet: on by half the seconds, in case one is starting.
    const std::size_t half = window / 2;
    raw_.erase(raw_.begin(), raw_.begin() + static_cast<std::ptrdiff_t>(half));
    raw_dropped_ += static_cast<double>(half);
  }
  if (found.empty()) return;
  for (const Tone& tone : found) {
    // As wide a band as the nearest other signal leaves.
    double apart = std::numeric_limits<double>::infinity();
    for (const Tone& other : found)
      if (&other != &tone) apart = std::min(apart, std::abs(other.hz - tone.hz));
    add_channel(tone, apart, raw_dropped_);
  }
  std::vector<float> raw;
  raw.swap(raw_);
  since_search_origin_ = raw_dropped_;
  hear(raw, out);
}

void FrontEnd::hear(std::span<const float> samples, const BasebandSink& out) {
  const auto window = static_cast<std::size_t>(kToneSeconds * sample_rate_);
  while (!samples.empty()) {
    // Up to the next look for new signals, however much came at once.
    const std::size_t room = searching_ ? window - since_search_.size() : samples.size();
    const std::span<const float> part = samples.first(std::min(room, samples.size()));
    to_baseband(part, 0, channels_.size(), out);
    if (searching_) {
      since_search_.insert(since_search_.end(), part.begin(), part.end());
      if (since_search_.size() >= window) search_again(out);
    }
    samples = samples.subspan(part.size());
  }
}

void FrontEnd::search_again(const BasebandSink& out) {
  std::vector<Band> taken;
  for (Channel& channel : channels_) {
    taken.push_back({.low_hz = channel.low_hz, .high_hz = channel.high_hz});
    channel.low_hz = channel.high_hz = channel.mixer->hz();
  }
  const std::size_t before = channels_.size();
  const std::vector<Tone> found = find_new_signals(
      since_search_, sample_rate_, taken, kMostSignals - std::min(kMostSignals, before));
  for (const Tone& tone : found) {
    // Beside the signals followed, where they are now, and the others new.
    double apart = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < before; ++i)
      apart = std::min(apart, std::abs(channels_[i].mixer->hz() - tone.hz));
    for (const Tone& other : found)
      if (&other != &tone) apart = std::min(apart, std::abs(other.hz - tone.hz));
    add_channel(tone, apart, since_search_origin_);
  }
  // The new channels hear the audio the signals began in.
  to_baseband(since_search_, before, channels_.size(), out);
  since_search_origin_ += static_cast<double>(since_search_.size());
  since_search_.clear();
}

void FrontEnd::to_baseband(std::span<const float> samples, std::size_t from,
                           std::size_t to, const BasebandSink& out) {
  for (std::size_t start = 0; start < samples.size(); start += kMixBlock) {
    const std::span<const float> block =
        samples.subspan(start, std::min(kMixBlock, samples.size() - start));
    for (std::size_t signal = from; signal < to; ++signal) {
      Channel& channel = channels_[signal];
      const std::size_t before = channel.held.size();
      channel.mixer->mix(block, channel.held);
      find_edges(channel, channel.held.size() - before);
      channel.low_hz = std::min(channel.low_hz, channel.mixer->hz());
      channel.high_hz = std::max(channel.high_hz, channel.mixer->hz());
    }
    // Once every channel has heard the block, each knows its neighbours'
    // edges up to its end.
    for (std::size_t signal = from; signal < to; ++signal) let_go(signal, false, out);
  }
}

void FrontEnd::find_edges(Channel& channel, std::size_t count) {
  const float keep = static_cast<float>(std::exp(-1 / (kPeakSeconds * kBasebandRate)));
  const double per_sample = sample_rate_ / kBasebandRate;
  const std::size_t first = channel.held.size() - count;
  for (std::size_t j = 0; j < count; ++j) {
    const float level = std::abs(channel.held[first + j]);
    channel.peak = std::max(level, channel.peak * keep);
    const bool keyed = channel.keyed ? level > kKeyUpShare * channel.peak
                                     : level > kKeyDownShare * channel.peak;
    if (keyed != channel.keyed)
      channel.edges.push_back(
          channel.origin +
          (static_cast<double>(channel.mixed + j) - channel.mixer->delay()) * per_sample);
    channel.keyed = keyed;
  }
  channel.mixed += count;
}

void FrontEnd::let_go(std::size_t signal, bool all, const BasebandSink& out) {
  const auto hold =
      static_cast<std::size_t>(std::ceil(kClickReachSeconds * kBasebandRate));
  Channel& channel = channels_[signal];
  const std::size_t count =
      all ? channel.held.size()
          : channel.held.size() - std::min(hold, channel.held.size());
  if (count == 0) return;
  mark_blanked(channel, count);
  mark_clicks(signal, count);
  channel.made += count;
  out(signal, {channel.held.data(), count}, {blanked_.data(), count});
  channel.held.erase(channel.held.begin(),
                     channel.held.begin() + static_cast<std::ptrdiff_t>(count));
}

bool clicks_reach(double apart_hz, double half_band_hz, float station_level,
                  float level) {
  return apart_hz > half_band_hz && apart_hz <= kClickNeighbourHz &&
         station_level >= kClickStronger * level;
}

void FrontEnd::mark_clicks(std::size_t signal, std::size_t count) {
  const Channel& channel = channels_[signal];
  const double reach = kClickReachSeconds * sample_rate_;  // audio samples
  const double per_sample = sample_rate_ / kBasebandRate;
  const double delay = channel.mixer->delay();
  for (std::size_t s = 0; s < channels_.size(); ++s) {
    const Channel& station = channels_[s];
    if (s == signal || station.edges.empty() ||
        !clicks_reach(std::abs(station.mixer->hz() - channel.mixer->hz()),
                      channel.mixer->half_band_hz(), station.peak, channel.peak))
      continue;
    for (std::size_t j = 0; j < count; ++j) {
      const double at =
          channel.origin + (static_cast<double>(channel.made + j) - delay) * per_sample;
      const auto edge = std::ranges::lower_bound(station.edges, at - reach);
      if (edge != station.edges.end() && *edge <= at + reach)
        blanked_[j] |= kClickedSample;
    }
  }
}

void FrontEnd::mark_blanked(Channel& channel, std::size_t count) {
  blanked_.assign(count, 0);
  // A baseband sample stands for the moment the channel's delay before it,
  // and holds the audio of kBlankedReach baseband samples either side.
  const double reach = kBlankedReach * sample_rate_ / kBasebandRate;  // audio samples
  const double per_sample = sample_rate_ / kBasebandRate;
  const double delay = channel.mixer->delay();
  // The first run that may reach the block, then on with the samples.
  const double first_at =
      channel.origin + (static_cast<double>(channel.made) - delay) * per_sample;
  auto run = std::ranges::lower_bound(runs_, first_at, {}, [&](const SampleRun& r) {
    return static_cast<double>(r.end) + reach;
  });
  for (std::size_t j = 0; j < count; ++j) {
    const double at =
        channel.origin + (static_cast<double>(channel.made + j) - delay) * per_sample;
    while (run != runs_.end() && static_cast<double>(run->end) + reach < at) ++run;
    if (run != runs_.end() && static_cast<double>(run->first) - reach <= at)
      blanked_[j] = kSilencedSample;
  }
}

void FrontEnd::follow(std::size_t signal, double offset_hz, bool keyed, double seconds) {
  channels_[signal].mixer->observe(offset_hz, keyed, seconds);
}

}  // namespace cw::listen
