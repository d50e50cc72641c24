#include "listen/audio_input.hpp"

#ifdef _WIN32
// libsndfile's sf_wchar_open, for file names beyond the code page.
#define ENABLE_SNDFILE_WINDOWS_PROTOTYPES 1
#endif
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <thread>
#include <utility>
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

// How much of a file's head is looked at for its format and its chunks, by
// name: a WAV's fmt and data chunks come within it, after any others.
constexpr std::size_t kFileHeadBytes = 1 << 16;
// The same through a pipe, where waiting for more would hold up live input:
// a WAV's header as recorders write it, and FLAC's and CAF's marks.
constexpr std::size_t kPipeHeadBytes = 4096;

// The most of a WAV's head read to find its data chunk, where chunks that
// recorders put before it (JUNK to leave room, LIST, bext, iXML) go on past
// the head first looked at; it is held in memory whole.
constexpr std::size_t kMaxWavHeadBytes = 4 << 20;

// A WAV data size that a recorder writes before it knows the length, and
// leaves there when it is stopped hard: the samples go on to the end.
constexpr std::uint32_t kStreamingSize = 0xFFFFFFFF;

// What the head of a WAV says of its samples.
struct DataChunk {
  std::uint64_t start = 0;       // where its samples begin; 0: no WAV, no data chunk
  std::uint32_t declared = 0;    // their size, as the header gives it
  std::uint16_t format_tag = 0;  // the fmt chunk's: 1 PCM, 0x31 GSM 6.10, ...
  // Of a WAV whose data chunk was not found: the bytes of the head it takes
  // to see the next chunk's header; 0 where it was found, or for no WAV.
  std::size_t head_wanted = 0;
  bool unsized() const {
    return start != 0 && (declared == 0 || declared == kStreamingSize);
  }
};

// The data chunk of a WAV, found by walking the RIFF chunks of its head.
DataChunk data_chunk(std::string_view bytes) {
  auto le = [bytes](std::size_t at, std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t i = size; i-- > 0;)
      value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
  };
  DataChunk chunk;
  if (bytes.size() < 12 || !bytes.starts_with("RIFF") || bytes.substr(8, 4) != "WAVE")
    return chunk;
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const std::uint32_t size = le(at + 4, 4);
    if (bytes.substr(at, 4) == "fmt " && at + 10 <= bytes.size())
      chunk.format_tag = static_cast<std::uint16_t>(le(at + 8, 2));
    if (bytes.substr(at, 4) == "data") {
      chunk.start = at + 8;
      chunk.declared = size;
      return chunk;
    }
    at += 8 + std::size_t{size} + (size & 1);
  }
  chunk.head_wanted = at + 8;
  return chunk;
}

struct Head {
  std::string bytes;
  bool failed = false;  // a read error
  bool ended = false;   // the source ended inside it
};

// Reads from `source` until `head` holds `bytes`, or the source ends.
void read_head_to(ByteSource& source, std::size_t bytes, Head& head) {
  std::size_t have = head.bytes.size();
  head.bytes.resize(bytes);
  for (ReadResult r; have < bytes; have += r.count) {
    r = source.read(std::span(head.bytes).subspan(have));
    head.failed = head.failed || r.failed;
    head.ended = r.failed || r.count == 0;
    if (head.ended) break;
  }
  head.bytes.resize(have);
}

// The head of `source`: `bytes` of it, fewer where it ends first, and more
// of a WAV whose data chunk comes after them, until that chunk's header is
// in it. It grows at least twice over each time, so that many small chunks
// are not walked again for every one.
Head read_head(ByteSource& source, std::size_t bytes) {
  Head head;
  read_head_to(source, bytes, head);
  for (;;) {
    const std::size_t wanted = data_chunk(head.bytes).head_wanted;
    if (head.ended || wanted <= head.bytes.size() || wanted > kMaxWavHeadBytes) break;
    read_head_to(source, std::clamp(2 * head.bytes.size(), wanted, kMaxWavHeadBytes),
                 head);
  }
  return head;
}

// What libsndfile cannot read through a pipe (it seeks in them, or reads
// nothing and says nothing), known from the head; empty for the rest.
std::string unstreamable_format(std::string_view head) {
  constexpr std::uint16_t kGsmTag = 0x31;
  if (head.starts_with("fLaC")) return "FLAC";
  if (head.starts_with("caff")) return "CAF";
  if (data_chunk(head).format_tag == kGsmTag) return "GSM in WAV";
  return {};
}

