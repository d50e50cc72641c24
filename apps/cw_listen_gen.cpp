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
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "command_line/command_line.hpp"
#include "command_line/message_line.hpp"
#include "listen/audio_input.hpp"
#include "listen_gen/audio_output.hpp"
#include "listen_gen/recording_generator.hpp"
#include "platform/platform.hpp"

namespace {

using cw::listen::kDefaultAgc;
using cw::listen::kDefaultBursts;
using cw::listen::kDefaultBuzz;
using cw::listen::kDefaultDoppler;
using cw::listen::kDefaultEcho;
using cw::listen::kMainsHz;
using cw::listen::Recording;
using cw::listen::RecordingSpec;

constexpr const char* kProgram = "cw_listen_gen";
// A recording is made and written in blocks of this many samples.
constexpr std::size_t kBlockSamples = 8192;

// Every failure ends with this status, as cw_listen's do: a bad option, a
// file that cannot be read or written.
constexpr int kFailed = 2;

// Says the message and hands back the failing status, so that main can end with `return fail(...)`
// wherever a step goes wrong.
int fail(const std::string& message) {
  cw::cli::say(kProgram, message);
  return kFailed;
}

// Whether `a` and `b` name the same file, by whatever names.
bool same_file(const std::string& a, const std::string& b) {
  // `b` is looked at first: when it is no existing file, as an output not made yet, there is
  // nothing that `a` could share with it. main passes the input as `a` and the name about to be
  // written as `b`, and only `a` may stand for standard input.
  const cw::PathStatus y = cw::path_status(b.c_str());
  if (y.kind != cw::PathStatus::Kind::kFile) return false;
  // "-" reads standard input, which may be a file too (`< recording`).
  cw::FileIdentity input;
  // When standard input has no identity to give, the answer is that the two differ.
  if (a == "-") return cw::standard_input_identity(input) && input == y.identity;
  const cw::PathStatus x = cw::path_status(a.c_str());
  return x.kind == cw::PathStatus::Kind::kFile && x.identity == y.identity;
}

// One number of a pair that an option takes ("A,B", "S:MS"): its name in
// the help, its range and unit, checked where it is read and said in the
// help from the same numbers.
struct PairRange {
  const char* name;  // e.g. "RATE" (for the message)
  double min, max;
  const char* unit;  // e.g. "/s", " dB"
};
// Both ranges as the help and the error messages show them: kEchoDelay with kEchoLevel gives "1 to
// 2000 ms, -40 to 0 dB". The unit's leading space, where there is one, comes from the PairRange
// itself.
std::string range_text(const PairRange& a, const PairRange& b) {
  return cw::cli::format_number(a.min) + " to " + cw::cli::format_number(a.max) + a.unit +
         ", " + cw::cli::format_number(b.min) + " to " + cw::cli::format_number(b.max) +
         b.unit;
}
// Shared by --carrier, --second-signal and --station, so a change here moves the limits of all
// three. A negative offset lies below the tone.
constexpr PairRange kToneOffset{"OFFSET_HZ", -2000, 2000, " Hz"};
constexpr PairRange kExtraToneLevel{"LEVEL_DB", -60, 20, " dB"};
// A station may be far stronger than the beacon, as a neighbour is.
constexpr PairRange kStationLevel{"LEVEL_DB", -60, 40, " dB"};
constexpr PairRange kDropoutStart{"S", 0, 86400, " s"};
// The bounds are in the unit typed on the command line. Values in ms are compared with them first
// and divided by 1000 afterwards, since the spec holds seconds.
constexpr PairRange kDropoutLength{"MS", 10, 10000, " ms"};
constexpr PairRange kBurstRate{"RATE", 0.01, 20, "/s"};
constexpr PairRange kBurstLevel{"LEVEL_DB", 0, 40, " dB"};
constexpr PairRange kDopplerSweep{"SWEEP_HZ", 1, 2000, " Hz"};
constexpr PairRange kDopplerSteepest{"STEEPEST_HZ/S", 0.01, 50, " Hz/s"};
constexpr PairRange kAgcAttack{"ATTACK_MS", 1, 2000, " ms"};
constexpr PairRange kAgcRelease{"RELEASE_MS", 1, 10000, " ms"};
// Within half the mains' spacing: one harmonic is the nearest to the tone.
constexpr PairRange kBuzzOffset{"OFFSET_HZ", -kMainsHz / 2, kMainsHz / 2, " Hz"};
constexpr PairRange kBuzzLevel{"LEVEL_DB", -60, 20, " dB"};
constexpr PairRange kEchoDelay{"DELAY_MS", 1, 2000, " ms"};
constexpr PairRange kEchoLevel{"LEVEL_DB", -40, 0, " dB"};

// Both ends belong to the range. A NaN fails both comparisons and so counts as outside.
bool in_range(const PairRange& r, double x) { return x >= r.min && x <= r.max; }

// The `make` argument of pair_reader for --carrier and --second-signal, which turn their two
// numbers into the same type.
cw::listen::ExtraTone make_extra_tone(double offset_hz, double level_db) {
  return {.offset_hz = offset_hz, .level_db = level_db};
}

// Reads "S:MS,S:MS,..." into `dropouts`: every item two numbers in their
// ranges; gives what is wrong, naming the item.
std::string read_dropouts(std::string_view text,
                          std::vector<cw::listen::Dropout>& dropouts) {
  const std::string whole(text);
  int number = 0;
  // Builds the message for the item being read. `number` is captured by reference, so it is the
  // current count, from 1. An empty item is not quoted: "1:50,,2:60" gives "item 2 of '1:50,,2:60'
  // is empty" and then the expected form.
  auto bad = [&](std::string_view item, const char* why) {
    const std::string which = "item " + std::to_string(number) + " of '" + whole + "'";
    return "option --dropout-at: " + which +
           (item.empty() ? "" : ", '" + std::string(item) + "',") + " " + why +
           " (each S:MS, " + range_text(kDropoutStart, kDropoutLength) + ")";
  };
  // Items gather here and reach `dropouts` only when the whole list has been read, so a bad item
  // leaves the caller's list as it was.
  std::vector<cw::listen::Dropout> out;
  // The loop has no condition of its own: it ends at the break after the last item, or by
  // returning an error. Empty text therefore counts as one empty item and is refused, not taken as
  // an empty list.
  for (std::size_t from = 0;;) {
    ++number;
    const std::size_t comma = text.find(',', from);
    const std::string_view item =
        text.substr(from, comma == text.npos ? text.npos : comma - from);
    if (item.empty()) return bad(item, "is empty");
    const std::size_t colon = item.find(':');
    double s = 0, ms = 0;
    // The test for a missing colon must come first: npos + 1 wraps round to 0, and the second
    // number would then be read from the start of the item.
    if (colon == item.npos || !cw::cli::read_number(item.substr(0, colon), s) ||
        !cw::cli::read_number(item.substr(colon + 1), ms))
      return bad(item, "is not S:MS");
    // Checked before the division by 1000, because kDropoutLength is in milliseconds.
    if (!in_range(kDropoutStart, s) || !in_range(kDropoutLength, ms))
      return bad(item, "is out of range");
    // The length is stored in seconds: "12:250" becomes {12, 0.25}.
    out.push_back({s, ms / 1000});
    if (comma == text.npos) break;
    // After a trailing comma this equals the text's size, which find and substr still accept. The
    // next item is then empty, and "1:50," is refused.
    from = comma + 1;
  }
  // Replaces the list and does not add to it, so if this is called again the later list stands
  // alone.
  dropouts = std::move(out);
  return {};
}

// Reads "A,B" as two numbers, each in its range.
bool read_pair(std::string_view text, double& a, double a_min, double a_max, double& b,
               double b_min, double b_max) {
  // The split is at the first comma; whatever follows it must read as the second number.
  const std::size_t comma = text.find(',');
  if (comma == text.npos) return false;
  // The numbers are read into locals, and `a` and `b` are set only after both have passed, so a
  // false result leaves them untouched.
  double x = 0, y = 0;
  if (!cw::cli::read_number(text.substr(0, comma), x) ||
      !cw::cli::read_number(text.substr(comma + 1), y))
    return false;
  if (x < a_min || x > a_max || y < b_min || y > b_max) return false;
  a = x;
  b = y;
  return true;
}

// A pair "A,B", each number in its range, made into a value by `make` and
// set in `target`.
template <typename Value, typename Make>
cw::cli::ValueReader pair_reader(const char* option, PairRange a, PairRange b, Make make,
                                 std::optional<Value>& target) {
  // The reader is kept by the command line and called during parsing, after this function has
  // returned. The ranges and `make` are therefore copied into it, while `target` is held by
  // reference and must outlive it. An empty string means that the text was accepted.
  return [=, &target](std::string_view text) -> std::string {
    double x = 0, y = 0;
    if (!read_pair(text, x, a.min, a.max, y, b.min, b.max))
      return std::string("option ") + option + ": '" + std::string(text) + "' is not " +
             a.name + "," + b.name + " (" + range_text(a, b) + ")";
    // Assigning a value is what turns the impairment on, since `target` is an optional. `make`
    // also does the change of units where one is needed.
    target = make(x, y);
    return {};
  };
}

// "none (e.g. A,B)": an impairment's default, off until it is given.
std::string example(double a, double b) {
  // Shown in the help as the default. The numbers are only a suggestion of what to type: nothing
  // is set from them here.
  return "none (e.g. " + cw::cli::format_number(a) + "," + cw::cli::format_number(b) +
         ")";
}

// One of several words, each setting `target` to its value.
template <typename Value>
cw::cli::ValueReader choice_reader(
    const char* name, std::vector<std::pair<std::string_view, Value>> choices,
    Value& target) {
  // `choices` is copied because main passes a temporary list. The words in it are string_views, so
  // they must point at text that lasts, as string literals do.
  return [name, choices, &target](std::string_view text) -> std::string {
    std::string names;
    for (const auto& [word, value] : choices) {
      // The match is exact, with no abbreviations and no change of case.
      if (word == text) {
        target = value;
        return {};
      }
      // The list of words grows as the search goes on. By the time no word has matched it is
      // complete, and it serves for the message below.
      names += (names.empty() ? "" : ", ") + std::string(word);
    }
    return std::string("option ") + name + ": '" + std::string(text) +
           "' is not one of " + names;
  };
}

// Gives an empty string on success, else the path and the system's reason. "w" replaces a truth
// file left by an earlier run.
std::string write_truth_file(const std::string& path, const Recording& recording) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return path + ": " + std::strerror(errno);
  const bool written = cw::listen::write_truth(recording, file);
  // Kept before fclose, which may change errno and so hide why the writing failed.
  const int error = errno;
  // fclose stands first in the condition so that the file is closed even when writing failed. Its
  // own result matters too: buffered text may reach the disk only here, and a full disk shows only
  // then. The reason given is the earlier one if writing failed, else that of fclose.
  if (std::fclose(file) != 0 || !written)
    return path + ": " + std::strerror(written ? errno : error);
  return {};
}

}  // namespace

