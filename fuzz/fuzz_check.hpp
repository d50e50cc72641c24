#pragma once

// What every fuzz target does when a property it checks does not hold: says
// which, and aborts, so that libFuzzer keeps the input that broke it.

#include <cstdio>
#include <cstdlib>

namespace cw::fuzz {

inline void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
  }
}

}  // namespace cw::fuzz
