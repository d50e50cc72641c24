#pragma once

// The value that a given share of a set of numbers lies at or below, found
// by partial ordering (std::nth_element, linear on average) in place of a
// sort: the levels of noise and tone, the keying's levels and the tone's
// smoothed frequency are all such values, measured many times a second.
// Each reorders the values it is given; none may be empty.

#include <algorithm>
#include <cstddef>
#include <span>

namespace cw::listen {

// The value at `index` of `values` in ascending order.
template <typename T>
T at_rank(std::span<T> values, std::size_t index) {
  const auto at = values.begin() + static_cast<std::ptrdiff_t>(index);
  std::nth_element(values.begin(), at, values.end());
  return *at;
}

// The value at `share` (0: the least, 1: the greatest) of the way through
// `values` in ascending order, the rank rounded down.
template <typename T>
T quantile(std::span<T> values, double share) {
  return at_rank(
      values, static_cast<std::size_t>(share * static_cast<double>(values.size() - 1)));
}

// The middle value, or the upper of the two middle ones.
template <typename T>
T median(std::span<T> values) {
  return at_rank(values, values.size() / 2);
}

}  // namespace cw::listen
