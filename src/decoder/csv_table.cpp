/*
 * Writes the table's header from the titles in kFieldInfo, so its columns follow the field table,
 * and each row by copying the record's joined text into reserved buffer space.
 */
#include "decoder/csv_table.hpp"

#include <cstring>
#include <string_view>

#include "decoder/field_table.hpp"

namespace cw {

namespace {

constexpr FixedText kRowEnd = "\n";
constexpr std::size_t kMaxRowSize = RecordTexts::kMaxJoinedSize + FixedText::kCapacity;
static_assert(kMaxRowSize <= TextWriter::kBufferSize);

}  // namespace

void write_csv_header(TextWriter& csv) {
  // Empty before the first title only, so the line has no leading comma.
  std::string_view separator = "";
  for (const FieldInfo& field : kFieldInfo) {
    csv.text(separator);
    csv.text(field.csv_title);
    separator = ",";
  }
  csv.text("\n");
}

void write_csv_row(TextWriter& csv, const RecordTexts& texts) {
  std::string_view row = texts.joined();
  char* out = csv.reserve(kMaxRowSize);
  std::memcpy(out, row.data(), row.size());
  csv.commit(put(out + row.size(), kRowEnd));
}

}  // namespace cw
