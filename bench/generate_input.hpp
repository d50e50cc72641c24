#pragma once

#include <cstdint>
#include <string>

namespace cw::bench {

// A receiver log with `frames` normal-mode frame lines:
// increasing satellite times, varying switches, small reset counters,
// plausible voltages, currents and temperatures (negative ones too), mixed
// with noise lines, blank lines and frame-length lines in another mode, with
// CR LF line ends. The same seed gives the same file.
std::string generate_log(std::int64_t frames, std::uint64_t seed);

// Writes generate_log(frames, seed) to `path`; false when it cannot.
bool write_log(const std::string& path, std::int64_t frames, std::uint64_t seed);

}  // namespace cw::bench
