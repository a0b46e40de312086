// A stable sort that stays sound under any "before" predicate.
//
// `std::stable_sort` needs a strict weak order; a comparator that lets a
// score that is not a number compare equal to everything is not one, and the
// standard sorts promise nothing then (not even staying inside the range).
// This bottom-up merge sort only ever asks `before(later, earlier)` and takes
// the later element first only when that holds, so it ends, stays in bounds
// and keeps equal elements in their input order whatever the predicate says.
// With a strict weak order it sorts as `std::stable_sort` does.
//
// Cost: O(n log n) predicate calls and moves, one buffer of n elements.
// Thread-safety: none needed; it touches only the vector it is given.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace halyn_core {

// Sorts `items` so that no element stands after one it is `before`, keeping
// the input order of elements neither of which is before the other.
template <class T, class Before>
void stable_merge_sort(std::vector<T>& items, Before&& before) {
  const std::size_t n = items.size();
  if (n < 2) return;
  std::vector<T> buffer;
  buffer.reserve(n);
  for (std::size_t width = 1; width < n; width *= 2) {
    buffer.clear();
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, n);
      const std::size_t hi = std::min(lo + 2 * width, n);
      std::size_t i = lo, j = mid;
      while (i < mid && j < hi) {
        buffer.push_back(before(items[j], items[i]) ? std::move(items[j++]) : std::move(items[i++]));
      }
      while (i < mid) buffer.push_back(std::move(items[i++]));
      while (j < hi) buffer.push_back(std::move(items[j++]));
    }
    items.swap(buffer);
  }
}

}  // namespace halyn_core
