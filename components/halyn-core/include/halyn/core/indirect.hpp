// An owned value kept on the heap that behaves as the value itself.
//
// `Indirect<T>` lets a record hold a member of its own type, or of a type
// that holds it again (a step whose body is a step), while staying a plain
// value: copying copies the value held, deeply; moving hands the allocation
// over. T may be incomplete where an `Indirect<T>` member is declared and
// must be complete where one is made, copied or destroyed.
//
// A moved-from Indirect holds nothing and may only be assigned to or
// destroyed.
//
// JSON form: that of T (Codec<Indirect<T>> reads and writes the value held).
//
// Thread-safety: a value type.
#pragma once

#include <utility>

#include "halyn/core/json_codec.hpp"

namespace halyn_core {

template <class T>
class Indirect {
 public:
  Indirect() : value_(new T()) {}
  Indirect(T value) : value_(new T(std::move(value))) {}  // NOLINT(google-explicit-constructor): stands for T
  Indirect(const Indirect& other) : value_(new T(*other.value_)) {}
  Indirect(Indirect&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
  Indirect& operator=(const Indirect& other) {
    if (this != &other) *this = Indirect(other);
    return *this;
  }
  Indirect& operator=(Indirect&& other) noexcept {
    if (this != &other) {
      delete value_;
      value_ = std::exchange(other.value_, nullptr);
    }
    return *this;
  }
  ~Indirect() { delete value_; }

  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return value_; }
  const T* operator->() const { return value_; }

 private:
  T* value_;
};

}  // namespace halyn_core

namespace halyn_core::json {

template <class T>
struct Codec<Indirect<T>> {
  template <AnyReader R>
  static Status read(R& r, Indirect<T>& out) {
    return Codec<T>::read(r, *out);
  }
  static void write(Writer& w, const Indirect<T>& value) { Codec<T>::write(w, *value); }
};

}  // namespace halyn_core::json
