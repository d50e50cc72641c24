#pragma once

#include "record_texts.hpp"
#include "text_writer.hpp"

namespace cw {

// The telemetry table: a header line, then one row per frame with the
// record's twenty values in field order, comma-separated, reals with three
// decimals.
void write_csv_header(TextWriter& csv);
void write_csv_row(TextWriter& csv, const RecordTexts& texts);

}  // namespace cw
