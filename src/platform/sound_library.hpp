#pragma once

// What the sound library needs of the system beyond platform.hpp, apart so
// that only cw_listen links it: on Linux, ALSA's own error messages (a
// device that went away, a plug-in that found no server) are turned off,
// since the listener says what went wrong in its own words; elsewhere
// nothing is needed.

namespace cw {

void quiet_sound_library_messages();

}  // namespace cw
