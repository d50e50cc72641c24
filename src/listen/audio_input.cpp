#include "audio_input.hpp"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace cw::listen {

namespace {

constexpr int kMinRate = 8000;
constexpr int kMaxRate = 192000;

class SoundFile final : public AudioInput {
 public:
  SoundFile(SNDFILE* file, const SF_INFO& info, std::string path)
      : file_(file), info_(info), path_(std::move(path)) {}
  ~SoundFile() override { sf_close(file_); }

  std::size_t read(std::span<float> into) override {
    const auto channels = static_cast<std::size_t>(info_.channels);
    frames_.resize(into.size() * channels);
    const sf_count_t count =
        sf_readf_float(file_, frames_.data(), static_cast<sf_count_t>(into.size()));
    for (sf_count_t i = 0; i < count; ++i) into[i] = frames_[i * channels];
    read_ += count;
    if (count == 0 && read_ < info_.frames) {
      problem_ = path_ + ": the file ends after " + std::to_string(read_) + " of its " +
                 std::to_string(info_.frames) + " samples (truncated?)";
    }
    return static_cast<std::size_t>(count);
  }
  std::string problem() const override { return problem_; }
  int sample_rate() const override { return info_.samplerate; }
  void set_problem(std::string problem) { problem_ = std::move(problem); }

 private:
  SNDFILE* file_;
  SF_INFO info_;
  std::string path_;
  std::vector<float> frames_;
  sf_count_t read_ = 0;
  std::string problem_;
};

class RawInput final : public AudioInput {
 public:
  RawInput(int fd, int rate) : fd_(fd), rate_(rate) {}

  std::size_t read(std::span<float> into) override {
    bytes_.resize(into.size() * 2);
    std::size_t have = pending_;
    for (;;) {
      const ssize_t count = ::read(fd_, bytes_.data() + have, bytes_.size() - have);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) problem_ = "standard input: read error";
      if (count <= 0) break;
      have += static_cast<std::size_t>(count);
      if (have >= 2) break;
    }
    const std::size_t samples = have / 2;
    for (std::size_t i = 0; i < samples; ++i) {
      const auto value =
          static_cast<std::int16_t>(bytes_[2 * i] | (bytes_[2 * i + 1] << 8));
      into[i] = value / 32768.0f;
    }
    // An odd byte waits for the next read.
    pending_ = have % 2;
    if (pending_ != 0) bytes_[0] = bytes_[have - 1];
    return samples;
  }
  std::string problem() const override { return problem_; }
  int sample_rate() const override { return rate_; }

 private:
  int fd_;
  int rate_;
  std::vector<unsigned char> bytes_;
  std::size_t pending_ = 0;
  std::string problem_;
};

std::string rate_problem(const std::string& what, int rate) {
  if (rate >= kMinRate && rate <= kMaxRate) return {};
  return what + ": sample rate " + std::to_string(rate) +
         " Hz is outside 8000 to 192000 Hz";
}

}  // namespace

OpenedInput open_audio_file(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    return {nullptr,
            path + ": not an audio file that can be read (" + sf_strerror(nullptr) + ")"};
  }
  std::string problem = rate_problem(path, info.samplerate);
  if (problem.empty() && info.frames <= 0) problem = path + ": the file holds no samples";
  if (!problem.empty()) {
    sf_close(file);
    return {nullptr, problem};
  }
  const double seconds = static_cast<double>(info.frames) / info.samplerate;
  auto input = std::make_unique<SoundFile>(file, info, path);
  // libsndfile reads what there is of a file cut short, and notes in its log
  // that the data is shorter than the header says.
  char log[4096] = {};
  sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
  for (const char* line = log; (line = std::strstr(line, "data")) != nullptr; ++line) {
    const char* end = std::strchr(line, '\n');
    if (std::string_view(line, end != nullptr ? end - line : std::strlen(line))
            .find("should be") != std::string_view::npos) {
      input->set_problem(path + ": the file is shorter than its header says (truncated)");
    }
  }
  return {std::move(input), {}, seconds};
}

OpenedInput open_raw_input(int fd, int sample_rate) {
  std::string problem = rate_problem("--rate", sample_rate);
  if (!problem.empty()) return {nullptr, problem};
  return {std::make_unique<RawInput>(fd, sample_rate), {}};
}

}  // namespace cw::listen
