// Definitions of the codecs of the common types and of the building blocks
// declared in json_codec.hpp, whose opening comment is their documentation.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/secret_text.hpp"

namespace halyn_core::json {

template <>
struct Codec<bool> {
  template <AnyReader R>
  static Status read(R& r, bool& out) {
    HALYN_ASSIGN_OR_RETURN(out, internal::walked(r).read_bool("a boolean"));
    return {};
  }
  static void write(Writer& w, bool v) { w.boolean(v); }
};

// Integers read from integer numbers only: a float is an invalid type, a
// number outside the type's range an invalid value ("invalid value: integer
// `-1`, expected u32").
template <class I>
  requires std::is_integral_v<I> && (!std::is_same_v<I, bool>) && (!std::is_same_v<I, char>)
struct Codec<I> {
  static constexpr std::string_view name() {
    constexpr bool s = std::is_signed_v<I>;
    switch (sizeof(I)) {
      case 1: return s ? "i8" : "u8";
      case 2: return s ? "i16" : "u16";
      case 4: return s ? "i32" : "u32";
      default: return s ? "i64" : "u64";
    }
  }
  template <AnyReader R>
  static Status read(R& r, I& out) {
    HALYN_ASSIGN_OR_RETURN(const Number n, internal::walked(r).read_number(name()));
    using L = std::numeric_limits<I>;
    switch (n.type) {
      case Number::Type::unsigned_integer:
        if (n.u > static_cast<std::uint64_t>(L::max())) return r.fail(invalid_value(describe(n), name()));
        out = static_cast<I>(n.u);
        return {};
      case Number::Type::signed_integer:
        if (n.i < static_cast<std::int64_t>(L::min()) ||
            (n.i >= 0 && static_cast<std::uint64_t>(n.i) > static_cast<std::uint64_t>(L::max())))
          return r.fail(invalid_value(describe(n), name()));
        out = static_cast<I>(n.i);
        return {};
      case Number::Type::floating:
        break;
    }
    return r.fail(invalid_type(describe(n), name()));
  }
  static void write(Writer& w, I v) {
    if constexpr (std::is_signed_v<I>) {
      w.signed_integer(v);
    } else {
      w.unsigned_integer(v);
    }
  }
};

namespace internal {

// The float nearest to `value` under IEEE round-to-nearest-even. A plain
// cast is undefined beyond the float range, so the values rounding past the
// largest float become infinities here: those from the midpoint between it
// and 2^128 up, the midpoint included (its even neighbour is 2^128).
inline float nearest_float(double value) {
  constexpr double kLargest = std::numeric_limits<float>::max();
  constexpr double kOverflow = 0x1.ffffffp127;  // kLargest + half its unit in the last place
  if (value >= kOverflow) return std::numeric_limits<float>::infinity();
  if (value <= -kOverflow) return -std::numeric_limits<float>::infinity();
  if (value > kLargest) return std::numeric_limits<float>::max();
  if (value < -kLargest) return std::numeric_limits<float>::lowest();
  return static_cast<float>(value);  // NaN stays NaN
}

}  // namespace internal

// Floats read from any number (integers convert, every 64-bit integer lying
// within the float range).
template <class F>
  requires std::is_floating_point_v<F>
struct Codec<F> {
  static constexpr std::string_view name() { return sizeof(F) == 4 ? "f32" : "f64"; }
  template <AnyReader R>
  static Status read(R& r, F& out) {
    HALYN_ASSIGN_OR_RETURN(const Number n, internal::walked(r).read_number(name()));
    switch (n.type) {
      case Number::Type::unsigned_integer: out = static_cast<F>(n.u); break;
      case Number::Type::signed_integer: out = static_cast<F>(n.i); break;
      case Number::Type::floating:
        if constexpr (sizeof(F) == 4) {
          out = internal::nearest_float(n.f);
        } else {
          out = static_cast<F>(n.f);
        }
        break;
    }
    return {};
  }
  static void write(Writer& w, F v) {
    if constexpr (sizeof(F) == 4) {
      w.floating32(v);
    } else {
      w.floating(static_cast<double>(v));
    }
  }
};

template <>
struct Codec<std::string> {
  template <AnyReader R>
  static Status read(R& r, std::string& out) {
    HALYN_ASSIGN_OR_RETURN(const std::string_view s, internal::walked(r).read_string("a string"));
    out.assign(s);
    return {};
  }
  static void write(Writer& w, const std::string& v) { w.string(v); }
};

// A file-system path: its bytes, as a JSON string. A writer whose output
// must be valid UTF-8 checks the path first (a path may hold any bytes).
template <>
struct Codec<std::filesystem::path> {
  template <AnyReader R>
  static Status read(R& r, std::filesystem::path& out) {
    HALYN_ASSIGN_OR_RETURN(const std::string_view s, internal::walked(r).read_string("a path"));
    out = std::filesystem::path(std::string(s));
    return {};
  }
  static void write(Writer& w, const std::filesystem::path& v) { w.string(v.native()); }
};

// A secret of a token record: its bytes, as a JSON string. Writing reveals
// it, which is what a secret store's own file needs; see secret_text.hpp.
template <>
struct Codec<SecretText> {
  template <AnyReader R>
  static Status read(R& r, SecretText& out) {
    HALYN_ASSIGN_OR_RETURN(const std::string_view s, internal::walked(r).read_string("a string"));
    out = SecretText(std::string(s));
    return {};
  }
  static void write(Writer& w, const SecretText& v) { w.string(v.reveal()); }
};

// Null or absent reads as none; a present value is read by `Inner`.
template <class Inner>
struct OptionalCodec {
  Inner inner{};

