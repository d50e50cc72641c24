// cw_listen: copies beacon frames from the receiver's audio into the
// receiver log that cw_decoder reads.
//
//   cw_listen [options] RECORDING        an audio file (WAV, FLAC, ...)
//   cw_listen [options] --raw --rate HZ -  signed 16-bit little-endian
//                                          samples on standard input, live
// Options:
//   -o FILE       append the log to FILE (it only ever grows); default:
//                 standard output
//   --start TIME  UTC time of the recording's start, HH:MM:SS or
//                 YYYY-MM-DDTHH:MM:SS[Z]; default: the file's modification
//                 time less its length, or the clock for live input
//   --tone HZ     the beacon's tone; default: found
//   --wpm N       its keying speed; default: found
//   --verbose     say on standard error which tone and speed were taken
//   --sure MARGIN how clearly every character of a frame must have been
//                 heard for it to be written as a frame line (a log
//                 likelihood margin; default 5): lower copies more and
//                 risks more

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "audio_input.hpp"
#include "listener.hpp"

namespace {

using cw::listen::ListenOptions;

int fail(const std::string& message) {
  std::fprintf(stderr, "cw_listen: %s\n", message.c_str());
  return 2;
}

// Seconds since midnight of "HH:MM:SS" or "YYYY-MM-DDTHH:MM:SS[Z]".
std::optional<double> parse_time(const std::string& text) {
  int y, mo, d, h, mi, s;
  char end = 0;
  if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d%c", &y, &mo, &d, &h, &mi, &s, &end) >=
          6 ||
      std::sscanf(text.c_str(), "%d:%d:%d%c", &h, &mi, &s, &end) == 3) {
    if (end != 0 && end != 'Z') return std::nullopt;
    if (h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 60) return std::nullopt;
    return h * 3600.0 + mi * 60.0 + s;
  }
  return std::nullopt;
}

double seconds_of_day(double unix_seconds) {
  const double day = 86400;
  return unix_seconds - day * static_cast<long long>(unix_seconds / day);
}

std::optional<double> number(const char* text) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0') return std::nullopt;
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  ListenOptions options;
  std::string input_name, output_name;
  std::optional<double> start;
  bool raw = false;
  bool verbose = false;
  int rate = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "-o" || arg == "--start" || arg == "--tone" || arg == "--wpm" ||
        arg == "--rate" || arg == "--sure") {
      const char* v = value();
      if (v == nullptr) return fail("option " + arg + " needs a value");
      if (arg == "-o") {
        output_name = v;
      } else if (arg == "--start") {
        start = parse_time(v);
        if (!start)
          return fail(std::string("--start: '") + v +
                      "' is no time (HH:MM:SS or YYYY-MM-DDTHH:MM:SS)");
      } else {
        const std::optional<double> n = number(v);
        if (!n || *n <= 0)
          return fail("option " + arg + ": '" + v + "' is no positive number");
        if (arg == "--tone") options.tone_hz = *n;
        if (arg == "--wpm") options.wpm = *n;
        if (arg == "--rate") rate = static_cast<int>(*n);
        if (arg == "--sure") options.sure_margin = *n;
      }
    } else if (arg == "--raw") {
      raw = true;
    } else if (arg == "--verbose") {
      verbose = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return fail("unknown option '" + arg + "'");
    } else if (input_name.empty()) {
      input_name = arg;
    } else {
      return fail("one recording at a time: '" + arg + "' is one too many");
    }
  }
  if (input_name.empty()) {
    return fail(
        "usage: cw_listen [-o LOG] [--start TIME] [--tone HZ] [--wpm N] RECORDING | "
        "--raw --rate HZ -");
  }
  if (raw && input_name != "-")
    return fail("--raw reads standard input: give '-' as the recording");
  if (raw && rate == 0) return fail("--raw needs --rate HZ");

  cw::listen::OpenedInput opened = raw ? cw::listen::open_raw_input(STDIN_FILENO, rate)
                                       : cw::listen::open_audio_file(input_name);
  if (!opened.input) return fail(opened.problem);
  if (start) {
    options.start_seconds = *start;
  } else {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    double started = std::chrono::duration<double>(now).count();
    struct stat status;
    if (!raw && stat(input_name.c_str(), &status) == 0) {
      started = static_cast<double>(status.st_mtime) - opened.seconds;
    }
    options.start_seconds = seconds_of_day(started);
  }

  std::FILE* log = stdout;
  if (!output_name.empty()) {
    log = std::fopen(output_name.c_str(), "ab");
    if (log == nullptr) return fail(output_name + ": " + std::strerror(errno));
  }
  bool write_failed = false;
  cw::listen::Listener listener(
      opened.input->sample_rate(), options, [&](const std::string& line) {
        // Each line as soon as it is heard, in the log's CR LF.
        if (std::fprintf(log, "%s\r\n", line.c_str()) < 0 || std::fflush(log) != 0)
          write_failed = true;
      });
  std::vector<float> block(8192);
  for (;;) {
    const std::size_t count = opened.input->read(block);
    if (count == 0) break;
    listener.push({block.data(), count});
  }
  listener.finish();
  if (log != stdout && std::fclose(log) != 0) write_failed = true;
  if (write_failed)
    return fail((output_name.empty() ? "standard output" : output_name) +
                ": write error");
  if (!opened.input->problem().empty()) return fail(opened.input->problem());
  if (verbose) {
    std::fprintf(stderr, "cw_listen: tone %.1f Hz, %.1f WPM\n", listener.tone_hz(),
                 listener.wpm());
  }
  if (listener.tone_hz() == 0) {
    std::fprintf(stderr, "cw_listen: %s: no beacon tone heard\n", input_name.c_str());
  }
  return 0;
}
