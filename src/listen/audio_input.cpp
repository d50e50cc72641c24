#include "listen/audio_input.hpp"

#ifdef _WIN32
// libsndfile's sf_wchar_open, for file names beyond the code page.
#define ENABLE_SNDFILE_WINDOWS_PROTOTYPES 1
#endif
#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"

namespace cw::listen {

namespace {

// Whether libsndfile's log of the header holds a line that begins with
// `start` and holds `part`.
bool logged(const std::string& log, std::string_view start, std::string_view part) {
  for (std::size_t at = 0; at < log.size();) {
    std::size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    const std::string_view line(log.data() + at, end - at);
    if (line.starts_with(start) && line.find(part) != std::string_view::npos) return true;
    at = end + 1;
  }
  return false;
}

// A WAV header whose data chunk says 0 bytes though the file goes on is
// left by a recorder that never came back to fill in the size. Gives where
// the data chunk's samples begin, found by walking the RIFF chunks of the
// file's head; 0 where the file is not such a WAV.
std::uint64_t empty_data_start(File& file) {
  std::vector<char> head(1 << 16);
  std::size_t have = 0;
  for (ReadResult r; have < head.size(); have += r.count) {
    r = file.read(std::span(head).subspan(have));
    if (r.failed || r.count == 0) break;
  }
  const std::string_view bytes(head.data(), have);
  auto le32 = [bytes](std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 4; i-- > 0;)
      value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
  };
  if (have < 12 || !bytes.starts_with("RIFF") || bytes.substr(8, 4) != "WAVE") return 0;
  for (std::size_t at = 12; at + 8 <= have;) {
    const std::uint32_t size = le32(at + 4);
    if (bytes.substr(at, 4) == "data") return size == 0 ? at + 8 : 0;
    at += 8 + std::size_t{size} + (size & 1);
  }
  return 0;
}

// A file as libsndfile sees it from `offset` on, through its virtual I/O.
struct OffsetFile {
  File file;
  std::uint64_t offset;
  std::uint64_t length;  // from the offset on
  std::uint64_t at = 0;  // from the offset

  static OffsetFile& of(void* user) { return *static_cast<OffsetFile*>(user); }
  static sf_count_t length_of(void* user) {
    return static_cast<sf_count_t>(of(user).length);
  }
  static sf_count_t seek(sf_count_t to, int whence, void* user) {
    OffsetFile& f = of(user);
    const sf_count_t base = whence == SEEK_CUR   ? static_cast<sf_count_t>(f.at)
                            : whence == SEEK_END ? static_cast<sf_count_t>(f.length)
                                                 : 0;
    const sf_count_t target = std::max<sf_count_t>(0, base + to);
    if (!f.file.seek(f.offset + static_cast<std::uint64_t>(target))) return -1;
    f.at = static_cast<std::uint64_t>(target);
    return target;
  }
  static sf_count_t read(void* into, sf_count_t count, void* user) {
    OffsetFile& f = of(user);
    const std::span bytes(static_cast<char*>(into), static_cast<std::size_t>(count));
    std::size_t have = 0;
    for (ReadResult r; have < bytes.size(); have += r.count) {
      r = f.file.read(bytes.subspan(have));
      if (r.failed || r.count == 0) break;
    }
    f.at += have;
    return static_cast<sf_count_t>(have);
  }
  static sf_count_t write(const void*, sf_count_t, void*) { return 0; }
  static sf_count_t tell(void* user) { return static_cast<sf_count_t>(of(user).at); }
};

// The samples after a header that says there are none (empty_data_start),
// read as raw samples of the header's format; null where there are none.
SNDFILE* open_after_empty_header(const std::string& path, const SF_INFO& header,
                                 std::unique_ptr<OffsetFile>& source, SF_INFO& info) {
  File file = open_for_reading(path.c_str());
  std::uint64_t size = 0;
  if (!file.is_open() || !file.size(size)) return nullptr;
  const std::uint64_t offset = empty_data_start(file);
  if (offset == 0 || offset >= size || !file.seek(offset)) return nullptr;
  source.reset(new OffsetFile{std::move(file), offset, size - offset});
  static SF_VIRTUAL_IO io = {OffsetFile::length_of, OffsetFile::seek, OffsetFile::read,
                             OffsetFile::write, OffsetFile::tell};
  info = {};
  info.samplerate = header.samplerate;
  info.channels = header.channels;
  info.format = SF_FORMAT_RAW | SF_ENDIAN_LITTLE | (header.format & SF_FORMAT_SUBMASK);
  SNDFILE* sound = sf_open_virtual(&io, SFM_READ, &info, source.get());
  if (sound != nullptr && info.frames > 0) return sound;
  if (sound != nullptr) sf_close(sound);
  return nullptr;
}

class SoundFile final : public AudioInput {
 public:
  // `frames`: how many the header says, or 0 where that is not to be
  // trusted (a pipe, whose writer could not go back to fill it in; an
  // MP3 without a count of its frames).
  // `source`: what libsndfile reads through, where it is not the file.
  SoundFile(SNDFILE* file, const SF_INFO& info, int channel, sf_count_t frames,
            std::string path, std::unique_ptr<OffsetFile> source = nullptr)
      : source_(std::move(source)),
        file_(file),
        info_(info),
        channel_(channel),
        frames_(frames),
        path_(std::move(path)) {}
  ~SoundFile() override { sf_close(file_); }

