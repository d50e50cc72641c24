#include "listen/noise_blanker.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "listen/quantile.hpp"

namespace cw::listen {

namespace {

// The blocks the audio's power is measured over [s]: shorter than the
// shortest burst worth blanking, long enough that noise's power over one
// stays within a few dB of its mean.
constexpr double kBlockSeconds = 0.001;
// The level before a rise: the median power of the blocks of this long
// before it [s]; short, so that within a mark it is soon the mark's level
// and a burst on a mark is found against that.
constexpr double kLevelSeconds = 0.04;
// A block this many times the level is a rise (8 dB): a burst 20 dB above
// the noise stands 12 dB above a mark at +10 dB, while noise's power over a
// block of 8 samples passes 6.3 times its mean about once in 10^7 blocks.
constexpr double kRiseRatio = 6.3;
// A rise is a burst only if most of it stands this many times above the
// level before it (10 dB): bursts 20 dB above the noise stand 12 dB above a
// mark at +10 dB, while a mark rising from the noise at +10 dB, whose power
// flickers about the rise's threshold, stands 8.5 dB above it.
constexpr double kBurstRatio = 10;
// A rise has fallen back where a block is under this many times the level
// before it (3 dB): noise, or the mark a burst fell on, as they were. A mark
// that rises from the noise stays above it, however its power flickers
// about the rise's threshold.
constexpr double kFallRatio = 2;
// A rise that falls back within this long is a burst [s]; one that stays
// up longer is keying (a mark at 40 WPM lasts 30 ms) or another signal.
constexpr double kLongestBurstSeconds = 0.025;
// A rise is judged keying once it has lasted this long [s], twice the
// longest burst: a burst on it (as a mark began, or in its first moments)
// is then the part that stands far above most of it.
constexpr double kJudgedSeconds = 2 * kLongestBurstSeconds;
// Samples blanked either side of a burst [s]: its edges, below the rise's
// threshold but far above the noise.
constexpr double kGuardSeconds = 0.001;
// The spectrum a rise is judged by: this long [s] (the middle of a longer
// rise; a shorter one and what came before it, so that a burst of a
// millisecond stands far above what the window holds besides, and a tone's
// flicker, two tones beating, shows as tones), in bins up to this
// frequency, and the share of its power in the strongest three neighbouring
// bins above which it is a tone (a tone even 6 dB above the noise holds most
// of it there; noise spread over 30 bins, a quarter or so).
constexpr double kSpectrumSeconds = 0.008;
constexpr double kSpectrumTopHz = 4000;
constexpr double kToneShare = 0.5;

}  // namespace

double NoiseBlanker::longest_noise_seconds() { return kJudgedSeconds; }

NoiseBlanker::NoiseBlanker(int sample_rate)
    : sample_rate_(sample_rate),
      block_(std::max<std::size_t>(
          1, static_cast<std::size_t>(std::lround(kBlockSeconds * sample_rate)))),
      longest_(
          static_cast<std::size_t>(std::lround(kLongestBurstSeconds / kBlockSeconds))),
      judged_(static_cast<std::size_t>(std::lround(kJudgedSeconds / kBlockSeconds))),
      guard_(static_cast<std::size_t>(std::lround(kGuardSeconds * sample_rate))),
      spectrum_(static_cast<std::size_t>(std::lround(kSpectrumSeconds * sample_rate))),
      recent_(static_cast<std::size_t>(std::lround(kLevelSeconds / kBlockSeconds)),
              0.0f) {}

void NoiseBlanker::push(std::span<const float> samples, std::vector<float>& out,
                        std::vector<SampleRun>& blanked) {
  for (float s : samples) {
    held_.push_back(s);
    ++seen_;
    block_energy_ += static_cast<double>(s) * s;
    if (++block_fill_ == block_) end_block(blanked);
  }
  // What no rise can reach back to any more goes out: a rise under way
  // keeps its samples, and any keeps the spectrum's span before it.
  const std::uint64_t next = seen_ - block_fill_;  // where the next rise may begin
  const std::uint64_t earliest = rising_ ? std::min(rise_first_, next) : next;
  const std::uint64_t needed =
      earliest - std::min<std::uint64_t>(earliest, std::max(guard_, spectrum_));
  const std::uint64_t keep_from = std::max(needed, held_first_);
  release(static_cast<std::size_t>(held_first_ + held_.size() - keep_from), out);
}

void NoiseBlanker::finish(std::vector<float>& out, std::vector<SampleRun>&) {
  release(0, out);
}

void NoiseBlanker::release(std::size_t keep, std::vector<float>& out) {
  const std::size_t go = held_.size() - keep;
  out.insert(out.end(), held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(go));
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(go));
  held_first_ += go;
}

