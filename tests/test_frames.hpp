#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Frame lines shared by the tests.
namespace cw::test {

// A normal-mode frame line without its LF: satellite time 123456, switches
// A5, resets 1 to 5, vv 3.7 V, vc 0.5 A, temperatures 2.5, -0.2, 0 and
// -32.768 degrees.
inline constexpr std::string_view kExampleFrame =
    "XXXXXXXXXXX020001E240A501020304050E7401F409C4FF3800008000";

// The example frame with the characters from `position` on replaced by
// `text`.
inline std::string frame_with(std::size_t position, std::string_view text) {
  std::string frame(kExampleFrame);
  frame.replace(position, text.size(), text);
  return frame;
}

}  // namespace cw::test
