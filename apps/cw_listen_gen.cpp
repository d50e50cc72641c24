// cw_listen_gen: makes a test recording of a beacon and the truth beside it,
// or lays a receiver's impairments over a recording that another program
// made (--impair). Every option is in the table below (--help lists them).
// The truth goes to OUTPUT.truth, as write_truth describes it.

#include <sndfile.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "command_line/command_line.hpp"
#include "command_line/message_line.hpp"
#include "listen/audio_input.hpp"
#include "listen_gen/recording_generator.hpp"

namespace {

using cw::listen::Recording;
using cw::listen::RecordingSpec;

constexpr const char* kProgram = "cw_listen_gen";

int fail(const std::string& message, int status) {
  cw::cli::say(kProgram, message);
  return status;
}

// What bounds the length of a recording besides its options' ranges, for
// the usage of the options that lengthen it.
std::string length_bound() {
  return "; the whole recording at most " +
         std::to_string(static_cast<std::uint64_t>(cw::listen::kMostRecordingSamples)) +
         " samples (" +
         cw::cli::format_number(std::floor(cw::listen::kMostRecordingSamples / 8000)) +
         " s at 8000 Hz)";
}

bool ends_with(const std::string& text, const char* tail) {
  const std::size_t n = std::strlen(tail);
  return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// Reads "A,B" as two numbers, each in its range.
bool read_pair(std::string_view text, double& a, double a_min, double a_max, double& b,
               double b_min, double b_max) {
  const std::size_t comma = text.find(',');
  if (comma == text.npos) return false;
  double x = 0, y = 0;
  if (!cw::cli::read_number(text.substr(0, comma), x) ||
      !cw::cli::read_number(text.substr(comma + 1), y))
    return false;
  if (x < a_min || x > a_max || y < b_min || y > b_max) return false;
  a = x;
  b = y;
  return true;
}

// An extra tone as "OFFSET_HZ,LEVEL_DB".
cw::cli::ValueReader extra_tone_reader(const char* name,
                                       std::optional<cw::listen::ExtraTone>& target) {
  return [name, &target](std::string_view text) -> std::string {
    cw::listen::ExtraTone tone{};
    if (!read_pair(text, tone.offset_hz, -2000, 2000, tone.level_db, -60, 20))
      return std::string("option ") + name + ": '" + std::string(text) +
             "' is not OFFSET_HZ,LEVEL_DB (-2000 to 2000 Hz, -60 to 20 dB)";
    target = tone;
    return {};
  };
}

// One of several words, each setting `target` to its value.
template <typename Value>
cw::cli::ValueReader choice_reader(
    const char* name, std::vector<std::pair<std::string_view, Value>> choices,
    Value& target) {
  return [name, choices, &target](std::string_view text) -> std::string {
    std::string names;
    for (const auto& [word, value] : choices) {
      if (word == text) {
        target = value;
        return {};
      }
      names += (names.empty() ? "" : ", ") + std::string(word);
    }
    return std::string("option ") + name + ": '" + std::string(text) +
           "' is not one of " + names;
  };
}

bool write_raw(const std::string& path, const std::vector<float>& samples) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool ok = true;
  for (float s : samples) {
    const auto v = static_cast<std::int16_t>(s * 32767.0f);
    const unsigned char bytes[2] = {static_cast<unsigned char>(v & 0xFF),
                                    static_cast<unsigned char>((v >> 8) & 0xFF)};
    if (std::fwrite(bytes, 1, 2, file) != 2) {
      ok = false;
      break;
    }
  }
  return std::fclose(file) == 0 && ok;
}

// Writes the samples as the name says (.raw, .flac, else WAV); gives what
// went wrong, or an empty string.
std::string write_audio(const std::string& path, const Recording& recording,
                        bool as_float) {
  if (ends_with(path, ".raw")) {
    if (!write_raw(path, recording.samples)) return path + ": " + std::strerror(errno);
    return {};
  }
  SF_INFO info{};
  info.samplerate = recording.sample_rate;
  info.channels = 1;
  info.format = ends_with(path, ".flac")
                    ? SF_FORMAT_FLAC | SF_FORMAT_PCM_16
                    : SF_FORMAT_WAV | (as_float ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16);
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) return path + ": " + sf_strerror(nullptr);
  const auto count = static_cast<sf_count_t>(recording.samples.size());
  std::string problem;
  if (sf_writef_float(file, recording.samples.data(), count) != count)
    problem = path + ": " + sf_strerror(file);
  if (sf_close(file) != 0 && problem.empty()) problem = path + ": could not be closed";
  return problem;
}

