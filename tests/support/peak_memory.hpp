#pragma once

// The peak memory of a child process, as the tests and the benchmark measure
// it: the most that it held resident over its whole life, which the system
// reports once the process has ended (a decoder still waiting is killed
// first).

#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>

namespace cw::test {

struct EndedProcess {
  int status = -1;     // as waitpid reports it
  long peak_kib = -1;  // the peak resident size, in KiB
};

// Waits for the child `pid` to end.
inline EndedProcess wait_for_end(pid_t pid) {
  EndedProcess ended;
  struct rusage usage {};
  if (wait4(pid, &ended.status, 0, &usage) == pid) ended.peak_kib = usage.ru_maxrss;
  return ended;
}

}  // namespace cw::test
