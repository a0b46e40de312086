// Unsigned arithmetic that stops at the type's largest value instead of
// wrapping: for counters and sums whose overflow must read as "very many",
// never as a small number that slips under a limit.
//
// Thread-safety: pure functions, except `saturating_fetch_add`, which is one
// atomic read-modify-write of its counter.
#pragma once

#include <atomic>
#include <concepts>
#include <limits>
#include <type_traits>

namespace halyn_core {

template <class T>
concept SaturatingUnsigned = std::unsigned_integral<T> && !std::same_as<T, bool>;

// `a + b`, or the largest value of T when that does not fit.
template <SaturatingUnsigned T>
constexpr T saturating_add(T a, std::type_identity_t<T> b) {
  T sum{};
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<T>::max() : sum;
}

// Adds `amount` to `counter`, stopping at the largest value, and answers the
// value it replaced. A counter that already holds the largest value keeps it.
template <SaturatingUnsigned T>
T saturating_fetch_add(std::atomic<T>& counter, std::type_identity_t<T> amount,
                       std::memory_order order = std::memory_order_seq_cst) {
  T seen = counter.load(std::memory_order_relaxed);
  while (!counter.compare_exchange_weak(seen, saturating_add(seen, amount), order, std::memory_order_relaxed)) {
  }
  return seen;
}

}  // namespace halyn_core
