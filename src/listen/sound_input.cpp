#include "listen/sound_input.hpp"

#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <thread>

#include "listen/listener.hpp"
#include "platform/platform.hpp"
#include "platform/sound_library.hpp"

namespace cw::listen {

namespace {

// The ring holds this much sound [s]: the listener's thread falls behind by
// more only when the machine is overloaded.
constexpr double kRingSeconds = 4;
// Rates tried, in order, where the device's own is none the listener takes
// [Hz]: the common ones, highest first.
constexpr double kFallbackRates[] = {48000, 44100, 32000, 22050, 16000, 11025, 8000};
// How often read() looks for new samples while it waits [s]: blocks come
// every few tens of milliseconds.
constexpr double kPollSeconds = 0.01;
// The least latency asked of the host [s]: a listener is never in a hurry,
// and a longer buffer rides out a busy machine without losing sound.
constexpr double kLeastLatencySeconds = 0.2;

double system_seconds() {
  return std::chrono::duration<double>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string pa_problem(const char* what, PaError error) {
  return std::string(what) + ": " + Pa_GetErrorText(error);
}

// PortAudio for as long as it lives: initialised with its probing out of
// sight, terminated as quietly.
class PortAudio {
 public:
  PortAudio() {
    quiet_sound_library_messages();
    const QuietStandardError quiet;
    error_ = Pa_Initialize();
  }
  ~PortAudio() {
    if (error_ != paNoError) return;
    const QuietStandardError quiet;
    Pa_Terminate();
  }
  PortAudio(const PortAudio&) = delete;
  PortAudio& operator=(const PortAudio&) = delete;
  PaError error() const { return error_; }

 private:
  PaError error_;
};

SoundDevices inputs_of(const PortAudio& library) {
  SoundDevices out;
  if (library.error() != paNoError) {
    out.problem = pa_problem("the sound system cannot be used", library.error());
    return out;
  }
  const PaDeviceIndex count = Pa_GetDeviceCount();
  if (count < 0) {
    out.problem = pa_problem("the sound inputs cannot be listed", count);
    return out;
  }
  const PaDeviceIndex default_input = Pa_GetDefaultInputDevice();
  for (PaDeviceIndex i = 0; i < count; ++i) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    if (info == nullptr || info->maxInputChannels <= 0) continue;
    const PaHostApiInfo* host = Pa_GetHostApiInfo(info->hostApi);
    out.inputs.push_back(
        {.number = i,
         .name = info->name != nullptr ? info->name : "",
         .host = host != nullptr && host->name != nullptr ? host->name : "",
         .channels = info->maxInputChannels,
         .rate = info->defaultSampleRate,
         .is_default = i == default_input});
  }
  return out;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Where the callback leaves the samples for the listener's thread: one
// writer, one reader, each moving its own index; the sizes are a power of
// two so that the indices may run on and wrap.
class SoundRing {
 public:
  explicit SoundRing(std::size_t at_least)
      : samples_(std::bit_ceil(at_least)), mask_(samples_.size() - 1) {}

  // On the callback's thread: false, and nothing written, when there is no
  // room for all of them.
  template <typename Sample>
  bool write(std::size_t count, Sample sample) {
    const std::uint64_t at = written_.load(std::memory_order_relaxed);
    if (at + count - read_.load(std::memory_order_acquire) > samples_.size())
      return false;
    for (std::size_t i = 0; i < count; ++i) samples_[(at + i) & mask_] = sample(i);
    written_.store(at + count, std::memory_order_release);
    return true;
  }
  // On the listener's thread.
  std::size_t read(std::span<float> into) {
    const std::uint64_t at = read_.load(std::memory_order_relaxed);
    const std::uint64_t held = written_.load(std::memory_order_acquire) - at;
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>(held, into.size()));
    for (std::size_t i = 0; i < count; ++i) into[i] = samples_[(at + i) & mask_];
    read_.store(at + count, std::memory_order_release);
    return count;
  }

 private:
  std::vector<float> samples_;
  std::size_t mask_;
  std::atomic<std::uint64_t> written_{0};
  std::atomic<std::uint64_t> read_{0};
};

using StreamHandle = std::unique_ptr<PaStream, decltype(&Pa_CloseStream)>;

class PortAudioSource final : public SoundSource {
 public:
  PortAudioSource(std::unique_ptr<PortAudio> library, int rate, int channels, int channel)
      : library_(std::move(library)),
        rate_(rate),
        channels_(channels),
        channel_(channel - 1),
        ring_(static_cast<std::size_t>(rate * kRingSeconds)) {}

