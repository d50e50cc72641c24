// cw_listen: copies beacon frames from the receiver's audio into the
// receiver log that cw_decoder reads. `cw_listen --help` lists the options.
//
//   cw_listen [options] RECORDING          an audio file (WAV, FLAC, ...);
//                                          "-": one through a pipe
//   cw_listen [options] --raw --rate HZ -  signed 16-bit little-endian
//                                          samples on standard input, live
//   cw_listen [options] --device [NAME]    a sound input, live, until
//                                          Ctrl+C (--list-devices)
//
// Every error ends the run at once with a message and status 2: a bad
// option, an input that cannot be read (or standard input closed), no place
// for the log (standard output closed, without -o), and a log or standard
// output that can no longer be written (a full disk, a reader that has gone).
// Every message goes through cw::cli::say, on a line of its own.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_line/command_line.hpp"
#include "command_line/message_line.hpp"
#include "listen/audio_input.hpp"
#include "listen/listener.hpp"
#include "listen/live_clock.hpp"
#include "listen/live_run.hpp"
#include "listen/sound_input.hpp"
#include "platform/platform.hpp"

namespace {

using cw::listen::ListenOptions;

constexpr double kDaySeconds = 86400;
// Samples read and heard at a time.
constexpr std::size_t kBlockSamples = 8192;
// The progress line is written again after this much time [s]: often enough
// to look alive, seldom enough to cost nothing.
constexpr double kProgressSeconds = 0.25;

constexpr const char* kProgram = "cw_listen";

void say(const std::string& message) { cw::cli::say(kProgram, message); }

int fail(const std::string& message) {
  say(message);
  return 2;
}

std::string write_error(const std::string& name) {
  return name + ": write error (a full disk, or a reader that has gone): the run ends";
}

// Writes all of `text` to standard output, for --help and --version.
int print(const std::string& text) {
  return cw::standard_output().write(text) ? 0 : fail(write_error("standard output"));
}

// Seconds since midnight UTC of "HH:MM:SS" or "YYYY-MM-DDTHH:MM:SS", either
// with a "Z"; a second of 60 is a leap second. Gives -1 for anything else.
double parse_time(std::string_view text) {
  if (text.ends_with('Z')) text.remove_suffix(1);
  const bool dated = text.size() == 19;
  const std::string_view pattern = dated ? "dddd-dd-ddTdd:dd:dd" : "dd:dd:dd";
  if (text.size() != pattern.size()) return -1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (pattern[i] == 'd' ? !digit : text[i] != pattern[i]) return -1;
  }
  auto field = [&](std::size_t at, std::size_t digits) {
    int value = 0;
    for (std::size_t i = at; i < at + digits; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  const std::size_t clock = dated ? 11 : 0;
  const int hour = field(clock, 2), minute = field(clock + 3, 2),
            second = field(clock + 6, 2);
  if (hour > 23 || minute > 59 || second > 60) return -1;
  if (dated) {
    const std::chrono::year_month_day date{std::chrono::year(field(0, 4)),
                                           std::chrono::month(field(5, 2)),
                                           std::chrono::day(field(8, 2))};
    if (!date.ok()) return -1;
  }
  return hour * 3600.0 + minute * 60.0 + second;
}

double seconds_of_day(double unix_seconds) {
  const double day = unix_seconds - kDaySeconds * std::floor(unix_seconds / kDaySeconds);
  return day < kDaySeconds ? day : 0;
}

std::string clock_text(double seconds) {
  const auto whole = static_cast<long long>(seconds);
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                whole % 60);
  return text;
}

double now_seconds() {
  return std::chrono::duration<double>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// What the command line sets.
struct Settings {
  ListenOptions options;
  std::string input;
  std::string output;
  double start = -1;  // -1: not given
  bool raw = false;
  bool device = false;  // a sound input: device_name, or the default
  std::string device_name;
  bool list_devices = false;
  bool verbose = false;
  int rate = 0;
  int channel = 1;
};

cw::cli::CommandLine command_line(Settings& s) {
  using cw::listen::kMaxSampleRate;
  cw::cli::CommandLine cli(
      "cw_listen",
      "Copies beacon frames from receiver audio into the log of cw_decoder.");
  cli.usage_line("[OPTIONS] RECORDING");
  cli.usage_line("[OPTIONS] --raw --rate HZ -");
  cli.usage_line("[OPTIONS] --device [NAME]");
  cli.usage_line("--list-devices");
  cli.argument("RECORDING",
               "an audio file (WAV, FLAC, ...; PCM or float); - reads one, or raw "
               "samples, from standard input",
               s.input, false);
  cli.text("-o", "FILE",
           "append the log to FILE (it only ever grows); - for standard output", s.output,
           "standard output");
  cli.custom("--start", "TIME", "UTC time of the recording's first sample",
             "HH:MM:SS or YYYY-MM-DDTHH:MM:SS, either with Z",
             "the file's modification time less its length; the clock for live input",
             [&s](std::string_view text) {
               s.start = parse_time(text);
               if (s.start >= 0) return std::string();
               return "option --start: '" + std::string(text) +
                      "' is no time (HH:MM:SS or YYYY-MM-DDTHH:MM:SS, either with Z)";
             });
  cli.number_or_zero(
      "--tone", "HZ", "the beacon's tone; 0 finds it, else below half the sample rate",
      s.options.tone_hz, cw::listen::kLowestToneHz, kMaxSampleRate / 2.0, true);
  cli.number_or_zero("--wpm", "N", "its keying speed in words a minute; 0 finds it",
                     s.options.wpm, cw::listen::kMinWpm, cw::listen::kMaxWpm);
  cli.number("--sure", "P",
             "the largest probability of being wrong that a frame or call sign "
             "written as heard may have (others go to \"#\" lines): higher copies "
             "more and risks more",
             s.options.sure_bound, cw::listen::kLeastSureBound,
             cw::listen::kLargestSureBound);
  // libsndfile reads files of up to 1024 channels.
  cli.integer("--channel", "N", "the channel heard, from 1", s.channel, 1, 1024);
  cli.flag("--raw", "standard input holds signed 16-bit little-endian samples", s.raw);
  cli.integer("--rate", "HZ", "their sample rate, with --raw", s.rate,
              cw::listen::kMinSampleRate, kMaxSampleRate, "none: --raw needs it");
  cli.optional("--device", "NAME",
               "listen to a sound input, live, until Ctrl+C: the system's default, "
               "or the one --list-devices gives by this number or name (or a part "
               "of its name)",
               "no sound input: a RECORDING is read", [&s](std::string_view text) {
                 s.device = true;
                 s.device_name = text;
                 return std::string();
               });
  cli.flag("--list-devices", "list the sound inputs --device takes, and exit",
           s.list_devices);
  cli.flag("--verbose", "say on standard error which tone and speed were taken",
           s.verbose);
  return cli;
}

// Whether -o names the file the recording is read from (by any name, or as
// standard input): the log would be appended to the recording.
bool log_is_the_recording(const Settings& s) {
  if (s.output.empty()) return false;
  const cw::PathStatus log = cw::path_status(s.output.c_str());
  if (log.kind != cw::PathStatus::Kind::kFile) return false;
  cw::FileIdentity input;
  if (s.input == "-") return cw::standard_input_identity(input) && input == log.identity;
  const cw::PathStatus recording = cw::path_status(s.input.c_str());
  return recording.kind == cw::PathStatus::Kind::kFile &&
         recording.identity == log.identity;
}

// Whether the log, opened, is standard output by another name (/dev/stdout)
// where that was closed: the null device that stands in for it.
bool writes_to_closed_output(const cw::File& log) {
  cw::FileIdentity log_identity, output;
  return cw::standard_output_was_closed() && log.identity(log_identity) &&
         cw::standard_output_identity(output) && log_identity == output;
}

// Whether the log at `path` ends inside a line (a receiver stopped while
// writing one): the first line appended would be joined to it, and lost.
bool ends_inside_a_line(const std::string& path) {
  cw::File log = cw::open_for_reading(path.c_str());
  std::uint64_t bytes = 0;
  if (!log.is_open() || !log.size(bytes) || bytes == 0 || !log.seek(bytes - 1))
    return false;
  char last = '\n';
  return log.read({&last, 1}).count == 1 && last != '\n';
}

constexpr const char* kClosedOutput =
    "standard output is closed: the log would go nowhere (-o FILE appends it to a file)";

// The log that -o names, opened to append to and, after a last line cut
// short, on a line of its own; or why it cannot be.
struct OpenedLog {
  cw::File file;
  std::string problem;
};
OpenedLog open_log(const std::string& output) {
  OpenedLog log{.file = cw::open_for_appending(output.c_str()), .problem = {}};
  if (!log.file.is_open())
    log.problem =
        output + ": cannot be opened to append to (" + cw::last_system_error() + ")";
  else if (writes_to_closed_output(log.file))
    log.problem = kClosedOutput;
  else if (ends_inside_a_line(output) && !log.file.write(std::string_view("\r\n")))
    log.problem = write_error(output);
  return log;
}

// The UTC time of the first sample, in seconds since midnight: as given; the
// clock for live input; a file's modification time less its length. A
// recording on standard input has no modification time, and one through a
// named pipe no length: its times count from now, as if it were live, and
// that is said.
double start_of(const Settings& s, double length_seconds) {
  if (s.start >= 0) return s.start;
  if (s.raw) return seconds_of_day(now_seconds());
  if (s.input != "-" && length_seconds > 0) {
    return seconds_of_day(cw::path_status(s.input.c_str()).modified_seconds -
                          length_seconds);
  }
  const double start = seconds_of_day(now_seconds());
  const std::string why = s.input == "-" ? "standard input has no modification time"
                                         : s.input + " is a pipe, of no known length";
  say(why + ": the log's times count from the start of the run, " + clock_text(start) +
      " UTC (--start TIME gives the recording's)");
  return start;
}

// One line on standard error that updates as the file is heard: the share
// done, the audio's time, and how many times faster than real time.
class Progress {
 public:
  Progress(double total_seconds, int rate)
      : total_(total_seconds), rate_(rate), started_(now_seconds()) {}

  void update(std::uint64_t samples) {
    const double now = now_seconds();
    if (now - shown_ < kProgressSeconds) return;
    shown_ = now;
    const double heard = static_cast<double>(samples) / rate_;
    std::fprintf(stderr, "\rcw_listen: %3.0f %%, %s of %s",
                 100 * std::min(heard / total_, 1.0), clock_text(heard).c_str(),
                 clock_text(total_).c_str());
    // The speed once it has been measured over a while.
    if (now - started_ >= kProgressSeconds)
      std::fprintf(stderr, ", %.0f times real time ", heard / (now - started_));
    std::fflush(stderr);
    drawn_ = true;
  }
  // Clears the line, so that what follows starts on a clean one.
  void clear() {
    if (drawn_) std::fprintf(stderr, "\r%70s\r", "");
    drawn_ = false;
  }

 private:
  double total_;
  int rate_;
  double started_;
  double shown_ = 0;
  bool drawn_ = false;
};

// --list-devices: one line for each sound input, the default marked.
int list_devices() {
  const cw::listen::SoundDevices devices = cw::listen::list_sound_inputs();
  if (!devices.problem.empty()) return fail(devices.problem);
  std::string out;
  if (devices.inputs.empty())
    out = "The system has no sound input.\n";
  else
    out = "Sound inputs (--device NUMBER or NAME; * the default):\n";
  for (const cw::listen::SoundDevice& d : devices.inputs) {
    char line[64];
    std::snprintf(line, sizeof line, "%c%3d  ", d.is_default ? '*' : ' ', d.number);
    char detail[96];
    std::snprintf(detail, sizeof detail, " (%s), %d channel%s, %.0f Hz", d.host.c_str(),
                  d.channels, d.channels == 1 ? "" : "s", d.rate);
    out += line + d.name + detail + "\n";
  }
  return print(out);
}

// The status line on standard error: drawn over itself, cleared before a
// line of the log is written to a terminal beside it.
class StatusLine {
 public:
  // The width it keeps to, so that a terminal of 80 columns never wraps it.
  static constexpr std::size_t kWidth = 79;
  explicit StatusLine(std::FILE* to) : to_(to) {}
  void draw(const cw::listen::LiveStatus& status) {
    const std::string text = cw::listen::status_text(status, kWidth);
    std::fprintf(to_, "\r%-*s", static_cast<int>(kWidth), text.c_str());
    std::fflush(to_);
    drawn_ = true;
  }
  void clear() {
    if (drawn_) std::fprintf(to_, "\r%*s\r", static_cast<int>(kWidth), "");
    std::fflush(to_);
    drawn_ = false;
  }

 private:
  std::FILE* to_;
  bool drawn_ = false;
};

// How a live run went: an error for fail(), and what else to say.
struct LiveOutcome {
  std::string error{};
  std::vector<std::string> notes{};
};

// Listens until Ctrl+C or until the input goes, writing each line as it is
// heard and what was heard up to the end once it comes. What the sound
// library prints stays hidden throughout; the status line goes to
// `messages`, standard error as it was.
LiveOutcome run_live(Settings& s, std::FILE* messages, bool status_shown) {
  cw::listen::OpenedSound opened = cw::listen::open_sound_input(s.device_name, s.channel);
  if (!opened.source) return {.error = opened.problem};
  const int rate = opened.source->sample_rate();
  const double start = now_seconds();
  s.options.start_seconds = seconds_of_day(start);
  char said[160];
  std::snprintf(said, sizeof said, ", channel %d of %d at %d Hz from %s UTC; Ctrl+C ends",
                s.channel, opened.channels, rate,
                clock_text(s.options.start_seconds).c_str());
  std::fputs(cw::cli::message_line(kProgram, "listening to sound input " +
                                                 std::to_string(opened.device.number) +
                                                 ", " + opened.device.name + " (" +
                                                 opened.device.host + ")" + said)
                 .c_str(),
             messages);

  OpenedLog opened_log = s.output.empty() ? OpenedLog{} : open_log(s.output);
  if (!opened_log.problem.empty()) return {.error = opened_log.problem};
  cw::File& log_file = opened_log.file;
  cw::ByteSink& log = s.output.empty() ? cw::standard_output() : log_file;
  const std::string log_name = s.output.empty() ? "standard output" : s.output;
  std::optional<StatusLine> status;
  if (status_shown) status.emplace(messages);
  bool write_failed = false;
  std::string last_line;
  cw::listen::Listener listener(rate, s.options, [&](const std::string& line) {
    if (status) status->clear();
    if (!write_failed && !log.write(line + "\r\n")) write_failed = true;
    last_line = line;
  });
  if (!listener.problem().empty()) return {.error = listener.problem()};

  // Ctrl+C ends the listening, and what was heard is written; a second one
  // ends the process at once.
  cw::defer_interrupts();
  cw::listen::LiveClock clock(rate, start);
  cw::listen::LiveHooks hooks{.stop = [&] { return write_failed || cw::interrupted(); },
                              .now = now_seconds,
                              .last_line = &last_line};
  if (status)
    hooks.status = [&](const cw::listen::LiveStatus& now) { status->draw(now); };
  const cw::listen::LiveEnd end =
      cw::listen::listen_live(*opened.source, listener, clock, hooks);
  if (status) status->clear();
  if (write_failed) return {.error = write_error(log_name)};
  listener.finish();
  if (write_failed || !log_file.close()) return {.error = write_error(log_name)};

  LiveOutcome outcome;
  char note[256];
  if (s.verbose) {
    std::snprintf(
        note, sizeof note,
        "tone %.1f Hz, %.1f WPM; %.0f s heard, %llu overrun(s), %+.3f s of silence "
        "added (less samples dropped) to keep to the system clock",
        listener.tone_hz(), listener.wpm(), static_cast<double>(end.samples) / rate,
        static_cast<unsigned long long>(opened.source->overruns()),
        static_cast<double>(clock.shift()) / rate);
    outcome.notes.push_back(note);
  }
  if (clock.jumps() > 0) {
    std::snprintf(
        note, sizeof note,
        "the system clock was set %d time(s) during the run (last by %+.0f s): the "
        "lines after it went on from the sound card's count",
        clock.jumps(), clock.last_jump());
    outcome.notes.push_back(note);
  }
  if (end.input_gone)
    outcome.error = end.problem + "; the lines heard up to then are written";
  return outcome;
}

// --device: status 0 when the user ended the run, 2 when the input went.
int listen_live(Settings& s) {
  const bool status_shown = cw::standard_error_is_terminal();
  LiveOutcome outcome;
  {
    const cw::QuietStandardError quiet;
    outcome = run_live(s, quiet.visible(), status_shown);
  }
  for (const std::string& note : outcome.notes) say(note);
  return outcome.error.empty() ? 0 : fail(outcome.error);
}

}  // namespace

int main(int argc, char** argv) {
  cw::prepare_process();
  const std::vector<std::string> arguments = cw::program_arguments(argc, argv);
  std::vector<const char*> pointers;
  for (const std::string& a : arguments) pointers.push_back(a.c_str());

  Settings s;
  const cw::cli::CommandLine cli = command_line(s);
  const cw::cli::Parsed parsed =
      cli.parse(static_cast<int>(pointers.size()), pointers.data());
  switch (parsed.outcome) {
    case cw::cli::Outcome::kHelp:
      return print(cli.usage());
    case cw::cli::Outcome::kVersion:
      return print(cli.version_line() + "\n");
    case cw::cli::Outcome::kError:
      return fail(parsed.message);
    case cw::cli::Outcome::kRun:
      break;
  }
  if (s.list_devices) return list_devices();
  // "-o -" is standard output, as "-" is standard input.
  if (s.output == "-") s.output.clear();
  if (s.output.empty() && cw::standard_output_was_closed()) return fail(kClosedOutput);
  if (s.device) {
    if (!s.input.empty() && !s.device_name.empty())
      return fail("--device=" + s.device_name + " and '" + s.input +
                  "': a sound input or a recording, not both");
    if (s.device_name.empty()) s.device_name = s.input;
    if (s.raw || s.rate != 0)
      return fail("--raw and --rate are for samples on standard input, not --device");
    if (s.start >= 0)
      return fail("--start is for recordings: live input is timed by the system clock");
    return listen_live(s);
  }
  if (s.input.empty())
    return fail("no RECORDING given (--help says how to call cw_listen)");
  if (s.input == "-" && cw::standard_input_was_closed())
    return fail("standard input is closed: there is nothing to hear");
  if (s.raw && s.input != "-")
    return fail("--raw reads standard input: give '-' as the recording");
  if (s.raw && s.rate == 0) return fail("--raw needs --rate HZ");
  if (!s.raw && s.rate != 0)
    return fail("--rate is for --raw input: a file says its own");
  const std::string input_name = s.input == "-" ? "standard input" : s.input;

  if (log_is_the_recording(s))
    return fail("-o " + s.output +
                " is the recording itself: the log would be appended to it");

  cw::listen::OpenedInput opened =
      s.raw ? cw::listen::open_raw_input(cw::standard_input(), s.rate)
            : cw::listen::open_audio_file(s.input, s.channel);
  if (!opened.input) return fail(opened.problem);
  if (s.verbose && !opened.note.empty()) say(opened.note);
  const int rate = opened.input->sample_rate();
  if (opened.channels > 1) {
    say(input_name + ": hearing channel " + std::to_string(s.channel) + " of its " +
        std::to_string(opened.channels) + " (--channel N for another)");
  }

  s.options.start_seconds = start_of(s, opened.seconds);

  OpenedLog opened_log = s.output.empty() ? OpenedLog{} : open_log(s.output);
  if (!opened_log.problem.empty()) return fail(opened_log.problem);
  cw::File& log_file = opened_log.file;
  cw::ByteSink& log = s.output.empty() ? cw::standard_output() : log_file;
  const std::string log_name = s.output.empty() ? "standard output" : s.output;
  bool write_failed = false;
  cw::listen::Listener listener(rate, s.options, [&](const std::string& line) {
    // Each line as soon as it is heard, in the log's CR LF.
    if (!write_failed && !log.write(line + "\r\n")) write_failed = true;
  });
  if (!listener.problem().empty()) return fail(input_name + ": " + listener.problem());

  std::optional<Progress> progress;
  if (!s.raw && opened.seconds > 0 && cw::standard_error_is_terminal())
    progress.emplace(opened.seconds, rate);
  std::vector<float> block(kBlockSamples);
  std::uint64_t samples = 0;
  while (!write_failed) {
    const std::size_t count = opened.input->read(block);
    if (count == 0) break;
    listener.push({block.data(), count});
    samples += count;
    if (progress) progress->update(samples);
  }
  if (progress) progress->clear();
  if (write_failed) return fail(write_error(log_name));
  listener.finish();
  if (write_failed || !log_file.close()) return fail(write_error(log_name));
  if (!opened.input->problem().empty()) return fail(opened.input->problem());
  // Live input that ended before its first sample: nothing was heard, and
  // saying "no beacon tone" would hide it.
  if (s.raw && samples == 0) return fail("standard input: it ended before any sample");

  const cw::listen::Listener::Unusable& unusable = listener.unusable();
  if (s.verbose) {
    const cw::listen::KeyingTiming t = listener.timing();
    char text[160];
    std::snprintf(
        text, sizeof text,
        "tone %.1f Hz, %.1f WPM (dot %.0f ms, dash %.0f, gaps %.0f, %.0f and %.0f; "
        "spread %.2f of a unit)",
        listener.tone_hz(), listener.wpm(), 1e3 * t.dot, 1e3 * t.dash,
        1e3 * t.element_gap, 1e3 * t.character_gap, 1e3 * t.word_gap, t.spread);
    say(text);
    if (unusable.count > 0) {
      std::snprintf(text, sizeof text,
                    ": samples heard as silence, not numbers or beyond %g times full "
                    "scale: %llu (the first at %.3f s)",
                    static_cast<double>(cw::listen::kSampleLimit),
                    static_cast<unsigned long long>(unusable.count),
                    static_cast<double>(unusable.first) / rate);
      say(input_name + text);
    }
  }
  if (listener.tone_hz() == 0) say(input_name + ": no beacon tone heard");
  return 0;
}
