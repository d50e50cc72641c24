// Measures the decoder against the floor, a program that only moves the same
// bytes. Each run starts the program in a scratch directory with standard
// output to a pipe that is drained here, and takes the time from the start to
// the moment "Program is finished" has arrived (for the floor: to its end).
// The peak resident size of the waiting decoder is taken before it is
// ended.
//
//   cw_bench [--frames N] [--runs R] [--seed S] [--dir DIR]

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "generate_input.hpp"
#include "peak_memory.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFinished = "Program is finished\r\r\n";

struct Measure {
  double seconds = 0;
  long long console_bytes = 0;
  long long peak_kib = 0;
};

// Runs `argv` in `dir`, drains its standard output and times it. With
// `waits`, the program is done when its output ends in kFinished; it is then
// measured and killed.
Measure run(const fs::path& dir, const std::vector<std::string>& argv, bool waits) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);

  Measure measure;
  std::vector<char> buffer(1 << 20);
  std::string tail;
  for (;;) {
    ssize_t count = read(fds[0], buffer.data(), buffer.size());
    if (count <= 0) break;
    measure.console_bytes += count;
    tail.append(buffer.data(), static_cast<std::size_t>(count));
    if (tail.size() > kFinished.size()) tail.erase(0, tail.size() - kFinished.size());
    if (waits && tail == kFinished) break;
  }
  measure.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  if (waits) {
    measure.peak_kib = cw::test::peak_resident_kib(pid);
    kill(pid, SIGKILL);
  }
  waitpid(pid, nullptr, 0);
  close(fds[0]);
  return measure;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

long long option(int argc, char** argv, const char* name, long long fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return std::atoll(argv[i + 1]);
  }
  return fallback;
}

fs::path prepare_dir(const fs::path& dir, long long frames, long long seed) {
  fs::create_directories(dir);
  std::printf("generating %lld frames in %s ...\n", frames, dir.c_str());
  std::fflush(stdout);
  if (!cw::bench::write_log(dir / "inputCW.txt", frames,
                            static_cast<std::uint64_t>(seed))) {
    std::fprintf(stderr, "cannot write %s\n", (dir / "inputCW.txt").c_str());
    std::exit(1);
  }
  return dir;
}

}  // namespace

int main(int argc, char** argv) {
  long long frames = option(argc, argv, "--frames", 2'000'000);
  long long runs = option(argc, argv, "--runs", 7);
  long long seed = option(argc, argv, "--seed", 1);
  fs::path base = fs::temp_directory_path() / "cw_bench";
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--dir") == 0) base = argv[i + 1];
  }

  // The peak memory of a small run, to compare with the large one.
  fs::path small_dir = prepare_dir(base / "small", 1000, seed);
  Measure small = run(small_dir, {CW_DECODER_PATH}, true);

  fs::path dir = prepare_dir(base / "large", frames, seed);
  long long input_bytes = static_cast<long long>(fs::file_size(dir / "inputCW.txt"));
  Measure first = run(dir, {CW_DECODER_PATH}, true);
  long long csv_bytes = static_cast<long long>(fs::file_size(dir / "outputCW.csv"));
  std::vector<std::string> floor_argv = {
      CW_FLOOR_PATH, std::to_string(first.console_bytes), std::to_string(csv_bytes)};
  std::printf("input %lld bytes, console %lld bytes, csv %lld bytes\n", input_bytes,
              first.console_bytes, csv_bytes);

  std::vector<double> decoder_times, floor_times;
  long long peak_kib = first.peak_kib;
  for (long long i = 0; i < runs; ++i) {
    Measure decoder = run(dir, {CW_DECODER_PATH}, true);
    Measure floor = run(dir, floor_argv, false);
    decoder_times.push_back(decoder.seconds);
    floor_times.push_back(floor.seconds);
    peak_kib = std::max(peak_kib, decoder.peak_kib);
    std::printf("run %lld: decoder %.3f s, floor %.3f s\n", i + 1, decoder.seconds,
                floor.seconds);
    std::fflush(stdout);
  }

  double decoder_median = median(decoder_times);
  double floor_median = median(floor_times);
  std::printf("decoder: median %.3f s, min %.3f s\n", decoder_median,
              *std::min_element(decoder_times.begin(), decoder_times.end()));
  std::printf("floor:   median %.3f s, min %.3f s\n", floor_median,
              *std::min_element(floor_times.begin(), floor_times.end()));
  std::printf("ratio decoder/floor (medians): %.2f\n", decoder_median / floor_median);
  std::printf("peak resident size: %lld KiB for %lld frames, %lld KiB for 1000 frames\n",
              peak_kib, frames, small.peak_kib);
  return 0;
}
