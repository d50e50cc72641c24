#pragma once

// The peak memory of a running child process, as the tests and the benchmark
// measure it: the most that its program has held resident since it started,
// as the system counts it (VmHWM). The count that wait4() reports once the
// process has ended would also hold what the process held before it started
// the program, a copy of the parent made by fork().

#include <sys/types.h>

#include <fstream>
#include <string>

namespace cw::test {

// In KiB, or -1 when the process is not there to ask.
inline long peak_resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace cw::test