  ~PortAudioSource() override {
    if (!stream_) return;
    const QuietStandardError quiet;
    Pa_AbortStream(stream_.get());
    stream_.reset();
  }

  // Opens and starts the stream; empty, or what went wrong.
  std::string start(PaStreamParameters parameters) {
    const QuietStandardError quiet;
    PaStream* stream = nullptr;
    PaError error =
        Pa_OpenStream(&stream, &parameters, nullptr, rate_, paFramesPerBufferUnspecified,
                      paClipOff, on_block, this);
    if (error != paNoError) return pa_problem("cannot be opened", error);
    stream_.reset(stream);
    Pa_SetStreamFinishedCallback(stream, on_finished);
    error = Pa_StartStream(stream);
    if (error != paNoError) return pa_problem("cannot be started", error);
    return {};
  }

  int sample_rate() const override { return rate_; }

  std::size_t read(std::span<float> into, double wait_seconds) override {
    const double until = system_seconds() + wait_seconds;
    for (;;) {
      const std::size_t count = ring_.read(into);
      if (count > 0 || system_seconds() >= until || !problem().empty()) return count;
      std::this_thread::sleep_for(std::chrono::duration<double>(kPollSeconds));
    }
  }

  Stamp stamp() const override {
    for (;;) {
      // Every access in one order (sequentially consistent): a version seen
      // the same, and even, either side of the two loads means no write began
      // or ended between them.
      const std::uint32_t before = stamp_version_.load();
      const Stamp stamp{.samples = stamp_samples_.load(), .taken = stamp_taken_.load()};
      if (before % 2 == 0 && stamp_version_.load() == before) return stamp;
    }
  }

  std::uint64_t overruns() const override { return overruns_.load(); }

  std::string problem() const override {
    if (finished_.load() || Pa_IsStreamActive(stream_.get()) != 1)
      return "the sound input has stopped: its device was removed, or its sound server "
             "has gone";
    return {};
  }

 private:
  static int on_block(const void* input, void*, unsigned long frames,
                      const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags flags,
                      void* self) {
    static_cast<PortAudioSource*>(self)->take(static_cast<const float*>(input), frames,
                                              *time, flags);
    return paContinue;
  }
  static void on_finished(void* self) {
    static_cast<PortAudioSource*>(self)->finished_.store(true);
  }

  void take(const float* input, unsigned long frames,
            const PaStreamCallbackTimeInfo& time, PaStreamCallbackFlags flags) {
    if (flags & paInputOverflow) overruns_.fetch_add(1);
    if (input == nullptr || frames == 0) return;
    const bool kept = ring_.write(frames, [&](std::size_t i) {
      return input[i * static_cast<std::size_t>(channels_) +
                   static_cast<std::size_t>(channel_)];
    });
    if (!kept) {
      overruns_.fetch_add(1);
      return;
    }
    // How long ago the block's first sample was taken, where the host says;
    // else it is taken to have just ended.
    const double block = static_cast<double>(frames) / rate_;
    double age = time.currentTime - time.inputBufferAdcTime;
    if (!(age >= 0 && age < 1)) age = block;
    delivered_ += frames;
    // Odd while the stamp is written (stamp() reads it so).
    const std::uint32_t version = stamp_version_.load();
    stamp_version_.store(version + 1);
    stamp_samples_.store(delivered_);
    stamp_taken_.store(system_seconds() - age + block);
    stamp_version_.store(version + 2);
  }