  std::size_t read(std::span<float> into) override {
    const auto channels = static_cast<std::size_t>(info_.channels);
    interleaved_.resize(into.size() * channels);
    const sf_count_t count =
        sf_readf_float(file_, interleaved_.data(), static_cast<sf_count_t>(into.size()));
    for (sf_count_t i = 0; i < count; ++i)
      into[i] = interleaved_[i * channels + static_cast<std::size_t>(channel_)];
    read_ += count;
    if (count <= 0 && read_ < frames_ && problem_.empty()) {
      problem_ = path_ + ": the file ends after " + std::to_string(read_) + " of its " +
                 std::to_string(frames_) + " samples (truncated?)";
    }
    return count > 0 ? static_cast<std::size_t>(count) : 0;
  }
  std::string problem() const override { return problem_; }
  int sample_rate() const override { return info_.samplerate; }
  void set_problem(std::string problem) { problem_ = std::move(problem); }

 private:
  std::unique_ptr<OffsetFile> source_;
  SNDFILE* file_;
  SF_INFO info_;
  int channel_;  // from 0
  sf_count_t frames_;
  std::string path_;
  std::vector<float> interleaved_;
  sf_count_t read_ = 0;
  std::string problem_;
};

class RawInput final : public AudioInput {
 public:
  RawInput(ByteSource& source, int rate) : source_(source), rate_(rate) {}

  std::size_t read(std::span<float> into) override {
    bytes_.resize(into.size() * 2);
    std::size_t have = pending_;
    while (have < 2) {
      const ReadResult r = source_.read(std::span(bytes_).subspan(have));
      if (r.failed) problem_ = "standard input: read error";
      if (r.failed || r.count == 0) break;
      have += r.count;
    }
    const std::size_t samples = have / 2;
    for (std::size_t i = 0; i < samples; ++i) {
      const auto low = static_cast<unsigned char>(bytes_[2 * i]);
      const auto high = static_cast<unsigned char>(bytes_[2 * i + 1]);
      into[i] = static_cast<std::int16_t>(low | (high << 8)) / 32768.0f;
    }
    // An odd byte waits for the next read.
    pending_ = have % 2;
    if (pending_ != 0) bytes_[0] = bytes_[have - 1];
    return samples;
  }
  std::string problem() const override { return problem_; }
  int sample_rate() const override { return rate_; }

 private:
  ByteSource& source_;
  int rate_;
  std::vector<char> bytes_;
  std::size_t pending_ = 0;
  std::string problem_;
};

SNDFILE* open_sound(const std::string& path, SF_INFO& info) {
  if (path == "-") {
    binary_standard_input();
    return sf_open("-", SFM_READ, &info);
  }
#ifdef _WIN32
  return sf_wchar_open(wide_path(path).c_str(), SFM_READ, &info);
#else
  return sf_open(path.c_str(), SFM_READ, &info);
#endif
}

}  // namespace

OpenedInput open_audio_file(const std::string& path, int channel) {
  const std::string name = path == "-" ? "standard input" : path;
  if (path != "-" && path_status(path.c_str()).kind == PathStatus::Kind::kDirectory)
    return {.problem = path + ": a directory, not an audio file"};
  SF_INFO info{};
  SNDFILE* file = open_sound(path, info);
  if (file == nullptr) {
    return {.problem = name + ": not an audio file that can be read (" +
                       sf_strerror(nullptr) + ")"};
  }
  std::string log(4096, '\0');
  sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
  log.resize(std::strlen(log.c_str()));
  // Through a pipe the header is written before the length is known; its
  // writer cannot go back to fill it in, so the length is not to be trusted.
  sf_count_t frames = info.seekable != 0 ? info.frames : 0;
  std::unique_ptr<OffsetFile> source;
  std::string note;
  if (info.seekable != 0 && info.frames <= 0 && channel <= info.channels) {
    SF_INFO after{};
    SNDFILE* sound = open_after_empty_header(path, info, source, after);
    if (sound != nullptr) {
      sf_close(file);
      file = sound;
      info.frames = frames = after.frames;
      note = name + ": its header says it holds 0 bytes of samples, but " +
             std::to_string(source->length) + " bytes follow it: they are read as its " +
             "samples";
    }
  }
  std::string problem;
  if (channel > info.channels) {
    problem = name + ": there is no channel " + std::to_string(channel) + ": it has " +
              std::to_string(info.channels);
  } else if (info.seekable != 0 && info.frames <= 0) {
    problem = name + ": the file holds no samples";
  }
  if (!problem.empty()) {
    sf_close(file);
    return {.problem = problem};
  }
  // An MP3's length, without a header that counts its frames, is estimated
  // from its size, and a whole file can fall short of it: not a sign that
  // it was cut short.
  const bool estimated = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG;
  auto input = std::make_unique<SoundFile>(
      file, info, channel - 1, estimated ? 0 : frames, name, std::move(source));
  // libsndfile reads what there is of a file cut short, and notes in its log
  // that the data is shorter than the header says.
  if (info.seekable != 0 && logged(log, "data", "should be"))
    input->set_problem(name + ": the file is shorter than its header says (truncated)");
  const double seconds = frames > 0 && info.samplerate > 0
                             ? static_cast<double>(frames) / info.samplerate
                             : 0;
  return {.input = std::move(input),
          .seconds = seconds,
          .channels = info.channels,
          .note = std::move(note)};
}

OpenedInput open_raw_input(ByteSource& source, int sample_rate) {
  return {.input = std::make_unique<RawInput>(source, sample_rate)};
}

}  // namespace cw::listen
