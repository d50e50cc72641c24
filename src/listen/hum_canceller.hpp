#pragma once

// Takes a mains hum or buzz out of the receiver's audio: the harmonics of
// one frequency near 50 or 60 Hz, steady, as strong as the beacon or more,
// one of them perhaps a few hertz from its tone. The hum is found in the
// first seconds (a comb of many harmonics standing far above the spectrum's
// median), and each harmonic's amplitude and phase then followed over a
// second and subtracted: a keyed tone a few hertz away turns against the
// harmonic many times a second... and averages out of it, a steady line
// does not. Audio without a hum passes untouched.

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

namespace cw::listen {

class HumCanceller {
 public:
  explicit HumCanceller(int sample_rate);

  // Takes audio; appends what comes out to `out`: nothing during the first
  // seconds, in which the hum is looked for, then all of it.
  void push(std::span<const float> samples, std::vector<float>& out);
  // The input has ended: the audio held goes out.
  void finish(std::vector<float>& out);

  // The hum's fundamental [Hz]; 0 where none was found (or not yet).
  double hum_hz() const { return hum_hz_; }

 private:
  void decide();
  void cancel(std::span<const float> samples, std::vector<float>& out);

  int sample_rate_;
  std::size_t learn_samples_;
  bool decided_ = false;
  std::vector<float> held_;
  double hum_hz_ = 0;
  // Each harmonic's turn a sample, its phasor now, and its amplitude.
  std::vector<std::complex<double>> turns_;
  std::vector<std::complex<double>> phasors_;
  std::vector<std::complex<double>> amplitudes_;
  std::size_t since_renormalised_ = 0;
};

}  // namespace cw::listen