// The note for a WAV whose header gives no size for its samples.
std::string unsized_note(const std::string& name, const DataChunk& chunk) {
  return name + ": its header gives the samples' size as " +
         (chunk.declared == 0 ? std::string("0") : std::string("0xFFFFFFFF")) +
         ", as a recorder leaves it before it knows the length: they are read to the "
         "end";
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

// The samples after a header that says there are none, read as raw
// samples of the header's format; null where there are none.
SNDFILE* open_after_empty_header(File file, const SF_INFO& header,
                                 std::unique_ptr<OffsetFile>& source, SF_INFO& info) {
  std::uint64_t size = 0;
  if (!file.is_open() || !file.size(size) || !file.seek(0)) return nullptr;
  const std::uint64_t offset = data_chunk(read_head(file, kFileHeadBytes).bytes).start;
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

// A stream handed to libsndfile through a pipe inside the process, so that
// its head can be looked at first: a thread of its own writes the head, then
// the rest of the stream as it comes. It ends when the stream ends or when
// the reader has closed its end.
struct PipeFeed {
  int descriptor = -1;  // for libsndfile; -1 where no pipe could be made
  std::shared_ptr<std::atomic<bool>> failed;  // a read error in the stream
};

PipeFeed feed_pipe(std::string head, File named) {
  InProcessPipe pipe = open_pipe();
  if (pipe.read_descriptor == -1) return {};
  auto failed = std::make_shared<std::atomic<bool>>(false);
  std::thread([head = std::move(head), named = std::move(named),
               out = std::move(pipe.write_end), failed]() mutable {
    ByteSource& source =
        named.is_open() ? static_cast<ByteSource&>(named) : standard_input();
    std::vector<char> block(1 << 16);
    bool open = out.write(head);
    while (open) {
      const ReadResult r = source.read(block);
      if (r.failed) *failed = true;
      if (r.failed || r.count == 0) break;
      open = out.write(std::span(block).first(r.count));
    }
  }).detach();
  return {pipe.read_descriptor, std::move(failed)};
}

class SoundFile final : public AudioInput {
 public:
  // `frames`: how many the header says, or 0 where that is not to be
  // trusted (a pipe, whose writer could not go back to fill it in; an
  // MP3 without a count of its frames).
  // `source`: what libsndfile reads through, where it is not the file.
  // `feed`: the pipe libsndfile reads, where it reads one.
  SoundFile(SNDFILE* file, const SF_INFO& info, int channel, sf_count_t frames,
            std::string path, std::unique_ptr<OffsetFile> source, PipeFeed feed)
      : source_(std::move(source)),
        feed_(std::move(feed)),
        file_(file),
        info_(info),
        channel_(channel),
        frames_(frames),
        path_(std::move(path)) {}
  ~SoundFile() override {
    sf_close(file_);
    if (feed_.descriptor != -1) close_descriptor(feed_.descriptor);
  }

  std::size_t read(std::span<float> into) override {
    const auto channels = static_cast<std::size_t>(info_.channels);
    interleaved_.resize(into.size() * channels);
    const sf_count_t count =
        sf_readf_float(file_, interleaved_.data(), static_cast<sf_count_t>(into.size()));
    for (sf_count_t i = 0; i < count; ++i)
      into[i] = interleaved_[i * channels + static_cast<std::size_t>(channel_)];
    read_ += count;
    if (count <= 0 && feed_.failed && *feed_.failed && problem_.empty())
      problem_ = path_ + ": read error";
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
  PipeFeed feed_;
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

// Why a file that libsndfile could not open by name cannot be read: the
// system's reason where the file cannot be opened at all, else libsndfile's.
std::string why_unopened(const std::string& path, const std::string& name) {
  const std::string library = sf_strerror(nullptr);
  if (path != "-") {
    const File file = open_for_reading(path.c_str());
    const std::string system = file.is_open() ? std::string() : last_system_error();
    if (!file.is_open()) return name + ": " + system;
  }
  return name + ": not an audio file that can be read (" + library + ")";
}

}  // namespace

OpenedInput open_audio_file(const std::string& path, int channel) {
  const std::string name = path == "-" ? "standard input" : path;
  const PathStatus::Kind kind =
      path == "-" ? PathStatus::Kind::kOther : path_status(path.c_str()).kind;
  if (kind == PathStatus::Kind::kDirectory)
    return {.problem = path + ": a directory, not an audio file"};
  // A pipe (standard input that is no file, or one named) is handed to
  // libsndfile through one of ours, once its head has said what it holds.
  const bool piped =
      path == "-" ? !standard_input_is_file() : kind == PathStatus::Kind::kOther;
  SF_INFO info{};
  SNDFILE* file = nullptr;
  PipeFeed feed;
  DataChunk chunk;
  if (piped) {
    File named = path == "-" ? File() : open_for_reading(path.c_str());
    if (path != "-" && !named.is_open()) {
      const std::string system = last_system_error();
      return {.problem = path + ": " + system};
    }
    const Head read = path == "-" ? read_head(standard_input(), kPipeHeadBytes)
                                  : read_head(named, kPipeHeadBytes);
    if (read.failed) return {.problem = name + ": read error"};
    std::string head = read.bytes;
    if (const std::string format = unstreamable_format(head); !format.empty())
      return {.problem =
                  name + ": " + format + " cannot be read from a pipe: give its name"};
    chunk = data_chunk(head);
    // A stream that ended inside its head was seen whole: by name it would
    // read no better.
    const bool seen_whole = read.ended;
    feed = feed_pipe(std::move(head), std::move(named));
    if (feed.descriptor == -1) {
      const std::string system = last_system_error();
      return {.problem = name + ": " + system};
    }
    file = sf_open_fd(feed.descriptor, SFM_READ, &info, SF_FALSE);
    if (file == nullptr) {
      // A format it knows but could not read (Ogg on Windows seeks) is
      // one to give by name; one it does not know, or one cut short inside
      // the head, is no audio file.
      const bool known = sf_error(nullptr) != SF_ERR_UNRECOGNISED_FORMAT && !seen_whole;
      const std::string library = sf_strerror(nullptr);
      close_descriptor(feed.descriptor);
      if (known) {
        return {.problem = name + ": cannot be read from a pipe (" + library +
                           "): give its name"};
      }
      return {.problem = name + ": not an audio file that can be read (" + library + ")"};
    }
  } else {
    // Its head first, from the start, and put back there for libsndfile:
    // standard input's file may share its position with the one opened here.
    File head_of = path == "-" ? reopen_standard_input() : open_for_reading(path.c_str());
    if (head_of.is_open() && head_of.seek(0))
      chunk = data_chunk(read_head(head_of, kFileHeadBytes).bytes);
    if (head_of.is_open()) head_of.seek(0);
    file = open_sound(path, info);
    if (file == nullptr) return {.problem = why_unopened(path, name)};
  }
  std::string log(4096, '\0');
  sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
  log.resize(std::strlen(log.c_str()));
  // Through a pipe the header is written before the length is known; its
  // writer cannot go back to fill it in, so the length is not to be trusted.
  sf_count_t frames = info.seekable != 0 ? info.frames : 0;
  std::unique_ptr<OffsetFile> source;
  std::string note;
  if (chunk.unsized()) note = unsized_note(name, chunk);
  if (chunk.unsized() && chunk.declared == 0 && channel <= info.channels) {
    SF_INFO after{};
    SNDFILE* sound = nullptr;
    if (piped) {
      // libsndfile has read the header and no further: the samples follow.
      after.samplerate = info.samplerate;
      after.channels = info.channels;
      after.format = SF_FORMAT_RAW | SF_ENDIAN_LITTLE | (info.format & SF_FORMAT_SUBMASK);
      sound = sf_open_fd(feed.descriptor, SFM_READ, &after, SF_FALSE);
    } else if (info.frames <= 0) {
      File again = path == "-" ? reopen_standard_input() : open_for_reading(path.c_str());
      sound = open_after_empty_header(std::move(again), info, source, after);
      if (sound != nullptr) info.frames = frames = after.frames;
    }
    if (sound != nullptr) {
      sf_close(file);
      file = sound;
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
    if (feed.descriptor != -1) close_descriptor(feed.descriptor);
    return {.problem = problem};
  }
  // An MP3's length, without a header that counts its frames, is estimated
  // from its size, and a whole file can fall short of it: not a sign that
  // it was cut short.
  const bool estimated = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG;
  auto input =
      std::make_unique<SoundFile>(file, info, channel - 1, estimated ? 0 : frames, name,
                                  std::move(source), std::move(feed));
  // libsndfile reads what there is of a file cut short, and notes in its log
  // that the data is shorter than the header says; a streaming size says
  // nothing of the length, and the file is read to its end.
  if (info.seekable != 0 && !chunk.unsized() && logged(log, "data", "should be"))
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