void NoiseBlanker::end_block(std::vector<SampleRun>& blanked) {
  const auto power = static_cast<float>(block_energy_ / static_cast<double>(block_));
  block_energy_ = 0;
  block_fill_ = 0;
  const std::uint64_t block_first = seen_ - block_;
  const bool above = level_ > 0 && power > kRiseRatio * level_;
  if (!rising_ && above) {
    rising_ = true;
    rise_first_ = block_first;
    rise_level_ = level_;
  }
  if (rising_) {
    const bool fallen = power < kFallRatio * rise_level_;
    if (!fallen) {
      rise_powers_.push_back(power);
      if (rise_powers_.size() <= judged_) return;
    }
    rising_ = false;
    if (fallen && rise_powers_.size() <= longest_ && high() &&
        spread(rise_first_, block_first)) {
      // Fallen back in time, and no tone: a burst. Its blocks
      // tell nothing of the level.
      blank(rise_first_, block_first, blanked);
    } else if (fallen && high() && !stands_out() && spread(rise_first_, block_first)) {
      // Bursts one after another, longer together than one can be, and
      // noise all through: silenced too.
      blank(rise_first_, block_first, blanked);
    } else {
      blank_bursts_on_keying(blanked);
    }
    rise_powers_.clear();
    if (!fallen) return;
  }
  remember(power);
}

bool NoiseBlanker::high() {
  scratch_.assign(rise_powers_.begin(), rise_powers_.end());
  return median<float>(scratch_) > kBurstRatio * rise_level_;
}

bool NoiseBlanker::stands_out() {
  scratch_.assign(rise_powers_.begin(), rise_powers_.end());
  const float most = median<float>(scratch_);
  return std::any_of(rise_powers_.begin(), rise_powers_.end(),
                     [&](float p) { return p > kRiseRatio * most; });
}

void NoiseBlanker::blank_bursts_on_keying(std::vector<SampleRun>& blanked) {
  // The keying's own level: most of the rise, for a burst on it is shorter
  // than half of what is judged.
  scratch_.assign(rise_powers_.begin(), rise_powers_.end());
  const float keyed = median<float>(scratch_);
  std::size_t run_first = 0, run_end = 0;  // blocks of the burst being gathered
  auto flush = [&] {
    if (run_end > run_first && run_end - run_first <= longest_)
      blank(rise_first_ + run_first * block_, rise_first_ + run_end * block_, blanked);
    run_first = run_end = 0;
  };
  for (std::size_t i = 0; i < rise_powers_.size(); ++i) {
    if (rise_powers_[i] > kRiseRatio * keyed) {
      // A block that dips under the threshold inside a burst is still of it.
      if (run_end == 0 || i > run_end + 1) {
        flush();
        run_first = i;
      }
      run_end = i + 1;
    } else {
      remember(rise_powers_[i]);
    }
  }
  flush();
}

void NoiseBlanker::remember(float power) {
  recent_[recent_next_] = power;
  recent_next_ = (recent_next_ + 1) % recent_.size();
  scratch_.assign(recent_.begin(), recent_.end());
  level_ = median<float>(scratch_);
}

void NoiseBlanker::blank(std::uint64_t first, std::uint64_t end,
                         std::vector<SampleRun>& blanked) {
  first = std::max(
      {first - std::min<std::uint64_t>(first, guard_), blanked_end_, held_first_});
  const std::uint64_t last = std::min(end + guard_, seen_);
  if (first >= last) return;
  for (std::uint64_t i = first; i < last; ++i) held_[i - held_first_] = 0.0f;
  blanked.push_back({first, last});
  blanked_end_ = last;
}

bool NoiseBlanker::spread(std::uint64_t first, std::uint64_t end) const {
  const std::uint64_t span = spectrum_;
  const std::uint64_t middle = (first + end) / 2;
  const std::uint64_t from = end - first >= span
                                 ? middle - span / 2
                                 : std::max(held_first_, end - std::min(end, span));
  const std::uint64_t to = std::min(end, from + span);
  const auto n = static_cast<double>(to - from);
  if (to <= from || from < held_first_) return true;
  const double bin_hz = sample_rate_ / n;
  const int bins =
      static_cast<int>(std::min(kSpectrumTopHz, sample_rate_ / 2.0) / bin_hz);
  std::vector<double> power(static_cast<std::size_t>(bins) + 1, 0.0);
  double total = 0;
  for (int k = 1; k <= bins; ++k) {
    std::complex<double> sum = 0;
    const double turn = -2 * std::numbers::pi * k / n;
    for (std::uint64_t i = from; i < to; ++i) {
      // No taper: a burst at the window's end counts whole, and a tone
      // still keeps three quarters of its power or more in three bins.
      const double at = static_cast<double>(i - from);
      sum += static_cast<double>(held_[i - held_first_]) * std::polar(1.0, turn * at);
    }
    power[k] = std::norm(sum);
    total += power[k];
  }
  if (total <= 0) return true;
  double best = 0;
  for (int k = 1; k <= bins; ++k)
    best = std::max(best, power[k - 1] + power[k] + (k < bins ? power[k + 1] : 0.0));
  return best < kToneShare * total;
}

}  // namespace cw::listen
