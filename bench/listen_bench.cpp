// The listener alone, in memory, on recordings made here: what hearing a
// second of weak keying costs where the search for Morse text does the
// most work (a weak beacon, alone or beside a strong station that talks).
// For profiling; scripts/listen_bench.py measures the program on files.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "listen/listener.hpp"
#include "listen_gen/recording_generator.hpp"

namespace {

// A recording's tone and speed [Hz, WPM]: the bench script's usual ones.
constexpr double kToneHz = 500;
constexpr double kWpm = 20;
// Another station keying plain text 150 Hz away, 20 dB stronger: the
// slowest row of the bench script.
constexpr cw::listen::ExtraTone kStation{.offset_hz = 150, .level_db = 20};

cw::listen::Recording recording(double snr_db, bool station) {
  cw::listen::RecordingSpec spec{.sample_rate = 8000,
                                 .tone_hz = kToneHz,
                                 .wpm = kWpm,
                                 .snr_db = snr_db,
                                 .transmissions = 3,
                                 .seed = 760001};
  if (station) spec.station = kStation;
  return cw::listen::generate_recording(spec);
}

// Arguments: the SNR [dB] and whether the station talks beside the beacon.
void BM_Listen(benchmark::State& state) {
  const auto made = recording(static_cast<double>(state.range(0)), state.range(1) != 0);
  std::int64_t lines = 0;
  for (auto _ : state) {
    cw::listen::Listener listener(made.sample_rate, {},
                                  [&](const std::string&) { ++lines; });
    listener.push(made.samples);
    listener.finish();
  }
  benchmark::DoNotOptimize(lines);
  // Items: seconds of audio; their rate is the times faster than real time.
  state.SetItemsProcessed(
      state.iterations() *
      static_cast<std::int64_t>(made.samples.size() / made.sample_rate));
}
BENCHMARK(BM_Listen)->ArgsProduct({{-10, -8, 10}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
