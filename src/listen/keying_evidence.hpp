#pragma once

// Turns the beacon's baseband into keying evidence, a few steps per unit.
// The tone is followed as it wanders through the spectra of one-unit windows
// (an FFT each step); each step then holds the baseband of its samples
// turned back by the tone's phase and summed, so that the energy of any
// stretch of steps is that of a filter matched to a mark of that length.
// The noise level comes from the spectrum away from the tone, over the last
// seconds; the tone's level from the upper energies at the tone over the
// last moments, so that it follows fading.
//
// A steady line in the band (a carrier that never keys, a receiver's
// birdie) is not the beacon: it is found by its constancy, a bin whose
// energy stays above the noise's in every window for longer than any
// character lasts, and taken out of the samples before anything else sees
// them, by subtracting a tone that follows its amplitude, phase and
// frequency.

#include <complex>
#include <cstdint>
#include <span>
#include <vector>

#include "listen/fftw_handles.hpp"

namespace cw::listen {

// What a baseband sample is marked with: the noise blanker silenced the
// audio it holds (a run of them long enough is audio lost), or a stronger
// neighbour's key click reaches it (never lost: the keying is heard
// beside it). Either way it is judged on the samples beside it.
inline constexpr std::uint8_t kSilencedSample = 1;
inline constexpr std::uint8_t kClickedSample = 2;

class KeyingEvidence {
 public:
  // A steady line being taken out of the samples.
  struct Line {
    double turn;                          // its frequency [radians/sample]
    double phase;                         // where it stands [radians]
    std::complex<double> amplitude;       // a sample's, against its phase
    std::complex<double> last_amplitude;  // at the last frequency check
    double followed;                      // samples it has been followed over
  };
  // What a first pass learnt: the noise and tone levels (each a window's
  // energy; the noise also as its quietest windows show it), the FFT bin
  // where the tone was last, and the steady lines.
  struct Levels {
    float noise;
    float quiet_noise;
    float tone;
    int ridge;
    std::vector<Line> lines;
  };

  // `window`: samples a unit; a step every `hop` samples; `sample_rate` of
  // the baseband.
  // `band_hz`: half the band the tone and the noise are looked for in,
  // that of the signal's channel (0: as much of the baseband as its
  // resampler keeps whole).
  KeyingEvidence(int window, int hop, double sample_rate,
                 Levels levels = Levels{0, 0, 0, -1, {}}, double band_hz = 0);
  KeyingEvidence(const KeyingEvidence&) = delete;
  KeyingEvidence& operator=(const KeyingEvidence&) = delete;

  struct Step {
    std::complex<float> sum;  // the step's samples, turned back by the tone's phase
    float noise;              // noise power a sample
    float tone;               // tone power a sample, while the key is down
    float level;              // one unit's energy at the tone against the noise's
    float hz;                 // the tone's frequency it was turned back by
    // Whether its window held no audio at all (a dropout, a gap in the
    // stream): its spectrum far below the noise's; or whether it ends a
    // run of steps silenced whole by the noise blanker long enough to have
    // hidden an element or a gap.
    bool lost = false;
    // How many of its samples the noise blanker silenced or a click
    // reached: it is judged on the others alone.
    int blanked = 0;
  };

  // Takes baseband samples, and for each how it is marked (kSilencedSample,
  // kClickedSample; none given: none is); appends the steps that are
  // complete.
  void push(std::span<const std::complex<float>> samples, std::vector<Step>& out,
            std::span<const std::uint8_t> blanked = {});
  // Appends the steps still held back for the tone tracking.
  void finish(std::vector<Step>& out);

  // How far apart steps are, in baseband samples; step 0's window begins at
  // sample 0.
  int hop() const { return hop_; }
  Levels levels() const { return {noise_, quiet_noise_, tone_, ridge_, lines_}; }
  // The steady lines being taken out, by frequency [Hz], for messages and
  // tests.
  std::vector<double> line_hz() const;

 private:
  void spectrum(std::vector<Step>& out);
  // The FFT bin of a signed bin number.
  int bin(int k) const { return ((k % size_) + size_) % size_; }
  // Adds the next step's spectrum (none: zeros) and settles the step that
  // is then complete.
  void add(const float* power, std::vector<Step>& out);
  void finalize(std::vector<Step>& out);
  // Settles a step of energy `energy` at the tone, `ahead` the energy there
  // in the newest window, for the levels.
  Step judge(std::size_t step, float energy, float ahead, float noise);
  // Takes the steady lines out of a sample, and follows them.
  std::complex<float> cancel_lines(std::complex<float> sample);
  // Watches the spectrum of a step for a new steady line; at the end of
  // each watch, adds the strongest and lets go of lines that have faded.
  void watch_lines(const std::vector<float>& power);

