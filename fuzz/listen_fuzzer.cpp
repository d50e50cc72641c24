// Drives the listener with arbitrary samples, sample rates and options; with
// keying synthesized from parameters the input gives (speed, tone, level,
// noise, the characters sent, a sample that is not a number and one far
// beyond full scale), so that it reaches the speed and frame stages; or with
// what an arbitrary file or raw stream reads as, through cw_listen's input.
//
// Properties: options the listener refuses hear nothing; every line is a
// log line ("[HH:MM:SS] " or "# [HH:MM:SS] " and printable text); and the
// samples are heard as the plain rule says: the output is the same as for
// the same samples with each one that is not a number or beyond the bound
// made 0, and those are counted.
//
// With CW_FUZZ_SHOW set, the lines heard go to standard error, to see which
// stage an input reaches.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "listen/audio_input.hpp"
#include "listen/listener.hpp"
#include "listen/morse_code.hpp"
#include "memory_streams.hpp"

namespace {

using cw::listen::ListenOptions;

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
  }
}

// The input, read from the front; zeros once it is used up.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | byte() << 8); }
  template <typename T>
  T raw() {
    unsigned char bytes[sizeof(T)];
    for (unsigned char& b : bytes) b = byte();
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
  }
  bool empty() const { return at_ >= size_; }
  std::string rest() {
    std::string bytes(reinterpret_cast<const char*>(data_) + std::min(at_, size_),
                      size_ - std::min(at_, size_));
    at_ = size_;
    return bytes;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// At most this many samples of keying: 30 s at 8 kHz, enough for a frame
// at 40 WPM; and of samples from the input, fewer, so that most runs are
// short.
constexpr std::size_t kMaxSamples = 240000;
constexpr std::size_t kMaxInputSamples = 16000;

// Morse keying of `text` ("_" a word gap) at `wpm` on `tone_hz`, with a
// noise of `noise` from a fixed generator.
std::vector<float> keying(const std::string& text, double wpm, double tone_hz, int rate,
                          float level, float noise) {
  const auto unit = static_cast<std::size_t>(1.2 / wpm * rate);
  std::vector<bool> key;
  auto add = [&](bool down, int units) { key.insert(key.end(), units, down); };
  add(false, 10);
  for (char c : text) {
    if (c == '_') {
      add(false, cw::listen::kWordGapUnits - cw::listen::kCharacterGapUnits);
      continue;
    }
    for (char element : cw::listen::morse_pattern(c)) {
      add(true, element == '-' ? cw::listen::kDashUnits : 1);
      add(false, cw::listen::kElementGapUnits);
    }
    add(false, cw::listen::kCharacterGapUnits - cw::listen::kElementGapUnits);
  }
  add(false, 20);
  std::vector<float> samples(std::min(kMaxSamples, key.size() * unit));
  std::uint32_t state = 1;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    const float white = static_cast<float>(state >> 8) / (1 << 24) - 0.5f;
    const double phase = 2 * std::numbers::pi * tone_hz * static_cast<double>(i) / rate;
    samples[i] = (key[i / unit] ? level * static_cast<float>(std::sin(phase)) : 0.0f) +
                 noise * white;
  }
  return samples;
}

// Reads `bytes` as cw_listen reads its input: as an audio file of any
// format through libsndfile, or as raw 16-bit samples arriving `chunk`
// bytes at a time (which must read as the plain little-endian decoding of
// the bytes). False where the input is refused; its problem then names it.
bool read_input(const std::string& bytes, bool raw, int channel, std::size_t chunk,
                int& rate, std::vector<float>& samples) {
  static const std::string path =
      (std::filesystem::temp_directory_path() / "cw_listen_fuzz_input").string();
  cw::MemorySource source(bytes, chunk);
  cw::listen::OpenedInput opened;
  if (raw) {
    opened = cw::listen::open_raw_input(source, cw::listen::kMinSampleRate);
  } else {
    std::ofstream(path, std::ios::binary) << bytes;
    opened = cw::listen::open_audio_file(path, channel);
  }
  if (!opened.input) {
    check(opened.problem.starts_with(path + ": "), "a problem names the file");
    return false;
  }
  rate = opened.input->sample_rate();
  std::vector<float> block(4096);
  while (samples.size() < kMaxInputSamples) {
    const std::size_t count = opened.input->read(block);
    if (count == 0) break;
    samples.insert(samples.end(), block.begin(), block.begin() + count);
  }
  if (raw && samples.size() < kMaxInputSamples) {
    check(samples.size() == bytes.size() / 2, "every whole sample read");
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const auto low = static_cast<unsigned char>(bytes[2 * i]);
      const auto high = static_cast<unsigned char>(bytes[2 * i + 1]);
      check(samples[i] == static_cast<std::int16_t>(low | high << 8) / 32768.0f,
            "a raw sample is its two bytes, little-endian");
    }
  }
  return true;
}

