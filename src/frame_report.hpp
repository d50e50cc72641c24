#pragma once

#include <cstdint>

#include "cw_record.hpp"
#include "text_writer.hpp"

namespace cw {

// Writes the console block of one frame: its counter k, then every value of
// the record under a label, grouped as satellite time, switches, reset
// counters and analogue values.
void print_frame_block(TextWriter& console, std::int64_t k, const CwRecord& record);

}  // namespace cw