std::string write_truth_file(const std::string& path, const Recording& recording) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return path + ": " + std::strerror(errno);
  const bool written = cw::listen::write_truth(recording, file);
  const int error = errno;
  if (std::fclose(file) != 0 || !written)
    return path + ": " + std::strerror(written ? errno : error);
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  RecordingSpec spec;
  std::string output, impair, text_file;
  bool as_float = false, no_call_signs = false;
  double edge_ms = spec.edge_s * 1000, noise_only_s = 0;

  cw::cli::CommandLine cli(kProgram,
                           "Makes a test recording of a beacon, with the truth of what "
                           "was sent in OUTPUT.truth.");
  cli.usage_line("[OPTIONS] OUTPUT.wav|.flac|.raw");
  cli.usage_line("--impair RECORDING [--text FILE] [OPTIONS] OUTPUT.wav|.flac|.raw");
  cli.integer("--seed", "N", "the random numbers' seed", spec.seed, 0,
              std::numeric_limits<std::uint64_t>::max());
  cli.number("--snr", "DB", "the tone's power while keyed against the noise's in 2500 Hz",
             spec.snr_db, -40, 60);
  cli.number("--wpm", "N", "the characters' speed", spec.wpm, 10, 40);
  cli.number("--effective-wpm", "N",
             "a slower overall speed, the gaps lengthened (Farnsworth), at most --wpm; "
             "0: none",
             spec.effective_wpm, 0, 40);
  cli.number("--edge", "MS", "the key edges' rise and fall; at most a third of a dot",
             edge_ms, 1, 40);
  cli.custom(
      "--phase", "HOW", "the tone's phase from one element to the next",
      "continuous, restarts or wanders", "continuous",
      choice_reader<cw::listen::Phase>("--phase",
                                       {{"continuous", cw::listen::Phase::kContinuous},
                                        {"restarts", cw::listen::Phase::kRestarts},
                                        {"wanders", cw::listen::Phase::kWanders}},
                                       spec.phase));
  cli.number("--phase-step", "RAD",
             "with --phase wanders, the standard deviation of a step between elements",
             spec.phase_step_rad, 0, 3.2);
  cli.number("--tone", "HZ",
             "the beacon's tone; with --drift, below half the sample rate", spec.tone_hz,
             100, 4000);
  cli.integer("--rate", "HZ", "the sample rate (with --impair: the recording's)",
              spec.sample_rate, 8000, 192000);
  cli.number("--drift", "HZ", "the tone wanders by up to this much", spec.drift_hz, 0,
             500);
  cli.number("--drift-period", "S", "once in this long", spec.drift_period_s, 1, 3600);
  cli.number("--drift-rate", "HZ/S", "and drifts steadily by this much a second",
             spec.drift_hz_per_s, -50, 50);
  cli.number("--fade", "SHARE", "the amplitude falls and rises by this share",
             spec.fade_depth, 0, 1);
  cli.custom("--fade-db", "DB", "the same as a depth in dB (sets --fade)", "0 to 20", "0",
             [&spec](std::string_view text) -> std::string {
               double db = 0;
               if (!cw::cli::read_number(text, db) || db < 0 || db > 20)
                 return "option --fade-db: '" + std::string(text) +
                        "' is not a number from 0 to 20";
               spec.fade_depth = 1 - std::pow(10.0, -db / 20);
               return {};
             });
  cli.number("--fade-period", "S", "once in this long", spec.fade_period_s, 2, 3600);
  cli.number("--jitter", "SHARE",
             "each element and gap longer or shorter by this share (standard deviation)",
             spec.jitter, 0, 0.3);
  cli.integer("--transmissions", "N",
              "transmissions of DE, a call sign and a frame" + length_bound(),
              spec.transmissions, 1, 100000);
  cli.number("--pause", "S", "after each transmission" + length_bound(), spec.pause_s,
             0.5, 86400);
  cli.flag("--no-call-signs", "a transmission is its frame alone", no_call_signs);
  cli.number("--other-modes", "SHARE",
             "the share of frames with a mode code other than 02", spec.other_mode_share,
             0, 1);
  cli.custom(
      "--cut", "HOW", "ends inside the last frame's last character",
      "none, file (the file ends there) or tone (the tone stops, the noise goes on)",
      "none",
      choice_reader<cw::listen::Cut>("--cut",
                                     {{"none", cw::listen::Cut::kNone},
                                      {"file", cw::listen::Cut::kFileEnds},
                                      {"tone", cw::listen::Cut::kToneStops}},
                                     spec.cut));
  cli.custom("--carrier", "OFFSET_HZ,LEVEL_DB",
             "a steady carrier this far from the tone, its power against the tone's",
             "-2000 to 2000 Hz, -60 to 20 dB", "none",
             extra_tone_reader("--carrier", spec.carrier));
  cli.custom("--second-signal", "OFFSET_HZ,LEVEL_DB",
             "another station keying other texts this far from the tone",
             "-2000 to 2000 Hz, -60 to 20 dB", "none",
             extra_tone_reader("--second-signal", spec.second_signal));
  cli.custom("--dropout-at", "S:MS,...", "the audio lost from S seconds on for MS ms",
             "0 to 86400 s, 10 to 10000 ms", "none",
             [&spec](std::string_view text) -> std::string {
               std::string list(text);
               for (char& c : list) c = c == ':' ? ',' : c;
               std::istringstream items(list);
               std::vector<cw::listen::Dropout> dropouts;
               for (std::string start, length; std::getline(items, start, ',') &&
                                               std::getline(items, length, ',');) {
                 double s = 0, ms = 0;
                 if (!read_pair(start + "," + length, s, 0, 86400, ms, 10, 10000))
                   return "option --dropout-at: '" + start + ":" + length +
                          "' is not S:MS (0 to 86400 s, 10 to 10000 ms)";
                 dropouts.push_back({s, ms / 1000});
               }
               if (dropouts.empty() || !items.eof())
                 return "option --dropout-at: '" + std::string(text) +
                        "' is not a list of S:MS";
               spec.dropouts = dropouts;
               return {};
             });
  cli.integer("--dropouts", "N", "this many more, of 60 to 500 ms, at random places",
              spec.random_dropouts, 0, 100000);
  cli.number("--noise-only", "S",
             "a recording of noise alone, this long; 0: none" + length_bound(),
             noise_only_s, 0, 86400);
  cli.flag("--float", "32-bit float WAV", as_float);
  cli.text("--impair", "RECORDING",
           "lay the noise, fading, drift, carrier, second signal and dropouts over this "
           "recording of another program (its tone and level measured; clean)",
           impair, "none");
  cli.text("--text", "FILE", "with --impair, the text the recording holds, for the truth",
           text_file, "none");
  cli.argument("OUTPUT", "the recording to write: .wav, .flac or .raw (16-bit)", output);

  const cw::cli::Parsed parsed = cli.parse(argc, argv);
  switch (parsed.outcome) {
    case cw::cli::Outcome::kHelp:
      std::fputs(cli.usage().c_str(), stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    case cw::cli::Outcome::kVersion:
      std::puts(cli.version_line().c_str());
      return std::fflush(stdout) == 0 ? 0 : 1;
    case cw::cli::Outcome::kError:
      return fail(parsed.message, 2);
    case cw::cli::Outcome::kRun:
      break;
  }
  spec.edge_s = edge_ms / 1000;
  spec.call_signs = !no_call_signs;
  if (noise_only_s > 0) {
    spec.transmissions = 0;
    spec.lead_s = noise_only_s;
  }
  if (!text_file.empty() && impair.empty()) return fail("--text goes with --impair", 2);
  if (const std::string problem = cw::listen::settings_problem(spec); !problem.empty())
    return fail(problem, 2);

  Recording recording;
  if (impair.empty()) {
    recording = cw::listen::generate_recording(spec);
  } else {
    cw::listen::OpenedInput opened = cw::listen::open_audio_file(impair, 1);
    if (!opened.input) return fail(opened.problem, 1);
    std::vector<float> clean, block(8192);
    while (const std::size_t count = opened.input->read(block))
      clean.insert(clean.end(), block.begin(), block.begin() + count);
    if (!opened.input->problem().empty()) return fail(opened.input->problem(), 1);
    std::vector<cw::listen::Sent> sent;
    if (!text_file.empty()) {
      std::ifstream in(text_file, std::ios::binary);
      if (!in) return fail(text_file + ": " + std::strerror(errno), 1);
      sent = cw::listen::sent_of_text(std::string(std::istreambuf_iterator<char>(in),
                                                  std::istreambuf_iterator<char>()));
    }
    cw::listen::Impaired impaired = cw::listen::impair_recording(
        clean, opened.input->sample_rate(), spec, std::move(sent));
    if (!impaired.recording) return fail(impair + ": " + impaired.problem, 1);
    recording = std::move(*impaired.recording);
  }
  if (std::string problem = write_audio(output, recording, as_float); !problem.empty())
    return fail(problem, 1);
  if (std::string problem = write_truth_file(output + ".truth", recording);
      !problem.empty())
    return fail(problem, 1);
  return 0;
}