  template <AnyReader R, class T>
  Status read(R& reader, std::optional<T>& out) const {
    auto& r = internal::walked(reader);
    HALYN_ASSIGN_OR_RETURN(const Kind k, r.peek());
    if (k == Kind::null) {
      out.reset();
      return r.read_null("option");
    }
    T value{};
    if (auto s = inner.read(r, value); !s) return s;
    out = std::move(value);
    return {};
  }
  template <class T>
  void write(Writer& w, const std::optional<T>& v) const {
    if (v) {
      inner.write(w, *v);
    } else {
      w.null();
    }
  }
};

template <class T>
struct Codec<std::optional<T>> : OptionalCodec<Codec<T>> {};

// Reads a JSON array element by element with `Inner`.
template <class Inner>
struct SequenceCodec {
  Inner inner{};

  template <AnyReader R, class Seq>
  Status read(R& reader, Seq& out) const {
    auto& r = internal::walked(reader);
    if (auto s = r.begin_array("a sequence"); !s) return s;
    if constexpr (requires(std::size_t n) { out.reserve(n); }) {
      if (const std::size_t n = r.length_hint(); n != 0) out.reserve(out.size() + n);
    }
    Status status = read_elements(r, out);
    if (!status) {
      (void)r.end_array(true);
      return r.fail(std::move(status.error()));
    }
    if (auto s = r.end_array(false); !s) return r.fail(std::move(s.error()));
    return {};
  }
  template <class Seq>
  void write(Writer& w, const Seq& v) const {
    w.begin_array();
    for (const auto& element : v) inner.write(w, element);
    w.end_array();
  }

 private:
  template <class R, class Seq>
  Status read_elements(R& r, Seq& out) const {
    if constexpr (std::is_same_v<R, TapeReader> && std::is_same_v<Inner, Codec<std::string>> &&
                  std::is_same_v<typename Seq::value_type, std::string>) {
      // Each string is built straight from its text.
      while (r.more_elements()) {
        HALYN_ASSIGN_OR_RETURN(const std::string_view element, r.read_string("a string"));
        out.emplace_back(element);
      }
      return {};
    } else {
      while (true) {
        HALYN_ASSIGN_OR_RETURN(const bool more, internal::next_element(r));
        if (!more) return {};
        if (auto s = inner.read(r, out.emplace_back()); !s) return s;
      }
    }
  }
};

template <class T, class A>
struct Codec<std::vector<T, A>> : SequenceCodec<Codec<T>> {};

namespace internal {

template <class Map>
constexpr bool kHashMap = false;
template <class K, class V, class H, class E, class A>
constexpr bool kHashMap<std::unordered_map<K, V, H, E, A>> = true;

// An empty hash map in the state a fresh one reaches with its first member
// (its bucket array and the size at which it next grows), the member taken
// out again. A fresh map copied from it and then filled holds the same
// buckets in the same order as one filled from fresh: the states meet after
// the first insertion, and copying it spares the growth policy's search for
// a bucket count, which costs more than inserting a small map's members.
// Never destroyed, so no exit path frees it.
template <class Map>
const Map& first_member_shape() {
  static const Map& shape = *new Map([] {
    Map m;
    m.try_emplace(typename Map::key_type{});
    m.clear();
    return m;
  }());
  return shape;
}

}  // namespace internal

// Reads a JSON object as a map from its keys; a key given twice keeps its last value.
template <class Inner>
struct MapCodec {
  Inner inner{};

