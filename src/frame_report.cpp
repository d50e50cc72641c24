#include "frame_report.hpp"

#include <cstddef>

#include "degree_sign.hpp"
#include "number_format.hpp"

namespace cw {

namespace {

// The block's texts, in the order of its lines. Each labelled line ends like
// every console message, in CR and LF.
constexpr FixedText kCounterLabel = "\r\nk=";
constexpr FixedText kSattimeLabel = "sattime(dec) = ";
constexpr FixedText kSwitchHeading = "Switch info (0:OFF,1:ON)\r\n";
constexpr FixedText kSwitchLabels[] = {"TRP   = ", "FSK   = ", "QPSK  = ", "CAM   = ",
                                       "CDH   = ", "3.5V  = ", "heat  = ", "force = "};
constexpr FixedText kResetHeading = "Reset info(dec)\r\n";
constexpr FixedText kResetLabels[] = {"FMR = ", "CDH = ", "CW  = ", "EPS = ", "SG  = "};
constexpr FixedText kRealLabels[] = {
    "vv_d  = ", "vc_d  = ", "vt1_d = ", "vt2_d = ", "rg1_d = ", "rg2_d = "};
constexpr FixedText kRealUnits[] = {" [V]\r\n",
                                    " [A]\r\n",
                                    " [" CW_DEGREE_CELSIUS "]\r\n",
                                    " [" CW_DEGREE_CELSIUS "]\r\n",
                                    " [" CW_DEGREE_CELSIUS "]\r\n",
                                    " [" CW_DEGREE_CELSIUS "]\r\n"};
constexpr FixedText kLineEnd = "\r\n";

constexpr std::size_t kSwitches = std::size(kSwitchLabels);
constexpr std::size_t kResets = std::size(kResetLabels);
constexpr std::size_t kReals = std::size(kRealLabels);

// The most that one block can take: every fixed text at full capacity, and
// every number at its longest.
constexpr std::size_t kIntegers = 2 + kSwitches + kResets;
constexpr std::size_t kFixedTexts = 2 * kIntegers + 2 + 2 * kReals;
constexpr std::size_t kMaxBlockSize = kFixedTexts * FixedText::kCapacity +
                                      kIntegers * kMaxIntegerChars +
                                      kReals * kMaxFixed3Chars;
static_assert(kMaxBlockSize <= TextWriter::kBufferSize);

char* integer_line(char* out, const FixedText& label, std::int64_t value) {
  out = put(out, label);
  out = write_integer(out, value);
  return put(out, kLineEnd);
}

}  // namespace

void print_frame_block(TextWriter& console, std::int64_t k, const CwRecord& record) {
  const std::int32_t switches[kSwitches] = {
      record.sw_TRP, record.sw_FSK,  record.sw_QPSK, record.sw_CAM,
      record.sw_CDH, record.sw_3_5V, record.sw_heat, record.sw_force};
  const std::int32_t resets[kResets] = {record.rs_FMR, record.rs_CDH, record.rs_CW,
                                        record.rs_EPS, record.rs_SG};
  const double reals[kReals] = {record.vv_d,  record.vc_d,  record.vt1_d,
                                record.vt2_d, record.rg1_d, record.rg2_d};

  char* out = console.reserve(kMaxBlockSize);
  out = integer_line(out, kCounterLabel, k);
  out = integer_line(out, kSattimeLabel, record.sattime);
  out = put(out, kSwitchHeading);
  for (std::size_t i = 0; i < kSwitches; ++i) {
    out = integer_line(out, kSwitchLabels[i], switches[i]);
  }
  out = put(out, kResetHeading);
  for (std::size_t i = 0; i < kResets; ++i) {
    out = integer_line(out, kResetLabels[i], resets[i]);
  }
  for (std::size_t i = 0; i < kReals; ++i) {
    out = put(out, kRealLabels[i]);
    out = write_fixed3(out, reals[i]);
    out = put(out, kRealUnits[i]);
  }
  console.commit(out);
}

}  // namespace cw
