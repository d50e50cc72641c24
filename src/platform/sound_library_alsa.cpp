// ALSA's messages, on Linux: PortAudio's ALSA host calls the library, which
// prints what it finds wrong to standard error unless it is handed a
// handler of its own.

#include <alsa/asoundlib.h>

#include "platform/sound_library.hpp"

namespace cw {

namespace {
// Takes ALSA's printf-style message and drops it.
extern "C" void drop_message(const char*, int, const char*, int, const char*, ...) {}
}  // namespace

void quiet_sound_library_messages() { snd_lib_error_set_handler(drop_message); }

}  // namespace cw
