#pragma once

#include "decoder/record_texts.hpp"
#include "decoder/text_writer.hpp"

namespace cw {

// The telemetry table: a header line with the field table's column titles,
// then one row per frame with the record's values in table order,
// comma-separated, reals with three decimals. Every line ends in CR LF.
void write_csv_header(TextWriter& csv);
void write_csv_row(TextWriter& csv, const RecordTexts& texts);

}  // namespace cw
