// The sound library's needs on Windows: its host APIs print nothing.

#include "platform/sound_library.hpp"

namespace cw {

void quiet_sound_library_messages() {}

}  // namespace cw