bool is_clock(const std::string& line, std::size_t at) {
  if (line.size() < at + 11) return false;
  const char* pattern = "[dd:dd:dd] ";
  for (std::size_t i = 0; i < 11; ++i) {
    const char c = line[at + i];
    if (pattern[i] == 'd' ? (c < '0' || c > '9') : c != pattern[i]) return false;
  }
  return true;
}

struct Heard {
  std::vector<std::string> lines;
  cw::listen::Listener::Unusable unusable;
  std::string problem;
};

Heard listen(int rate, const ListenOptions& options, const std::vector<float>& samples,
             std::size_t chunk) {
  Heard heard;
  cw::listen::Listener listener(
      rate, options, [&](const std::string& line) { heard.lines.push_back(line); });
  for (std::size_t at = 0; at < samples.size(); at += chunk) {
    const std::size_t count = std::min(chunk, samples.size() - at);
    listener.push({samples.data() + at, count});
  }
  listener.finish();
  heard.unusable = listener.unusable();
  heard.problem = listener.problem();
  return heard;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  const std::uint8_t mode = in.byte();
  const bool synthesized = (mode & 1) != 0;
  const bool any_options = (mode & 2) != 0;  // options as raw doubles, good or not
  int rate = 8000;
  if ((mode & 4) != 0) rate = any_options ? in.raw<int>() : 8000 + in.u16() * 3 % 184001;
  ListenOptions options;
  if (any_options) {
    options.tone_hz = in.raw<double>();
    options.wpm = in.raw<double>();
    options.sure_bound = in.raw<double>();
    options.start_seconds = in.raw<double>();
  } else {
    const std::uint8_t tone = in.byte(), wpm = in.byte();
    options.tone_hz = tone == 0 ? 0 : 200 + tone * 14.0;
    options.wpm = wpm == 0 ? 0 : 5 + wpm % 56;
    // From the least bound to one half.
    options.sure_bound = 1e-6 + in.byte() / 510.0;
    options.start_seconds = in.byte() * 338.0;
  }
  const std::size_t chunk = 1 + in.u16() % 20000;

  std::vector<float> samples;
  if (synthesized) {
    const double wpm = 10 + in.byte() % 40;
    const double tone = 300 + in.byte() * 10.0;
    const float level = in.byte() / 255.0f, noise = in.byte() / 64.0f;
    const std::uint16_t bad_at = in.u16(), huge_at = in.u16();
    std::string text = "DE_02";
    while (!in.empty() && text.size() < 60) {
      const std::uint8_t b = in.byte();
      text +=
          b >= 0xF0
              ? '_'
              : cw::listen::kMorseCode[b % std::size(cw::listen::kMorseCode)].character;
    }
    samples = keying(text, wpm, tone, 8000, level, noise);
    rate = (mode & 4) != 0 ? rate : 8000;
    const std::size_t scale = samples.size() / 65536 + 1;
    if (bad_at * scale < samples.size())
      samples[bad_at * scale] = std::numeric_limits<float>::quiet_NaN();
    if (huge_at * scale < samples.size()) samples[huge_at * scale] = 3e38f;
  } else if ((mode & 8) != 0) {
    // The rest as a file for libsndfile, or as raw samples arriving in
    // pieces, read as cw_listen reads them.
    const bool raw = (mode & 16) != 0;
    const std::uint8_t channel = in.byte();
    const std::string rest = in.rest();
    if (!read_input(rest, raw, 1 + channel % 4, chunk, rate, samples)) return 0;
  } else {
    // The rest as float samples, each repeated to make the input last.
    const std::size_t repeat = 1 + in.byte();
    while (!in.empty() && samples.size() < kMaxInputSamples) {
      const float s = in.raw<float>();
      samples.insert(samples.end(), std::min(repeat, kMaxInputSamples - samples.size()),
                     s);
    }
  }

  const Heard heard = listen(rate, options, samples, chunk);
  if (!heard.problem.empty()) {
    check(heard.lines.empty(), "a listener with refused options heard nothing");
    return 0;
  }
  std::uint64_t unusable = 0;
  std::vector<float> plain(samples);
  for (float& s : plain) {
    if (!std::isfinite(s) || std::abs(s) > cw::listen::kSampleLimit) {
      ++unusable;
      s = 0;
    }
  }
  if (std::getenv("CW_FUZZ_SHOW") != nullptr) {
    for (const std::string& line : heard.lines)
      std::fprintf(stderr, "%s\n", line.c_str());
  }
  check(heard.unusable.count == unusable, "every sample heard as silence counted");
  for (const std::string& line : heard.lines) {
    check(is_clock(line, 0) || (line.starts_with("# ") && is_clock(line, 2)),
          "a line begins with its time");
    for (char c : line) check(c >= ' ' && c <= '~', "a line is printable text");
  }
  // Where every sample was usable, the plain copy is the same input.
  if (unusable > 0) {
    const Heard reference = listen(rate, options, plain, chunk);
    check(reference.lines == heard.lines,
          "samples heard as a plain copy with silence and the bound in their place");
  }
  return 0;
}