  std::unique_ptr<PortAudio> library_;
  int rate_;
  int channels_;
  int channel_;
  SoundRing ring_;
  StreamHandle stream_{nullptr, Pa_CloseStream};
  std::uint64_t delivered_ = 0;  // the callback's own
  // The stamp, written by the callback and read as one: its version is odd
  // while it is written.
  std::atomic<std::uint32_t> stamp_version_{0};
  std::atomic<std::uint64_t> stamp_samples_{0};
  std::atomic<double> stamp_taken_{0};
  std::atomic<std::uint64_t> overruns_{0};
  std::atomic<bool> finished_{false};
};

}  // namespace

SoundDevices list_sound_inputs() {
  const PortAudio library;
  return inputs_of(library);
}

int pick_sound_input(const std::vector<SoundDevice>& inputs, const std::string& name,
                     std::string& problem) {
  if (inputs.empty()) {
    problem = "the system has no sound input";
    return -1;
  }
  auto index_where = [&](auto matches) {
    const auto found = std::find_if(inputs.begin(), inputs.end(), matches);
    return found == inputs.end() ? -1 : static_cast<int>(found - inputs.begin());
  };
  if (name.empty()) {
    const int found = index_where([](const SoundDevice& d) { return d.is_default; });
    if (found < 0) problem = "the system has no default sound input (--list-devices)";
    return found;
  }
  int number = -1;
  const auto [end, error] =
      std::from_chars(name.data(), name.data() + name.size(), number);
  if (error == std::errc() && end == name.data() + name.size()) {
    const int found =
        index_where([&](const SoundDevice& d) { return d.number == number; });
    if (found < 0)
      problem = "no sound input is number " + name + " (--list-devices lists them)";
    return found;
  }
  // A name with its host API after it, as --list-devices writes them, tells
  // apart one device that several host APIs reach.
  auto label = [](const SoundDevice& d) { return d.name + " (" + d.host + ")"; };
  const int exact = index_where(
      [&](const SoundDevice& d) { return d.name == name || label(d) == name; });
  if (exact >= 0) return exact;
  std::vector<int> holding;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (lower(label(inputs[i])).find(lower(name)) != std::string::npos)
      holding.push_back(static_cast<int>(i));
  }
  if (holding.size() == 1) return holding[0];
  if (holding.empty()) {
    problem = "no sound input is named '" + name + "' (--list-devices lists them)";
  } else {
    problem = "'" + name + "' names " + std::to_string(holding.size()) +
              " sound inputs: give its number, or its name with its host API as "
              "--list-devices writes them";
  }
  return -1;
}

OpenedSound open_sound_input(const std::string& name, int channel) {
  OpenedSound out;
  auto library = std::make_unique<PortAudio>();
  const SoundDevices devices = inputs_of(*library);
  if (!devices.problem.empty()) {
    out.problem = devices.problem;
    return out;
  }
  const int picked = pick_sound_input(devices.inputs, name, out.problem);
  if (picked < 0) return out;
  out.device = devices.inputs[static_cast<std::size_t>(picked)];
  const std::string called =
      "sound input " + std::to_string(out.device.number) + " (" + out.device.name + ")";
  if (channel > out.device.channels) {
    out.problem = called + " has " + std::to_string(out.device.channels) +
                  " channel(s): there is no channel " + std::to_string(channel);
    return out;
  }
  const PaDeviceInfo* info = Pa_GetDeviceInfo(out.device.number);
  PaStreamParameters parameters{
      .device = out.device.number,
      .channelCount = channel,
      .sampleFormat = paFloat32,
      .suggestedLatency = std::max(info->defaultHighInputLatency, kLeastLatencySeconds),
      .hostApiSpecificStreamInfo = nullptr};
  const QuietStandardError quiet_probe;
  auto takes = [&](double rate) {
    return rate >= kMinSampleRate && rate <= kMaxSampleRate &&
           Pa_IsFormatSupported(&parameters, nullptr, rate) == paFormatIsSupported;
  };
  // A device may take only all its channels (some Windows drivers).
  if (!takes(out.device.rate) && !takes(kFallbackRates[0]))
    parameters.channelCount = out.device.channels;
  double rate = 0;
  if (takes(std::round(out.device.rate))) {
    rate = std::round(out.device.rate);
  } else {
    for (const double r : kFallbackRates) {
      if (takes(r)) {
        rate = r;
        break;
      }
    }
  }
  if (rate == 0) {
    out.problem =
        called + " takes none of the sample rates the listener hears (8 to 192 kHz)";
    return out;
  }
  out.channels = parameters.channelCount;
  auto source = std::make_unique<PortAudioSource>(
      std::move(library), static_cast<int>(rate), parameters.channelCount, channel);
  const std::string problem = source->start(parameters);
  if (!problem.empty()) {
    out.problem = called + " " + problem;
    return out;
  }
  out.source = std::move(source);
  return out;
}

}  // namespace cw::listen
