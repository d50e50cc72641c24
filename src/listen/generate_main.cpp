// cw_listen_gen: makes a test recording of a beacon and the truth beside it.
//
//   cw_listen_gen [options] OUTPUT.wav|.flac|.raw
// Options (defaults in brackets): --seed N [1] --snr DB [10] --wpm N [20]
//   --tone HZ [700] --rate HZ [8000] --drift HZ [0] --drift-period S [20]
//   --fade SHARE [0] --fade-period S [9] --jitter SHARE [0]
//   --transmissions N [3] --pause S [3] (after each transmission)
//   --no-call-signs --float (32-bit float WAV)
// The truth goes to OUTPUT.truth: a line per word sent, with the second at
// which it began, "frame" or "word", and its text.

#include <sndfile.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "recording_generator.hpp"

int main(int argc, char** argv) {
  cw::listen::RecordingSpec spec;
  std::string output;
  bool as_float = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&]() {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "cw_listen_gen: %s needs a value\n", arg.c_str());
        std::exit(2);
      }
      return std::atof(argv[++i]);
    };
    if (arg == "--seed")
      spec.seed = static_cast<std::uint64_t>(next());
    else if (arg == "--snr")
      spec.snr_db = next();
    else if (arg == "--wpm")
      spec.wpm = next();
    else if (arg == "--tone")
      spec.tone_hz = next();
    else if (arg == "--rate")
      spec.sample_rate = static_cast<int>(next());
    else if (arg == "--drift")
      spec.drift_hz = next();
    else if (arg == "--drift-period")
      spec.drift_period_s = next();
    else if (arg == "--fade")
      spec.fade_depth = next();
    else if (arg == "--fade-period")
      spec.fade_period_s = next();
    else if (arg == "--jitter")
      spec.jitter = next();
    else if (arg == "--transmissions")
      spec.transmissions = static_cast<int>(next());
    else if (arg == "--pause")
      spec.pause_s = next();
    else if (arg == "--no-call-signs")
      spec.call_signs = false;
    else if (arg == "--float")
      as_float = true;
    else if (arg[0] == '-') {
      std::fprintf(stderr, "cw_listen_gen: unknown option '%s'\n", arg.c_str());
      return 2;
    } else {
      output = arg;
    }
  }
  if (output.empty()) {
    std::fprintf(stderr, "usage: cw_listen_gen [options] OUTPUT.wav|.flac|.raw\n");
    return 2;
  }
  const cw::listen::Recording recording = cw::listen::generate_recording(spec);

  auto ends_with = [&](const char* tail) {
    return output.size() >= std::strlen(tail) &&
           output.compare(output.size() - std::strlen(tail), std::string::npos, tail) ==
               0;
  };
  if (ends_with(".raw")) {
    std::FILE* file = std::fopen(output.c_str(), "wb");
    if (file == nullptr) return 1;
    for (float s : recording.samples) {
      const auto v = static_cast<std::int16_t>(s * 32767.0f);
      const unsigned char bytes[2] = {static_cast<unsigned char>(v & 0xFF),
                                      static_cast<unsigned char>((v >> 8) & 0xFF)};
      std::fwrite(bytes, 1, 2, file);
    }
    std::fclose(file);
  } else {
    SF_INFO info{};
    info.samplerate = recording.sample_rate;
    info.channels = 1;
    info.format = ends_with(".flac")
                      ? SF_FORMAT_FLAC | SF_FORMAT_PCM_16
                      : SF_FORMAT_WAV | (as_float ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16);
    SNDFILE* file = sf_open(output.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
      std::fprintf(stderr, "cw_listen_gen: %s: %s\n", output.c_str(),
                   sf_strerror(nullptr));
      return 1;
    }
    sf_writef_float(file, recording.samples.data(),
                    static_cast<sf_count_t>(recording.samples.size()));
    sf_close(file);
  }
  std::FILE* truth = std::fopen((output + ".truth").c_str(), "w");
  if (truth == nullptr) return 1;
  for (const cw::listen::Sent& sent : recording.sent) {
    std::fprintf(truth, "%.3f\t%s\t%s\n", sent.start_s, sent.frame ? "frame" : "word",
                 sent.text.c_str());
  }
  std::fclose(truth);
  return 0;
}