  template <AnyReader R, class Map>
  Status read(R& reader, Map& out) const {
    auto& r = internal::walked(reader);
    if (auto s = r.begin_object("a map"); !s) return s;
    Status status = read_members(r, out);
    if (!status) {
      (void)r.end_object(true);
      return r.fail(std::move(status.error()));
    }
    if (auto s = r.end_object(false); !s) return r.fail(std::move(s.error()));
    return {};
  }
  template <class Map>
  void write(Writer& w, const Map& v) const {
    w.begin_object();
    for (const auto& [k, value] : v) {
      w.key(k);
      inner.write(w, value);
    }
    w.end_object();
  }

 private:
  // Over a tape each value is read in its member's place, a key given again
  // reading into a fresh value there: a read that fails is read again from
  // the text, so a map left half filled is never seen. The key is built once,
  // in its node, rather than once aside and again when moved in.
  template <class Map>
  Status read_members(TapeReader& r, Map& out) const {
    if constexpr (internal::kHashMap<Map>) {
      const Map& shape = internal::first_member_shape<Map>();
      if (r.length_hint() != 0 && out.empty() && out.bucket_count() == 1 &&
          out.max_load_factor() == shape.max_load_factor())
        out = shape;
    }
    while (true) {
      const std::string_view key = r.next_key_view();
      if (key.data() == nullptr) return {};
      if constexpr (std::is_same_v<Inner, Codec<Json>> && std::is_same_v<typename Map::mapped_type, Json>) {
        // A free-form value that is no container is made in its node, not
        // made null there and then replaced.
        if (const std::optional<internal::TapeScalar> value = r.next_scalar()) {
          auto [member, added] =
              out.emplace(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple(*value));
          if (!added) member->second = *value;
          continue;
        }
      }
      auto [member, added] = out.emplace(std::piecewise_construct, std::forward_as_tuple(key), std::tuple<>());
      if (!added) member->second = typename Map::mapped_type{};
      if (auto s = inner.read(r, member->second); !s) return s;
    }
  }

  template <class Map>
  Status read_members(Reader& r, Map& out) const {
    while (true) {
      std::string_view key;
      HALYN_ASSIGN_OR_RETURN(const bool more, internal::next_key(r, key));
      if (!more) return {};
      std::string name(key);
      if (auto s = r.begin_member(); !s) return s;
      typename Map::mapped_type value{};
      if (auto s = inner.read(r, value); !s) return s;
      out.insert_or_assign(std::move(name), std::move(value));
    }
  }
};

struct ObjectCodec {
  template <AnyReader R>
  static Status read(R& reader, Json& out) {
    auto& r = internal::walked(reader);
    HALYN_ASSIGN_OR_RETURN(const Kind kind, r.peek());
    if (kind != Kind::object) return std::unexpected(r.invalid_type("a map"));
    return Codec<Json>::read(r, out);
  }
  static void write(Writer& w, const Json& value) { w.value(value); }
};

template <class V, class C, class A>
struct Codec<std::map<std::string, V, C, A>> : MapCodec<Codec<V>> {};
// Hash order differs between two equal maps, so members are written in
// sorted key order, as generic JSON objects are: equal values write equal text.
template <class V, class H, class E, class A>
struct Codec<std::unordered_map<std::string, V, H, E, A>> : MapCodec<Codec<V>> {
  void write(Writer& w, const std::unordered_map<std::string, V, H, E, A>& v) const {
    // Most maps written are a handful of members, sorted on the stack: a
    // record's parameters, its declared effects.
    using Member = const std::pair<const std::string, V>*;
    std::array<Member, 8> few;
    std::vector<Member> many;
    if (v.size() > few.size()) many.resize(v.size());
    const std::span<Member> members =
        v.size() > few.size() ? std::span<Member>(many) : std::span<Member>(few).first(v.size());
    std::size_t filled = 0;
    for (const auto& member : v) members[filled++] = &member;
    std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    w.begin_object();
    for (const auto* member : members) {
      w.key(member->first);
      this->inner.write(w, member->second);
    }
    w.end_object();
  }
};

}  // namespace halyn_core::json