  int window_;
  int hop_;
  int size_;  // of the FFT
  int lookahead_;
  std::vector<std::complex<float>> recent_;   // the samples of the last steps
  std::vector<std::uint8_t> recent_blanked_;  // and whether each was silenced
  int blanked_steps_ = 0;  // steps silenced whole, up to the one settled last
  double phase_ = 0;
  std::size_t seen_ = 0;
  FftwComplexBuffer in_;
  FftwComplexBuffer out_;
  FftwPlan plan_;
  // Spectra of the last 2 * lookahead_ + 1 steps, and their sum per bin.
  std::vector<std::vector<float>> spectra_;
  std::vector<double> smoothed_;
  std::vector<float> power_;
  std::size_t steps_ = 0;
  std::size_t finalized_ = 0;
  int ridge_ = -1;
  double ridge_hz_ = 0;
  double sample_rate_;
  double band_hz_;
  // The last energies at the tone and estimates of the noise, for the
  // levels of noise and tone.
  std::vector<float> history_;
  std::vector<float> noise_history_;
  std::vector<float> noise_bins_;
  std::size_t history_size_;       // how many steps the noise is measured over
  std::size_t tone_history_size_;  // and the tone, the latest of them
  std::vector<float> recent_energies_;
  std::vector<float> quiet_;  // the noise's estimates, for their quantile
  std::size_t history_next_ = 0;
  float noise_ = 0;
  float quiet_noise_ = 0;
  float tone_ = 0;
  // Steady lines: those taken out, and the least energy of every bin over
  // the steps of the current watch.
  std::vector<Line> lines_;
  std::vector<float> least_;
  std::size_t watch_steps_;
  std::size_t watched_ = 0;
  std::size_t samples_since_check_ = 0;
};

// The log likelihood ratio that `samples` samples whose tone-turned sum is
// `sum` are one mark of key-down, against noise alone, for the given noise
// and tone powers a sample.
double mark_evidence(std::complex<double> sum, int samples, double noise, double tone);

// Steps [first, end).
struct StepRange {
  int first;
  int end;
};

// The evidence of a stretch of steps, for the Morse search: how likely any
// run of steps is to be one mark.
//
// The tone tracking follows every wobble of the spectrum's peak, and each
// wobble turns the tone's phase; over a stretch the frequency is smoothed
// (a median, then a mean, over about a second) and the steps turned back by
// the difference, so that the tone's phase drifts only slowly from step to
// step. Once a reading guides the evidence, and only where the marks of
// that reading agree on the tone's phase from one to the next (a keyer may
// start its sine afresh on every element), a mark is judged with the tone's
// phase as the steps either side of it show it, where both sides agree on
// it; elsewhere by its energy alone.
//
// Before a first reading the tone's level is the one measured over the last
// seconds, taken for less than it measures (so that a mark in a fade still
// counts as one); once a reading guides the evidence, it is the level of the
// marks heard near the mark judged, which follows fading.
class MarkEvidence {
 public:
  // `samples_per_step` of the baseband at `sample_rate`.
  MarkEvidence(std::span<const KeyingEvidence::Step> steps, int samples_per_step,
               double sample_rate);

  int steps() const { return static_cast<int>(sums_.size()) - 1; }
  // That steps [first, end) are one mark, against no tone there.
  double mark(int first, int end) const;

  // From now on, the tone's level is measured on the marks of a reading,
  // and its phase taken from a mark's neighbours if those marks show that
  // it carries on from mark to mark.
  void guide(std::span<const StepRange> marks);
  // How many of steps [first, end) hold no audio at all (a dropout, or a
  // run the blanker silenced whole long enough to hide an element).
  int lost(int first, int end) const;
  // How many of steps [first, end) the noise blanker silenced any of.
  int touched(int first, int end) const;
  // The same evidence with every step the blanker touched that shows tone
  // heard not at all: what is left of such a step lies beside a burst,
  // whose tail the channel's filters spread past the samples silenced, and
  // may hold a mark that was never keyed (a burst 35 dB above the noise
  // left a step a quarter silenced holding a dot's evidence, and a B was
  // written as a 6). So too every step of a run the blanker touched that
  // shows no tone with tone either side: the tail may have cancelled the
  // tone inside a mark (a K's last dash with such a hole was written as a
  // B). A touched step that shows none beside a gap is heard as it is.
  MarkEvidence with_touched_erased() const;
  // How many of steps [first, end) were so erased.
  int erased(int first, int end) const;
  // The tone's power a sample that a mark over steps [first, end) is judged
  // by: before a reading guides the evidence, from the level measured over
  // the last seconds; after, from the marks heard near those steps but not
  // in them.
  double tone_near(int first, int end) const;

 private:
  int samples_per_step_;
  int reference_steps_;
  int level_steps_;
  // Running sums over the steps: of their samples, turned back by the
  // smoothed frequency; and, once guided, of the energy of the steps heard
  // as key-down, of their samples heard, and of those counts squared.
  std::vector<std::complex<double>> sums_;
  std::vector<double> down_energy_;
  std::vector<double> down_heard_;
  std::vector<double> down_heard_squares_;
  // The mark of the reading that guides the evidence that each step lies
  // in (empty where none does).
  std::vector<StepRange> guiding_mark_;
  // Running count of the steps that hold no audio, and of the samples heard.
  std::vector<int> lost_;
  std::vector<int> heard_;
  std::vector<int> touched_;
  std::vector<int> erased_;
  // The noise's and the tone's power a sample at each step, smoothed.
  std::vector<double> noise_;
  std::vector<double> tone_;
  bool phase_carries_on_ = false;
};

}  // namespace cw::listen