// Parses the options into `spec` and a few locals, converts and checks them, and then takes one of
// two ways: without --impair the recording is generated from `spec`, with it a given recording is
// measured and then altered. Both ways end alike: the audio is written and closed, and only then
// is the truth written, so a failure in the audio ends the run before the truth file is touched.
int main(int argc, char** argv) {
  // Declared before `cli`, as are the locals below, because the options hold references to these
  // variables and write to them while parsing.
  RecordingSpec spec;
  std::string output, impair, text_file;
  bool as_float = false, no_call_signs = false;
  // These hold values in the command line's units, or ones that need more than a plain assignment.
  // They are carried into `spec` once parsing is over. `edge_ms` starts from the spec's own
  // default, so leaving out --edge changes nothing.
  double edge_ms = spec.edge_s * 1000, noise_only_s = 0, bitrate_kbps = 0;

  cw::cli::CommandLine cli(kProgram,
                           "Makes a test recording of a beacon, with the truth of what "
                           "was sent in OUTPUT.truth.");
  cli.usage_line("[OPTIONS] OUTPUT.wav|.flac|.ogg|.opus|.mp3|.raw");
  cli.usage_line(
      "--impair RECORDING [--text FILE] [OPTIONS] OUTPUT.wav|.flac|.ogg|.opus|.mp3|.raw");
  cli.integer("--seed", "N", "the random numbers' seed", spec.seed, 0,
              std::numeric_limits<std::uint64_t>::max());
  cli.number("--snr", "DB", "the tone's power while keyed against the noise's in 2500 Hz",
             spec.snr_db, -40, 60);
  cli.number("--wpm", "N", "the characters' speed", spec.wpm, 10, 60);
  cli.number("--effective-wpm", "N",
             "a slower overall speed, the gaps lengthened (Farnsworth), at most --wpm; "
             "0: none",
             spec.effective_wpm, 0, 60);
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
  // Sets the same field as --fade, so of the two the one read last stands. The depth in dB becomes
  // a share of the amplitude, 1 - 10^(-dB/20): 6 dB gives about 0.5 and 20 dB gives 0.9, while 0
  // dB gives no fading.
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
             "each element and gap longer or shorter by this share of a unit (standard "
             "deviation)",
             spec.jitter, 0, 0.3);
  cli.number("--weight", "UNITS",
             "a dot this long, every gap shorter by what it gained (heavy: " +
                 cw::cli::format_number(cw::listen::kHeavyWeight.dot_units) + ")",
             spec.weight.dot_units, 0.5, 1.5);
  cli.number("--dash", "DOTS",
             "a dash this many dots long (heavy: " +
                 cw::cli::format_number(cw::listen::kHeavyWeight.dash_dots) + ")",
             spec.weight.dash_dots, 2, 5);
  cli.number("--hand", "SHARE",
             "hand keying: the speed wanders slowly by this share and the gaps between "
             "characters and words are as uneven; 0: none",
             spec.hand, 0, 0.5);
  cli.integer("--transmissions", "N", "transmissions of DE, a call sign and a frame",
              spec.transmissions, 1, cw::listen::kMostTransmissions);
  cli.number("--pause", "S", "after each transmission", spec.pause_s, 0.5, 86400);
  cli.number("--lead", "S",
             "noise (and the other signals) before the first transmission: a satellite "
             "that rises after the recording began",
             spec.lead_s, 0, 3600);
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
             range_text(kToneOffset, kExtraToneLevel), "none",
             pair_reader<cw::listen::ExtraTone>("--carrier", kToneOffset, kExtraToneLevel,
                                                make_extra_tone, spec.carrier));
  cli.custom(
      "--second-signal", "OFFSET_HZ,LEVEL_DB",
      "another station keying other texts this far from the tone",
      range_text(kToneOffset, kExtraToneLevel), "none",
      pair_reader<cw::listen::ExtraTone>("--second-signal", kToneOffset, kExtraToneLevel,
                                         make_extra_tone, spec.second_signal));
  cli.custom("--station", "OFFSET_HZ,LEVEL_DB",
             "another station keying plain text (random words) this far from the tone, "
             "its power against the tone's",
             range_text(kToneOffset, kStationLevel), "none",
             pair_reader<cw::listen::ExtraTone>(
                 "--station", kToneOffset, kStationLevel,
                 [](double x, double y) {
                   return cw::listen::ExtraTone{.offset_hz = x, .level_db = y};
                 },
                 spec.station));
  cli.custom("--bursts", "RATE,LEVEL_DB",
             "static: bursts of 1 to 20 ms, this many a second, this much above the "
             "noise's power (give or take 5 dB)",
             range_text(kBurstRate, kBurstLevel),
             example(kDefaultBursts.rate_per_s, kDefaultBursts.level_db),
             pair_reader<cw::listen::Bursts>(
                 "--bursts", kBurstRate, kBurstLevel,
                 [](double x, double y) {
                   return cw::listen::Bursts{.rate_per_s = x, .level_db = y};
                 },
                 spec.bursts));
  cli.custom(
      "--doppler", "SWEEP_HZ,STEEPEST_HZ/S",
      "a satellite pass: the tone falls by SWEEP over the recording along the "
      "range rate's S-curve, fastest in the middle (the tone given is the middle's)",
      range_text(kDopplerSweep, kDopplerSteepest),
      example(kDefaultDoppler.sweep_hz, kDefaultDoppler.steepest_hz_per_s),
      pair_reader<cw::listen::Doppler>(
          "--doppler", kDopplerSweep, kDopplerSteepest,
          [](double x, double y) {
            return cw::listen::Doppler{.sweep_hz = x, .steepest_hz_per_s = y};
          },
          spec.doppler));
  cli.custom("--agc", "ATTACK_MS,RELEASE_MS",
             "a receiver's AGC: the gain falls within ATTACK when the audio rises and "
             "comes back within RELEASE",
             range_text(kAgcAttack, kAgcRelease),
             example(kDefaultAgc.attack_s * 1000, kDefaultAgc.release_s * 1000),
             pair_reader<cw::listen::Agc>(
                 "--agc", kAgcAttack, kAgcRelease,
                 [](double x, double y) {
                   // Typed in milliseconds and kept in seconds: "50,500" gives an attack of 0.05 s
                   // and a release of 0.5 s. The default shown in the help is multiplied by 1000
                   // for the same reason.
                   return cw::listen::Agc{.attack_s = x / 1000, .release_s = y / 1000};
                 },
                 spec.agc));
  cli.custom("--buzz", "OFFSET_HZ,LEVEL_DB",
             "a mains buzz: equal harmonics of about 50 Hz up to 2500 Hz, one this far "
             "from the tone, each of this power against the tone's",
             range_text(kBuzzOffset, kBuzzLevel),
             example(kDefaultBuzz.offset_hz, kDefaultBuzz.level_db),
             pair_reader<cw::listen::Buzz>(
                 "--buzz", kBuzzOffset, kBuzzLevel,
                 [](double x, double y) {
                   return cw::listen::Buzz{.offset_hz = x, .level_db = y};
                 },
                 spec.buzz));
  cli.custom("--echo", "DELAY_MS,LEVEL_DB",
             "an echo of the whole signal this late, this much against it",
             range_text(kEchoDelay, kEchoLevel),
             example(kDefaultEcho.delay_s * 1000, kDefaultEcho.level_db),
             pair_reader<cw::listen::Echo>(
                 "--echo", kEchoDelay, kEchoLevel,
                 [](double x, double y) {
                   // Only the delay changes its unit; the level stays in dB. "250,-10" gives 0.25
                   // s and -10 dB.
                   return cw::listen::Echo{.delay_s = x / 1000, .level_db = y};
                 },
                 spec.echo));
  cli.custom(
      "--dropout-at", "S:MS,...", "the audio lost from S seconds on for MS ms",
      range_text(kDropoutStart, kDropoutLength), "none",
      [&spec](std::string_view text) { return read_dropouts(text, spec.dropouts); });
  cli.integer("--dropouts", "N", "this many more, of 60 to 500 ms, at random places",
              spec.random_dropouts, 0, 100000);
  cli.number("--noise-only", "S", "a recording of noise alone, this long; 0: none",
             noise_only_s, 0, cw::listen::kLongestNoiseS);
  cli.flag("--float", "32-bit float samples (a .wav or a .raw)", as_float);
  cli.number(
      "--bitrate", "KBIT/S",
      "an .opus or .mp3 encoded at this bitrate (Opus: 6 to 256; MP3, constant: 8 to 64 "
      "below 16 kHz, 8 to 160 below 32 kHz, 32 to 320 above); 0: the library's",
      bitrate_kbps, 0, cw::listen::kHighestBitrateKbps);
  cli.text("--impair", "RECORDING",
           "lay the channel (noise, fading, drift, Doppler, carrier, second signal, "
           "station, buzz, echo, bursts, AGC, dropouts) over this recording of another "
           "program (its tone and level measured; clean)",
           impair, "none");
  cli.text("--text", "FILE", "with --impair, the text the recording holds, for the truth",
           text_file, "none");
  cli.argument("OUTPUT",
               "the recording to write: .wav, .flac, .ogg (Vorbis), .opus, .mp3 or .raw "
               "(16-bit little-endian, or floats)",
               output);

  const cw::cli::Parsed parsed = cli.parse(argc, argv);
  switch (parsed.outcome) {
    case cw::cli::Outcome::kHelp:
      std::fputs(cli.usage().c_str(), stdout);
      // The text may still be in stdout's buffer. Flushing it here lets a failed write show in the
      // exit status, which would otherwise be 0.
      return std::fflush(stdout) == 0 ? 0 : kFailed;
    case cw::cli::Outcome::kVersion:
      std::puts(cli.version_line().c_str());
      return std::fflush(stdout) == 0 ? 0 : kFailed;
    case cw::cli::Outcome::kError:
      return fail(parsed.message);
    case cw::cli::Outcome::kRun:
      break;
  }
  // From here to the settings check, `spec` is brought to its final values. The order matters:
  // settings_problem must see the converted numbers, not the defaults.
  spec.edge_s = edge_ms / 1000;
  spec.call_signs = !no_call_signs;
  // A recording of noise alone is one with no transmissions whose lead-in is its whole length:
  // --noise-only 30 gives a lead of 30 s. This overrides whatever --transmissions and --lead have
  // set.
  if (noise_only_s > 0) {
    spec.transmissions = 0;
    spec.lead_s = noise_only_s;
  }
  if (!text_file.empty() && impair.empty()) return fail("--text goes with --impair");
  // Catches what the range of a single option cannot, such as values that do not go together.
  if (const std::string problem = cw::listen::settings_problem(spec); !problem.empty())
    return fail(problem);
  // Must come before the output is opened, since opening it for writing could destroy the
  // recording still to be read. The truth file is compared as well because its name is derived
  // from the output's and is written too.
  if (!impair.empty() &&
      (same_file(impair, output) || same_file(impair, output + ".truth")))
    return fail(output + ": is the recording to impair (" +
                (impair == "-" ? "standard input" : impair) +
                "); give the output another name");
  // The text is read long after this point but is still needed, so neither file to be written may
  // be the same as it.
  if (!text_file.empty() &&
      (same_file(text_file, output) || same_file(text_file, output + ".truth")))
    return fail(output + ": is the text (" + text_file +
                "); give the output another name");

  // The name's format, checked before anything is made (with --impair,
  // again at the recording's rate once it is known).
  cw::listen::ChosenFormat chosen =
      cw::listen::output_format(output, as_float, spec.sample_rate, bitrate_kbps);
  if (!chosen.problem.empty()) return fail(chosen.problem);

  // Shared by the steps below, each of which sets it anew: empty means that the step went well.
  std::string problem;
  if (impair.empty()) {
    // Made and written a block at a time: the same memory for any length.
    cw::listen::RecordingStream stream = cw::listen::RecordingStream::make(spec);
    // The stream knows its size before a sample is read, so a recording too long for its format is
    // refused before the output is opened.
    if (problem = cw::listen::length_problem(output, chosen.format, stream.size(),
                                             spec.sample_rate);
        !problem.empty())
      return fail(problem);
    std::unique_ptr<cw::listen::AudioOutput> audio =
        cw::listen::AudioOutput::open(output, chosen.format, spec.sample_rate, problem);
    // A null pointer means that the file could not be opened; the reason has been put in
    // `problem`.
    if (!audio) return fail(problem);
    std::vector<float> block(kBlockSamples);
    // A count of 0 is the end. The last block is usually shorter than the buffer, hence
    // first(count) below: 20000 samples in full blocks come as 8192, 8192 and 3616.
    while (const std::size_t count = stream.read(block)) {
      // A failed write only ends the loop. The reason is taken from close() below, so that result
      // must not be ignored.
      if (!audio->write(std::span(block).first(count))) break;
    }
    if (problem = audio->close(); !problem.empty()) return fail(problem);
    // The truth is asked of the stream only after the stream has been read to its end.
    if (problem = write_truth_file(output + ".truth", stream.truth()); !problem.empty())
      return fail(problem);
    return 0;
  }
  // Read twice, a block at a time: once to measure its length, tone and
  // level, once to impair it as it is written. Standard input is kept
  // meanwhile in a temporary file of its samples.
  cw::listen::OpenedInput opened = cw::listen::open_audio_file(impair, 1);
  if (!opened.input) return fail(opened.problem);
  // From here on the recording's own rate is used for the format, the length check and the output,
  // in place of spec.sample_rate.
  const int rate = opened.input->sample_rate();
  chosen = cw::listen::output_format(output, as_float, rate, bitrate_kbps);
  if (!chosen.problem.empty()) return fail(chosen.problem);
  // Null unless the input is "-", because a named file can simply be opened again. The deleter
  // closes the temporary file on every return, and a file from tmpfile is removed when it is
  // closed.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> kept(
      impair == "-" ? std::tmpfile() : nullptr, std::fclose);
  if (impair == "-" && !kept)
    return fail(std::string("a temporary file: ") + std::strerror(errno));
  bool kept_failed = false;
  // The first pass. The callback hands each block to the measuring and, for standard input, copies
  // it to the temporary file as it goes by, since the input cannot be read a second time.
  const cw::listen::Measured measured = cw::listen::measure_recording(
      [&](std::span<float> out) {
        const std::size_t count = opened.input->read(out);
        // A short write is only noted here and is reported after the pass, as the callback can
        // return nothing but a count of samples.
        if (kept && std::fwrite(out.data(), sizeof(float), count, kept.get()) != count)
          kept_failed = true;
        return count;
      },
      rate, spec);
  // The input's own error is reported before the measurement's: a recording that broke off early
  // may also measure badly, and the read error is then the real cause.
  if (!opened.input->problem().empty()) return fail(opened.input->problem());
  if (kept_failed) return fail(std::string("a temporary file: ") + std::strerror(errno));
  if (!measured.problem.empty()) return fail(impair + ": " + measured.problem);
  cw::listen::SampleSource source;
  if (kept) {
    // Needed for more than going back to the start: in C a stream that has been written must be
    // repositioned or flushed before it is read.
    std::rewind(kept.get());
    // The source holds a plain pointer, so `kept` must stay open until the stream has been read to
    // its end.
    source = [file = kept.get()](std::span<float> out) {
      return std::fread(out.data(), sizeof(float), out.size(), file);
    };
  } else {
    // The second pass needs a reader that stands at the first sample again, so the file is opened
    // anew in place of the used one.
    opened = cw::listen::open_audio_file(impair, 1);
    if (!opened.input) return fail(opened.problem);
    // The measurements belong to the rate of the first pass and would not fit a file that now has
    // another.
    if (opened.input->sample_rate() != rate)
      return fail(impair + ": changed while it was read");
    // Points into `opened`, which must not be reassigned or destroyed while the stream is still
    // being read.
    source = [input = opened.input.get()](std::span<float> out) {
      return input->read(out);
    };
  }
  std::vector<cw::listen::Sent> sent;
  if (!text_file.empty()) {
    // Opened as binary so that the bytes arrive as they are, with no translation of line ends.
    std::ifstream in(text_file, std::ios::binary);
    if (!in) return fail(text_file + ": " + std::strerror(errno));
    sent = cw::listen::sent_of_text(std::string(std::istreambuf_iterator<char>(in),
                                                std::istreambuf_iterator<char>()));
  }
  // `source` and `sent` are moved into the stream and must not be used afterwards. Without --text,
  // `sent` is empty.
  cw::listen::RecordingStream stream =
      cw::listen::impair_stream(std::move(source), measured, rate, spec, std::move(sent));
  if (problem = cw::listen::length_problem(output, chosen.format, stream.size(), rate);
      !problem.empty())
    return fail(problem);
  std::unique_ptr<cw::listen::AudioOutput> audio =
      cw::listen::AudioOutput::open(output, chosen.format, rate, problem);
  if (!audio) return fail(problem);
  std::vector<float> block(kBlockSamples);
  while (const std::size_t count = stream.read(block)) {
    if (!audio->write(std::span(block).first(count))) break;
  }
  // A read that fails in the second pass can look like the end of the recording, so the input is
  // asked again before the shortened output is taken as complete. With a temporary file there is
  // nothing to ask: standard input was checked after the first pass.
  if (!kept && !opened.input->problem().empty()) return fail(opened.input->problem());
  if (problem = audio->close(); !problem.empty()) return fail(problem);
  if (problem = write_truth_file(output + ".truth", stream.truth()); !problem.empty())
    return fail(problem);
  return 0;
}
