/*
 * Picks an audio format by a file name's ending and writes one-channel recordings in it, through
 * libsndfile or, for raw, byte by byte through stdio. output_format checks the name, the float
 * wish, the bitrate and the sample rate before a file exists; the format it passes then goes to
 * length_problem and to AudioOutput::open. open fills one of two handles, and write and close take
 * their path by which one is set. The first failure stays in problem_: later writes refuse, and
 * close gives it back.
 */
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
#include <optional>
#include <sstream>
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

// Only the letters of `text` are folded, and only A to Z, so `tail` must be in lower case: "A.WAV"
// ends with ".wav", but nothing would match a ".WAV" in the table.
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

// The bitrates libsndfile's encoders take [kbit/s]: it sets them from its
// compression level (0 to 1) along a line from the highest down to the
// lowest, and truncates to a whole number. Opus from 256 to 6; MP3 (CBR)
// in MPEG-1 (32 kHz and above) from 320 to 32, MPEG-2 (16 kHz and above)
// from 160 to 8, MPEG-2.5 from 64 to 8.
struct BitrateRange {
  double lowest_kbps, highest_kbps;
};
constexpr BitrateRange kOpusBitrates{6, 256};
constexpr BitrateRange kMpeg1Bitrates{32, kHighestBitrateKbps};
constexpr BitrateRange kMpeg2Bitrates{8, 160};
constexpr BitrateRange kMpeg25Bitrates{8, 64};
constexpr int kMpeg1LowestRate = 32000;
constexpr int kMpeg2LowestRate = 16000;
// Taken off the level so that the truncation lands on the bitrate asked,
// not one below it.
constexpr double kLevelSlack = 1e-9;

// Opus is told by its subtype, since it shares the OGG container with Vorbis; MP3 by its
// container, whatever the layer. Raw's 0 matches neither and gives nullopt, as do the formats that
// take no bitrate. An MP3 at 22050 Hz gets the MPEG-2 range, 8 to 160.
std::optional<BitrateRange> bitrates_of(int sndfile_format, int sample_rate) {
  if ((sndfile_format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS) return kOpusBitrates;
  if ((sndfile_format & SF_FORMAT_TYPEMASK) != SF_FORMAT_MPEG) return std::nullopt;
  if (sample_rate >= kMpeg1LowestRate) return kMpeg1Bitrates;
  return sample_rate >= kMpeg2LowestRate ? kMpeg2Bitrates : kMpeg25Bitrates;
}

// The samples a block holds at most, for the raw writer's bytes.
constexpr std::size_t kRawBlock = 4096;

}  // namespace

