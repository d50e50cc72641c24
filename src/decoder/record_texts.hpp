#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "decoder/cw_record.hpp"
#include "decoder/field_table.hpp"
#include "decoder/number_format.hpp"

namespace cw {

// The values of a record as decimal text, in table order: integers as "%d"
// writes them, reals as "%1.3f" does. Both outputs show the same texts, so
// each value is formatted once per frame.
class RecordTexts {
 public:
  static constexpr std::size_t kCount = kFieldCount;
  static constexpr std::size_t kRealCount = [] {
    std::size_t reals = 0;
    for (const FieldInfo& field : kFieldInfo) reals += is_real(field.kind);
    return reals;
  }();
  static constexpr std::size_t kIntegerCount = kCount - kRealCount;
  // The most that joined() can hold.
  static constexpr std::size_t kMaxJoinedSize =
      kIntegerCount * kMaxIntegerChars + kRealCount * kMaxFixed3Chars + kCount - 1;
  // What copy_to() may write past the end of a text.
  static constexpr std::size_t kCopySlack = 16;

  explicit RecordTexts(const CwRecord& record);

  // The text of value `i`, in field order.
  std::string_view operator[](std::size_t i) const {
    return {bytes_.data() + starts_[i],
            static_cast<std::size_t>(starts_[i + 1] - starts_[i] - 1)};
  }

  // Copies text `i` to `out`, which needs room for its size and kCopySlack
  // more bytes; returns the end of the copy. Short texts, the usual ones, go
  // as one copy of fixed size, which is faster than one of varying size.
  char* copy_to(char* out, std::size_t i) const {
    std::string_view text = (*this)[i];
    if (text.size() <= kCopySlack) {
      std::memcpy(out, text.data(), kCopySlack);
    } else {
      std::memcpy(out, text.data(), text.size());
    }
    return out + text.size();
  }

  // All texts in field order, separated by commas.
  std::string_view joined() const {
    return {bytes_.data(), static_cast<std::size_t>(starts_[kCount] - 1)};
  }

 private:
  // Each text is followed by a comma; starts_[i] is where text i begins, and
  // starts_[kCount] is one past the last comma. The slack lets copy_to()
  // read a fixed size from the last text.
  std::array<char, kMaxJoinedSize + 1 + kCopySlack> bytes_;
  std::array<std::uint16_t, kCount + 1> starts_;
};

}  // namespace cw
