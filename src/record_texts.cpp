/*
 * Writes a record's values once into a shared buffer, integers before reals, each followed by a
 * comma, and notes where each text starts.
 */
#include "record_texts.hpp"

namespace cw {

RecordTexts::RecordTexts(const CwRecord& record) {
  const std::int64_t integers[kIntegerCount] = {
      record.sattime, record.sw_TRP,  record.sw_FSK,  record.sw_QPSK,  record.sw_CAM,
      record.sw_CDH,  record.sw_3_5V, record.sw_heat, record.sw_force, record.rs_FMR,
      record.rs_CDH,  record.rs_CW,   record.rs_EPS,  record.rs_SG};
  const double reals[kRealCount] = {record.vv_d,  record.vc_d,  record.vt1_d,
                                    record.vt2_d, record.rg1_d, record.rg2_d};

  char* const begin = bytes_.data();
  char* out = begin;
  std::size_t i = 0;
  auto end_text = [&](char* end) {
    *end++ = ',';
    // The next text starts just past this comma: a first value written as "12" makes starts_[1] 3.
    starts_[++i] = static_cast<std::uint16_t>(end - begin);
    return end;
  };
  starts_[0] = 0;
  for (std::int64_t value : integers) out = end_text(write_integer(out, value));
  for (double value : reals) out = end_text(write_fixed3(out, value));
}

}  // namespace cw
