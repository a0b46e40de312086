// Saturating arithmetic: a result that does not fit is the nearest value
// that does, never a wrapped one. Counts, sizes, token estimates and expiry
// times are summed with these so that a huge figure stays huge (and is
// refused by whatever limit it meets) instead of wrapping round to a small
// one that slips under it.
//
// `add`, `sub` and `mul` take 64-bit unsigned or signed operands; `add` also
// takes a narrower unsigned type, which stops at its own largest value.
// `truncate_to_u64` and `truncate_to_i64` turn a real number into a count
// the same way.
// `fetch_add` is the same sum on an atomic counter.
//
// Thread-safety: pure functions, except `fetch_add`, which is one atomic
// read-modify-write of its counter.
#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace halyn_core::saturating {

constexpr std::uint64_t add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// `a - b`, 0 when `b` is the larger.
constexpr std::uint64_t sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

constexpr std::uint64_t mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<std::uint64_t>::max() : product;
}

// The signed forms go to the largest or the smallest value, by the sign of
// the exact result.
constexpr std::int64_t add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

constexpr std::int64_t sub(std::int64_t a, std::int64_t b) {
  std::int64_t difference = 0;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

constexpr std::int64_t mul(std::int64_t a, std::int64_t b) {
  std::int64_t product = 0;
  if (!__builtin_mul_overflow(a, b, &product)) return product;
  return (a < 0) == (b < 0) ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// An unsigned type narrower than 64 bits (not bool).
template <class T>
concept NarrowUnsigned = std::unsigned_integral<T> && !std::same_as<T, bool> && (sizeof(T) < sizeof(std::uint64_t));

template <NarrowUnsigned T>
constexpr T add(T a, std::type_identity_t<T> b) {
  T sum{};
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<T>::max() : sum;
}

// `value` truncated towards zero to an unsigned count: negative values and
// NaN give 0, values past the largest count give the largest count.
constexpr std::uint64_t truncate_to_u64(double value) {
  if (!(value > 0)) return 0;
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

// `value` truncated towards zero to a signed count: NaN gives 0, values
// beyond either end give that end. A plain cast of such a value is undefined.
constexpr std::int64_t truncate_to_i64(double value) {
  if (value != value) return 0;
  if (value >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (value < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

// Adds `amount` to `counter`, stopping at the largest value, and answers the
// value it replaced. A counter that already holds the largest value keeps it.
template <class T>
  requires std::unsigned_integral<T> && (!std::same_as<T, bool>)
T fetch_add(std::atomic<T>& counter, std::type_identity_t<T> amount,
            std::memory_order order = std::memory_order_seq_cst) {
  T seen = counter.load(std::memory_order_relaxed);
  while (!counter.compare_exchange_weak(seen, static_cast<T>(add(seen, amount)), order, std::memory_order_relaxed)) {
  }
  return seen;
}

}  // namespace halyn_core::saturating
