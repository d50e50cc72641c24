#include "listen/live_run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>

namespace cw::listen {

namespace {

// Samples read at a time, and how long a read waits for them [s].
constexpr std::size_t kBlockSamples = 4096;
constexpr double kReadWaitSeconds = 0.1;
}  // namespace

std::string status_text(const LiveStatus& s, std::size_t width) {
  char text[160];
  if (s.tone_hz <= 0) {
    std::snprintf(text, sizeof text, "listening: no tone yet");
  } else if (s.wpm <= 0) {
    std::snprintf(text, sizeof text, "%.0f Hz, speed not yet known", s.tone_hz);
  } else if (std::isnan(s.over_noise_db)) {
    std::snprintf(text, sizeof text, "%.0f Hz %.1f WPM", s.tone_hz, s.wpm);
  } else {
    std::snprintf(text, sizeof text, "%.0f Hz %.1f WPM S/N %.0f dB", s.tone_hz, s.wpm,
                  s.over_noise_db);
  }
  std::string out = text;
  out += s.overruns == 0 ? ", no overruns"
                         : ", " + std::to_string(s.overruns) + " overrun" +
                               (s.overruns == 1 ? "" : "s");
  if (s.clock_jumps > 0) out += ", clock set " + std::to_string(s.clock_jumps) + "x";
  if (!s.last_line.empty()) out += " | " + s.last_line;
  if (out.size() > width) {
    constexpr std::string_view kCut = "...";
    out.resize(width >= kCut.size() ? width - kCut.size() : 0);
    if (width >= kCut.size()) out += kCut;
  }
  return out;
}

LiveEnd listen_live(SoundSource& source, Listener& listener, LiveClock& clock,
                    const LiveHooks& hooks) {
  LiveEnd end;
  std::vector<float> block(kBlockSamples);
  const std::vector<float> silence(kBlockSamples, 0.0f);
  double last_sound = hooks.now();
  double last_status = -kStatusSeconds;
  // The sound is held, a block a piece: until the clock has the card's
  // start, so that the start's correction goes before it and never into a
  // transmission; after it, a clock window's worth, so that where the
  // clock finds samples lost (or too many) the window they went from is
  // heard as lost audio.
  std::deque<std::vector<float>> held;
  std::size_t held_samples = 0;
  const auto window =
      static_cast<std::size_t>(kClockWindowSeconds * source.sample_rate());
  auto push = [&](std::span<const float> samples, bool lost) {
    listener.push(samples, lost);
    end.samples += samples.size();
  };
  auto let_go = [&](std::size_t keep, bool lost) {
    while (!held.empty() && held_samples - held.front().size() >= keep) {
      held_samples -= held.front().size();
      push(held.front(), lost);
      held.pop_front();
    }
  };
  auto add_silence = [&](std::int64_t owed, bool lost) {
    while (owed > 0) {
      const auto n = static_cast<std::size_t>(
          std::min<std::int64_t>(owed, static_cast<std::int64_t>(silence.size())));
      push({silence.data(), n}, lost);
      owed -= static_cast<std::int64_t>(n);
    }
  };
  // Samples to drop, from the front of what is held: more than is held
  // goes on into the sound after it.
  std::uint64_t owed_drop = 0;
  std::uint64_t overruns_seen = source.overruns();
  auto drop_held = [&] {
    while (owed_drop > 0 && !held.empty()) {
      std::vector<float>& first = held.front();
      const auto n =
          static_cast<std::size_t>(std::min<std::uint64_t>(owed_drop, first.size()));
      first.erase(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(n));
      held_samples -= n;
      owed_drop -= n;
      if (first.empty()) held.pop_front();
    }
  };
  while (!hooks.stop()) {
    const std::size_t count = source.read(block, kReadWaitSeconds);
    const double now = hooks.now();
    if (count == 0) {
      end.problem = source.problem();
      if (end.problem.empty() && now - last_sound > kSilentInputSeconds) {
        end.problem = "the sound input has sent nothing for " +
                      std::to_string(static_cast<int>(kSilentInputSeconds)) +
                      " s: its device was removed, or its sound server has gone";
      }
      if (!end.problem.empty()) {
        end.input_gone = true;
        break;
      }
    } else {
      last_sound = now;
      const SoundSource::Stamp stamp = source.stamp();
      clock.observe(stamp.samples, stamp.taken);
      // A drop too big for what was held goes on: the sound after it is
      // beside lost audio too.
      const bool dropping = owed_drop > 0;
      const LiveClock::Correction correction = clock.correction(count);
      // An overrun the input told of lost samples just before this block.
      const std::uint64_t overruns = source.overruns();
      const bool overran = overruns != overruns_seen;
      overruns_seen = overruns;
      held.emplace_back(block.begin(),
                        block.begin() + static_cast<std::ptrdiff_t>(count));
      held_samples += count;
      if (correction.samples < 0)
        owed_drop += static_cast<std::uint64_t>(-correction.samples);
      drop_held();
      if (correction.at_once || dropping || overran) let_go(0, true);
      // Silence goes before what is held: at the card's start, before all
      // the first seconds; after samples lost, with the window they went
      // from.
      add_silence(correction.samples, correction.at_once);
      if (clock.anchored()) let_go(window, false);
    }
    if (hooks.status && now - last_status >= kStatusSeconds) {
      last_status = now;
      hooks.status({.tone_hz = listener.tone_hz(),
                    .wpm = listener.wpm(),
                    .over_noise_db = listener.level_over_noise_db(),
                    .overruns = source.overruns(),
                    .clock_jumps = clock.jumps(),
                    .last_line = hooks.last_line != nullptr ? *hooks.last_line : ""});
    }
  }
  // What is held is heard all the same.
  let_go(0, false);
  return end;
}

}  // namespace cw::listen