// The second member of the result is the problem, empty where the format can be written; with a
// problem, the format is left at its defaults.
ChosenFormat output_format(const std::string& path, bool floats, int sample_rate,
                           double bitrate_kbps) {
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
  // With 0 or less no bitrate is asked for, and open then leaves the encoder's level alone.
  if (bitrate_kbps > 0) {
    const std::optional<BitrateRange> range =
        bitrates_of(kind->sndfile_format, sample_rate);
    if (!range)
      return {{},
              std::string("--bitrate: ") + kind->name +
                  " takes none (an .opus or an .mp3 does)"};
    if (bitrate_kbps < range->lowest_kbps || bitrate_kbps > range->highest_kbps) {
      std::ostringstream out;
      out << "--bitrate: " << kind->name << " at " << sample_rate << " Hz takes "
          << range->lowest_kbps << " to " << range->highest_kbps << " kbit/s, not "
          << bitrate_kbps;
      return {{}, out.str()};
    }
    format.bitrate_kbps = bitrate_kbps;
  }
  // Raw leaves before libsndfile is asked: its format of 0 is none that the library knows.
  if (format.raw) return {format, ""};
  // With one channel a sample is 2 or 4 bytes: 4294966271 bytes hold 2147483135 samples of 16
  // bits, about 44739 s at 48 kHz.
  if (kind->sndfile_format == SF_FORMAT_WAV)
    format.most_samples = kWavMostDataBytes / (floats ? 4 : 2);
  // The table gives only the container for these two, so the sample type is added here; the other
  // entries already carry their codec.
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

// Empty where the recording fits, one of exactly the limit included; a limit of 0 means none. The
// sample rate must not be 0, as the message divides by it.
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

// These two run where an output is dropped without close(), or where open gives up on a file
// already opened; an error in closing is then not reported.
void AudioOutput::CloseFile::operator()(std::FILE* file) const { std::fclose(file); }
void AudioOutput::CloseSound::operator()(sf_private_tag* file) const { sf_close(file); }

// Gives null and sets `problem` on failure. `format` and `sample_rate` must be those output_format
// accepted. A file already there under that name is overwritten.
std::unique_ptr<AudioOutput> AudioOutput::open(const std::string& path,
                                               const OutputFormat& format,
                                               int sample_rate, std::string& problem) {
  std::unique_ptr<AudioOutput> out(new AudioOutput(path, format));
  if (format.raw) {
    out->raw_.reset(std::fopen(path.c_str(), "wb"));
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
    // There is no handle to ask after a failed open, so the library's own last error is read.
    problem = path + ": " + sf_strerror(nullptr);
    return nullptr;
  }
  // Owned from here on, so that the early return below closes it.
  out->sndfile_.reset(file);
  // No PEAK chunk in a float WAV: it holds the time it was written, and the
  // same recording would then be other bytes every time.
  sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  if (format.bitrate_kbps > 0) {
    // Dereferenced unchecked: output_format lets a bitrate through only where there is a range.
    const BitrateRange range = *bitrates_of(format.sndfile_format, sample_rate);
    int mode = SF_BITRATE_MODE_CONSTANT;
    // Opus at 64: (256 - 64) / 250 = 0.768, less the slack, which the encoder turns back into a
    // hair over 64 and truncates to 64. At the highest bitrate the slack would take the level
    // below 0, hence the max.
    double level = std::max(0.0, (range.highest_kbps - format.bitrate_kbps) /
                                         (range.highest_kbps - range.lowest_kbps) -
                                     kLevelSlack);
    if ((format.sndfile_format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG)
      sf_command(file, SFC_SET_BITRATE_MODE, &mode, sizeof mode);
    if (sf_command(file, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level) != SF_TRUE) {
      problem = path + ": the bitrate could not be set (" + sf_strerror(file) + ")";
      return nullptr;
    }
  }
  return out;
}

// False once any write has failed, without trying again. Must not be called after close(), when
// neither handle is left.
bool AudioOutput::write(std::span<const float> samples) {
  if (!problem_.empty()) return false;
  if (sndfile_ != nullptr) {
    const auto count = static_cast<sf_count_t>(samples.size());
    if (sf_writef_float(sndfile_.get(), samples.data(), count) != count) {
      problem_ = path_ + ": " + sf_strerror(sndfile_.get());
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
        // Copies the float's bits as they are; the shifts below then put them in order.
        std::memcpy(&word, &samples[i], 4);
        width = 4;
      } else {
        // Clamped before scaling, as a sample beyond 1 would not fit 16 bits. 1 gives 32767, -1
        // gives -32767, and 0.5 gives 16383.5, rounded to 16384.
        const auto v = static_cast<std::int16_t>(
            std::lround(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f));
        word = static_cast<std::uint16_t>(v);
      }
      // Lowest byte first: 16384, 0x4000, goes out as 00 40.
      for (int b = 0; b < width; ++b)
        bytes.push_back(static_cast<unsigned char>((word >> (8 * b)) & 0xFF));
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), raw_.get()) != bytes.size()) {
      problem_ = path_ + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

// Each handle is released before it is closed, so that its deleter does not close it again; a
// second call just returns the same result. Buffered bytes may reach the disk only here, so a
// recording is complete only if this returns an empty string.
std::string AudioOutput::close() {
  if (raw_ != nullptr) {
    const bool closed = std::fclose(raw_.release()) == 0;
    if (!closed && problem_.empty()) problem_ = path_ + ": " + std::strerror(errno);
  }
  if (sndfile_ != nullptr) {
    const bool closed = sf_close(sndfile_.release()) == 0;
    // The handle is gone after sf_close, so there is no sf_strerror text to ask it for.
    if (!closed && problem_.empty()) problem_ = path_ + ": could not be closed";
  }
  return problem_;
}

}  // namespace cw::listen
