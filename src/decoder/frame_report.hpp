#pragma once

#include <cstdint>

#include "decoder/record_texts.hpp"
#include "decoder/text_writer.hpp"

namespace cw {

// Writes the console block of one frame: its counter k, then every value of
// its record under a label, grouped as satellite time, switches, reset
// counters and analogue values.
void print_frame_block(TextWriter& console, std::int64_t k, const RecordTexts& texts);

}  // namespace cw
