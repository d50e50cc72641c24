#include "listen/live_run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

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
  std::uint64_t owed_drop = 0;  // samples still to drop
  double last_sound = hooks.now();
  double last_status = -kStatusSeconds;
  auto push = [&](std::span<const float> samples) {
    listener.push(samples);
    end.samples += samples.size();
  };
  // Until the clock has the card's start, the sound is held, so that the
  // start's correction goes before it and never into a transmission.
  std::vector<float> held;
  bool holding = true;
  auto hand_on = [&](std::span<const float> samples, std::int64_t correction) {
    for (std::int64_t owed = correction; owed > 0;) {
      const auto n = static_cast<std::size_t>(
          std::min<std::int64_t>(owed, static_cast<std::int64_t>(silence.size())));
      push({silence.data(), n});
      owed -= static_cast<std::int64_t>(n);
    }
    if (correction < 0) owed_drop += static_cast<std::uint64_t>(-correction);
    const auto dropped =
        static_cast<std::size_t>(std::min<std::uint64_t>(owed_drop, samples.size()));
    owed_drop -= dropped;
    push(samples.subspan(dropped));
  };
  auto let_go = [&](std::int64_t correction) {
    hand_on(held, correction);
    held = std::vector<float>();
    holding = false;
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
      const std::int64_t correction = clock.correction(count);
      const std::span<const float> samples(block.data(), count);
      if (holding) {
        held.insert(held.end(), samples.begin(), samples.end());
        if (clock.anchored()) let_go(correction);
      } else {
        hand_on(samples, correction);
      }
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
  if (holding) let_go(0);
  return end;
}

}  // namespace cw::listen
