#pragma once

// Writes a test recording as its name says: .wav, .flac, .ogg (Vorbis),
// .opus (OGG/Opus) and .mp3 through libsndfile, .raw as bare little-endian
// samples; 16-bit, or 32-bit floats where the format holds them (WAV and
// raw); Opus and MP3 at the bitrate given. A name of any other kind,
// a format this libsndfile cannot write at the rate, or floats asked of a format without
// them, are refused before anything is made. The samples come in blocks, so that a
// recording of any length is written in the same memory.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

// libsndfile's handle (its SNDFILE).
struct sf_private_tag;

namespace cw::listen {

// What a name asks for.
struct OutputFormat {
  bool raw = false;
  bool floats = false;
  int sndfile_format = 0;  // for libsndfile's formats
  std::string name;        // "WAV", "FLAC"... for messages
  // The most samples the format holds (a WAV's sizes are 32 bits); 0: no
  // end.
  std::uint64_t most_samples = 0;
  // An Opus or MP3 encoder's bitrate [kbit/s] (MP3's constant); 0: the
  // library's.
  double bitrate_kbps = 0;
};

// The highest bitrate asked of an encoder [kbit/s]: MP3's at 32 kHz and
// above.
constexpr double kHighestBitrateKbps = 320;

// What is wrong with writing `samples` in `format` at `sample_rate` to
// `path`, or an empty string.
std::string length_problem(const std::string& path, const OutputFormat& format,
                           std::uint64_t samples, int sample_rate);

// The format of `path` with `floats` at `sample_rate` (and, for Opus and
// MP3, `bitrate_kbps` unless 0), or what is wrong with it (the format stays
// empty).
struct ChosenFormat {
  OutputFormat format;
  std::string problem;
};
ChosenFormat output_format(const std::string& path, bool floats, int sample_rate,
                           double bitrate_kbps = 0);

class AudioOutput {
 public:
  // Opens `path` for writing; gives the problem (naming the file and why)
  // when it cannot be.
  static std::unique_ptr<AudioOutput> open(const std::string& path,
                                           const OutputFormat& format, int sample_rate,
                                           std::string& problem);
  // Writes the next samples (within -1 to 1); false on a write error, then
  // problem() says it.
  bool write(std::span<const float> samples);
  // Closes the file; gives what went wrong, or an empty string.
  std::string close();
  const std::string& problem() const { return problem_; }

 private:
  AudioOutput(std::string path, const OutputFormat& format);
  // The handles, closed by their libraries when dropped (close() closes
  // them itself, to hear how it went).
  struct CloseFile {
    void operator()(std::FILE* file) const;
  };
  struct CloseSound {
    void operator()(sf_private_tag* file) const;
  };
  std::string path_;
  OutputFormat format_;
  std::unique_ptr<std::FILE, CloseFile> raw_;
  std::unique_ptr<sf_private_tag, CloseSound> sndfile_;
  std::string problem_;
};

}  // namespace cw::listen
