#include "listen_gen/audio_output.hpp"

#ifdef _WIN32
// libsndfile's sf_wchar_open, for file names beyond the code page.
#define ENABLE_SNDFILE_WINDOWS_PROTOTYPES 1
#endif
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/platform.hpp"

namespace cw::listen {

namespace {

// The names a recording may have, and what each holds.
struct Kind {
  const char* suffix;
  const char* name;
  int sndfile_format;  // 0: raw
  bool has_floats;
};
constexpr Kind kKinds[] = {
    {".wav", "WAV", SF_FORMAT_WAV, true},
    {".flac", "FLAC", SF_FORMAT_FLAC, false},
    {".ogg", "OGG/Vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS, false},
    {".opus", "OGG/Opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, false},
    {".mp3", "MP3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, false},
    {".raw", "raw", 0, true},
};

bool ends_with(const std::string& text, const char* tail) {
  const std::size_t n = std::strlen(tail);
  if (text.size() < n) return false;
  return std::equal(
      text.end() - static_cast<std::ptrdiff_t>(n), text.end(), tail,
      [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; });
}

// A WAV's sizes are 32 bits: its data at most this many bytes, room left
// for the header and its chunks.
constexpr std::uint64_t kWavMostDataBytes = 0xFFFFFFFFull - 1024;

// The samples a block holds at most, for the raw writer's bytes.
constexpr std::size_t kRawBlock = 4096;

}  // namespace

ChosenFormat output_format(const std::string& path, bool floats, int sample_rate) {
  const Kind* kind = nullptr;
  for (const Kind& k : kKinds) {
    if (ends_with(path, k.suffix)) kind = &k;
  }
  if (kind == nullptr) {
    std::string names;
    for (const Kind& k : kKinds)
      names += std::string(names.empty() ? "" : ", ") + k.suffix;
    return {{},
            path + ": the name says no format that is written (it ends " + names + ")"};
  }
  if (floats && !kind->has_floats)
    return {{},
            std::string("--float: ") + kind->name +
                " holds no floats (a .wav or a .raw does)"};
  OutputFormat format{.raw = kind->sndfile_format == 0,
                      .floats = floats,
                      .sndfile_format = kind->sndfile_format,
                      .name = kind->name};
  if (format.raw) return {format, ""};
  if (kind->sndfile_format == SF_FORMAT_WAV)
    format.most_samples = kWavMostDataBytes / (floats ? 4 : 2);
  if ((kind->sndfile_format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV ||
      (kind->sndfile_format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC)
    format.sndfile_format |= floats ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16;
  SF_INFO info{};
  info.samplerate = sample_rate;
  info.channels = 1;
  info.format = format.sndfile_format;
  if (sf_format_check(&info) == 0)
    return {{},
            path + ": " + kind->name + " at " + std::to_string(sample_rate) +
                " Hz is not written by this libsndfile"};
  return {format, ""};
}

std::string length_problem(const std::string& path, const OutputFormat& format,
                           std::uint64_t samples, int sample_rate) {
  if (format.most_samples == 0 || samples <= format.most_samples) return {};
  return path + ": a " + format.name + " holds at most " +
         std::to_string(format.most_samples) + " samples (" +
         std::to_string(format.most_samples / static_cast<std::uint64_t>(sample_rate)) +
         " s at " + std::to_string(sample_rate) + " Hz), this recording " +
         std::to_string(samples) + ": name it .flac or .raw";
}

AudioOutput::AudioOutput(std::string path, const OutputFormat& format)
    : path_(std::move(path)), format_(format) {}

AudioOutput::~AudioOutput() {
  if (raw_ != nullptr) std::fclose(raw_);
  if (sndfile_ != nullptr) sf_close(sndfile_);
}

std::unique_ptr<AudioOutput> AudioOutput::open(const std::string& path,
                                               const OutputFormat& format,
                                               int sample_rate, std::string& problem) {
  std::unique_ptr<AudioOutput> out(new AudioOutput(path, format));
  if (format.raw) {
    out->raw_ = std::fopen(path.c_str(), "wb");
    if (out->raw_ == nullptr) {
      problem = path + ": " + std::strerror(errno);
      return nullptr;
    }
    return out;
  }
  SF_INFO info{};
  info.samplerate = sample_rate;
  info.channels = 1;
  info.format = format.sndfile_format;
#ifdef _WIN32
  SNDFILE* file = sf_wchar_open(wide_path(path).c_str(), SFM_WRITE, &info);
#else
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
#endif
  if (file == nullptr) {
    problem = path + ": " + sf_strerror(nullptr);
    return nullptr;
  }
  // No PEAK chunk in a float WAV: it holds the time it was written, and the
  // same recording would then be other bytes every time.
  sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  out->sndfile_ = file;
  return out;
}

bool AudioOutput::write(std::span<const float> samples) {
  if (!problem_.empty()) return false;
  if (sndfile_ != nullptr) {
    const auto count = static_cast<sf_count_t>(samples.size());
    if (sf_writef_float(sndfile_, samples.data(), count) != count) {
      problem_ = path_ + ": " + sf_strerror(sndfile_);
      return false;
    }
    return true;
  }
  // Little-endian, whatever the machine's order.
  std::vector<unsigned char> bytes;
  bytes.reserve(kRawBlock * 4);
  for (std::size_t from = 0; from < samples.size(); from += kRawBlock) {
    bytes.clear();
    for (std::size_t i = from; i < std::min(samples.size(), from + kRawBlock); ++i) {
      std::uint32_t word = 0;
      int width = 2;
      if (format_.floats) {
        std::memcpy(&word, &samples[i], 4);
        width = 4;
      } else {
        const auto v = static_cast<std::int16_t>(
            std::lround(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f));
        word = static_cast<std::uint16_t>(v);
      }
      for (int b = 0; b < width; ++b)
        bytes.push_back(static_cast<unsigned char>((word >> (8 * b)) & 0xFF));
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), raw_) != bytes.size()) {
      problem_ = path_ + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

std::string AudioOutput::close() {
  if (raw_ != nullptr) {
    const bool closed = std::fclose(raw_) == 0;
    const int error = errno;
    raw_ = nullptr;
    if (!closed && problem_.empty()) problem_ = path_ + ": " + std::strerror(error);
  }
  if (sndfile_ != nullptr) {
    const bool closed = sf_close(sndfile_) == 0;
    sndfile_ = nullptr;
    if (!closed && problem_.empty()) problem_ = path_ + ": could not be closed";
  }
  return problem_;
}

}  // namespace cw::listen
