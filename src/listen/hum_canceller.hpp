#pragma once

// Takes a mains hum or buzz out of the receiver's audio: the harmonics of
// one frequency near 50 or 60 Hz, steady, as strong as the beacon or more,
// one of them perhaps a few hertz from its tone. The hum is found in the
// first seconds (a comb of many harmonics standing far above the spectrum's
// median), and each harmonic's amplitude and phase then followed over a
// second and subtracted. Each is measured in blocks of 20 ms and learnt
// only from the blocks that lie near it: where a keyed tone sits on the
// harmonic, or a few hertz off, its marks move the blocks away and the
// harmonic is learnt between them, in the key-up gaps (at first, where the
// most blocks crowd: the key is up longer than down). Audio without a hum
// passes untouched.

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
  struct Harmonic {
    // Its turn a sample, its phasor now.
    std::complex<double> turn;
    std::complex<double> phasor = 1.0;
    // Its amplitude, and how far from it a block may lie and still be the
    // hum's alone.
    std::complex<double> amplitude = 0.0;
    double gate = 0;
    // The block being summed, and how many blocks in a row lay too far.
    std::complex<double> block_sum = 0.0;
    int turned_away = 0;
  };

  void decide();
  // Each harmonic's amplitude and gate from the blocks of `samples`.
  void learn(std::span<const float> samples);
  // Where the most blocks crowd together.
  static std::complex<double> crowd_centre(std::span<const std::complex<double>> values,
                                           std::vector<double>& distances);
  void cancel(std::span<const float> samples, std::vector<float>& out);

  int sample_rate_;
  std::size_t learn_samples_;
  std::size_t block_samples_;
  bool decided_ = false;
  std::vector<float> held_;
  double hum_hz_ = 0;
  std::vector<Harmonic> harmonics_;
  std::size_t in_block_ = 0;
};

}  // namespace cw::listen
