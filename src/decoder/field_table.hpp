#pragma once

// Every value of a decoded frame, described once: where its hexadecimal field
// stands in the frame line, how the field is turned into the value, and how
// the console and the CSV name it. The decoding, the per-record texts, the
// console block and the CSV header all walk this table in its order, which is
// the order of the CSV columns. A new field is a row here and the CwRecord
// member that it fills.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "decoder/cw_record.hpp"
#include "decoder/degree_sign.hpp"

namespace cw {

// How a field's hexadecimal value becomes the record's value.
enum class FieldKind {
  satellite_time,  // the value as read, in 64 bits
  switch_bit,      // one bit of the value: 1 for ON, 0 for OFF
  counter,         // the value as read
  real,            // the value in thousandths of its unit
  temperature,     // the value as 16-bit two's complement, in thousandths of a degree
};

constexpr bool is_real(FieldKind kind) {
  return kind == FieldKind::real || kind == FieldKind::temperature;
}

// What the table says of a field, besides the record member it fills.
struct FieldInfo {
  FieldKind kind;
  std::size_t position;  // of the hexadecimal field in the frame line
  std::size_t width;     // of the hexadecimal field
  int bit;               // for a switch: which bit of the field it is
  std::string_view csv_title;
  // The console line that opens this field's group, if the field opens one.
  std::string_view heading;
  // The console label, with the blanks that line up the group's equals signs.
  std::string_view label;
  // For a real: the unit that the console shows in brackets after it.
  std::string_view unit;
};

// A row of the table: the field and the CwRecord member it fills.
template <typename Value>
struct Field : FieldInfo {
  consteval Field(Value CwRecord::*member, FieldKind kind, std::size_t position,
                  std::size_t width, int bit, std::string_view csv_title,
                  std::string_view heading, std::string_view label, std::string_view unit)
      : FieldInfo{kind, position, width, bit, csv_title, heading, label, unit},
        member(member) {
    // Reals fill doubles and the rest integers, a switch is one of the
    // field's bits, and the field lies inside the frame line.
    if (is_real(kind) != std::is_floating_point_v<Value> ||
        (kind == FieldKind::switch_bit &&
         (bit < 0 || bit >= 4 * static_cast<int>(width))) ||
        position + width >= kFrameLineLength) {
      row_does_not_fit_its_field();
    }
  }

  Value CwRecord::*member;

 private:
  // Not constexpr: reaching it stops the compilation.
  static void row_does_not_fit_its_field();
};

// clang-format off
inline constexpr std::tuple kFields{
    //    member               kind                       pos wd bit CSV title        heading                     console label      unit
    Field(&CwRecord::sattime,  FieldKind::satellite_time, 13, 8, 0, "sattime(dec)", "",                         "sattime(dec) = ", ""),
    Field(&CwRecord::sw_TRP,   FieldKind::switch_bit,     21, 2, 0, "sw_TRP",       "Switch info (0:OFF,1:ON)", "TRP   = ",        ""),
    Field(&CwRecord::sw_FSK,   FieldKind::switch_bit,     21, 2, 1, "sw_FSK",       "",                         "FSK   = ",        ""),
    Field(&CwRecord::sw_QPSK,  FieldKind::switch_bit,     21, 2, 2, "sw_QPSK",      "",                         "QPSK  = ",        ""),
    Field(&CwRecord::sw_CAM,   FieldKind::switch_bit,     21, 2, 3, "sw_CAM",       "",                         "CAM   = ",        ""),
    Field(&CwRecord::sw_CDH,   FieldKind::switch_bit,     21, 2, 4, "sw_CDH",       "",                         "CDH   = ",        ""),
    Field(&CwRecord::sw_3_5V,  FieldKind::switch_bit,     21, 2, 5, "sw_3.5V",      "",                         "3.5V  = ",        ""),
    Field(&CwRecord::sw_heat,  FieldKind::switch_bit,     21, 2, 6, "sw_heat",      "",                         "heat  = ",        ""),
    Field(&CwRecord::sw_force, FieldKind::switch_bit,     21, 2, 7, "sw_force",     "",                         "force = ",        ""),
    Field(&CwRecord::rs_FMR,   FieldKind::counter,        23, 2, 0, "rs_FMR",       "Reset info(dec)",          "FMR = ",          ""),
    Field(&CwRecord::rs_CDH,   FieldKind::counter,        25, 2, 0, "rs_CDH",       "",                         "CDH = ",          ""),
    Field(&CwRecord::rs_CW,    FieldKind::counter,        27, 2, 0, "rs_CW",        "",                         "CW  = ",          ""),
    Field(&CwRecord::rs_EPS,   FieldKind::counter,        29, 2, 0, "rs_EPS",       "",                         "EPS = ",          ""),
    Field(&CwRecord::rs_SG,    FieldKind::counter,        31, 2, 0, "rs_SG",        "",                         "SG  = ",          ""),
    Field(&CwRecord::vv_d,     FieldKind::real,           33, 4, 0, "vv[V]",        "",                         "vv_d  = ",        "V"),
    Field(&CwRecord::vc_d,     FieldKind::real,           37, 4, 0, "vc[A]",        "",                         "vc_d  = ",        "A"),
    Field(&CwRecord::vt1_d,    FieldKind::temperature,    41, 4, 0, "vt1[" CW_DEGREE_CELSIUS "]", "",           "vt1_d = ",        CW_DEGREE_CELSIUS),
    Field(&CwRecord::vt2_d,    FieldKind::temperature,    45, 4, 0, "vt2[" CW_DEGREE_CELSIUS "]", "",           "vt2_d = ",        CW_DEGREE_CELSIUS),
    Field(&CwRecord::rg1_d,    FieldKind::temperature,    49, 4, 0, "rg1[" CW_DEGREE_CELSIUS "]", "",           "rg1_d = ",        CW_DEGREE_CELSIUS),
    Field(&CwRecord::rg2_d,    FieldKind::temperature,    53, 4, 0, "rg2[" CW_DEGREE_CELSIUS "]", "",           "rg2_d = ",        CW_DEGREE_CELSIUS),
};
// clang-format on

inline constexpr std::size_t kFieldCount = std::tuple_size_v<decltype(kFields)>;

// The rows without their members, for walking the table in a plain loop.
inline constexpr std::array<FieldInfo, kFieldCount> kFieldInfo = std::apply(
    [](const auto&... field) { return std::array<FieldInfo, kFieldCount>{field...}; },
    kFields);

// Calls `visit(field)` for every row, in table order. The calls are unrolled,
// so each one sees its row's member type and its constants.
template <typename Visit>
constexpr void for_each_field(Visit visit) {
  std::apply([&](const auto&... field) { (visit(field), ...); }, kFields);
}

}  // namespace cw
