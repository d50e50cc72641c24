#pragma once

// The receiver log's frame line, which cw_listen writes and cw_decoder
// reads: the frame's characters after a prefix, and the LF. Everything that
// knows where a frame stands in a line takes it from here.

#include <cstddef>
#include <string_view>

namespace cw {

// A frame line is a piece that counts exactly this many characters (57 and
// the LF; text_reader.hpp says what a piece is and what of it counts)...
inline constexpr std::size_t kFrameLineLength = 58;

// ...with its mode code here, "02" for normal CW mode.
inline constexpr std::size_t kModeCodePosition = 11;
inline constexpr std::string_view kNormalModeCode = "02";

// Before the frame stand as many characters as before its mode code:
// cw_listen writes the time there, "[HH:MM:SS] ".
inline constexpr std::size_t kFramePrefixLength = kModeCodePosition;

// The frame itself: everything after the prefix but the LF.
inline constexpr std::size_t kFrameCharacters = kFrameLineLength - 1 - kFramePrefixLength;

// True when `line` carries the normal-mode code. The line must be a frame
// line's length.
inline bool has_normal_mode(std::string_view line) {
  return line.substr(kModeCodePosition, kNormalModeCode.size()) == kNormalModeCode;
}

}  // namespace cw
