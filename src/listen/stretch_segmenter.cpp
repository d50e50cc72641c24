/*
 * Gathers evidence steps in one buffer and hands each run of keying to the caller's sink as a span
 * over it. push() opens a run at the first step judged key-down and closes it after a long quiet
 * or at the length limit; finish() hands over a run still open. Both close it through
 * end_stretch(), which keeps the buffer's tail for the next run.
 */
#include "listen/stretch_segmenter.hpp"

#include <algorithm>
#include <cmath>
#include <complex>

#include "listen/morse_code.hpp"

namespace cw::listen {

StretchSegmenter::StretchSegmenter(double steps_per_unit, double gap_steps_per_unit,
                                   int samples_per_step)
    : steps_per_unit_(steps_per_unit),
      gap_steps_per_unit_(gap_steps_per_unit),
      samples_per_step_(samples_per_step),
      unit_steps_(static_cast<std::size_t>(std::max(1.0, std::round(steps_per_unit)))) {}

void StretchSegmenter::push(const KeyingEvidence::Step& step, const StretchSink& read) {
  pending_.push_back(step);
  // Key-down or not, judged as one mark over the last unit.
  const std::size_t from =
      pending_.size() > unit_steps_ ? pending_.size() - unit_steps_ : 0;
  std::complex<double> sum = 0;
  for (std::size_t i = from; i < pending_.size(); ++i)
    sum += std::complex<double>(pending_[i].sum);
  const int samples = static_cast<int>(pending_.size() - from) * samples_per_step_;
  if (mark_evidence(sum, samples, step.noise, step.tone) > 0) {
    // Must come before the quiet count is cleared. After a cut for length that count is still
    // short, so keying that carries straight on is not marked as following a pause.
    if (!hearing_) after_pause_ = quiet_steps_ >= kWordGapUnits * gap_steps_per_unit_;
    hearing_ = true;
    quiet_steps_ = 0;
  } else {
    ++quiet_steps_;
  }
  const bool pause = quiet_steps_ >= kPauseUnits * gap_steps_per_unit_;
  if (hearing_ && (pause || pending_.size() >= kLongestStretchUnits * steps_per_unit_)) {
    end_stretch(pause, read);
  } else if (!hearing_ && pending_.size() > 2 * kHeldPauseUnits * unit_steps_) {
    // Nothing but pause: keep only the last of it.
    const auto drop =
        pending_.size() - static_cast<std::size_t>(kHeldPauseUnits * unit_steps_);
    // Letting twice the held length build up keeps this erase rare: with 6 steps a unit, a buffer
    // of 25 drops 13 and keeps 12.
    pending_.erase(pending_.begin(),
                   pending_.begin() + static_cast<std::ptrdiff_t>(drop));
    pending_first_ += drop;
  }
}

void StretchSegmenter::finish(const StretchSink& read) {
  if (hearing_) end_stretch(false, read);
}

void StretchSegmenter::end_stretch(bool ends_in_pause, const StretchSink& read) {
  // The span points into pending_, which is erased below, so the sink must be done with the steps
  // when it returns.
  read({pending_, pending_first_, {after_pause_, ends_in_pause}});
  // Keep the pause at the end: the next stretch starts after it.
  const auto keep = std::min(pending_.size(),
                             static_cast<std::size_t>(kHeldPauseUnits * steps_per_unit_));
  pending_first_ += pending_.size() - keep;
  pending_.erase(pending_.begin(), pending_.end() - static_cast<std::ptrdiff_t>(keep));
  hearing_ = false;
}

}  // namespace cw::listen
