// Definitions of the record, enumeration and tagged-union declarations of
// record.hpp, whose opening comment is their documentation.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/record.hpp"

namespace halyn_core::json {

enum class Presence : std::uint8_t { required, defaulted, optional };

// One field of a record, its type erased; built from a Field (below). The
// calls are plain functions given the field's bound member and codec, so a
// read costs one indirect call per field; `read_tape` is `read` compiled for
// the TapeReader, whose calls then bind directly.
template <class T>
struct FieldInfo {
  std::string_view name;
  // A second key the field is read under; empty for none.
  std::string_view alias;
  // Whether the name needs no escape in JSON text (set by Record).
  bool plain_name = false;
  Presence presence = Presence::required;
  // An array that ends before the field is too short, even though an object
  // may leave the field out.
  bool counted_in_array = false;
  std::shared_ptr<const void> bound;  // what the functions below are given
  Status (*read)(const void* bound, Reader&, T&) = nullptr;
  Status (*read_tape)(const void* bound, TapeReader&, T&) = nullptr;
  void (*write)(const void* bound, Writer&, const T&) = nullptr;
  bool (*omitted)(const void* bound, const T&) = nullptr;  // when set and true: left out on writing
  void (*fill)(const void* bound, T&) = nullptr;           // when set: applied when the field is absent
};

template <class M>
struct MemberTraits {
  using value_type = M;
  static constexpr bool optional = false;
};
template <class U>
struct MemberTraits<std::optional<U>> {
  using value_type = U;
  static constexpr bool optional = true;
};

// A field's member and codec (the value inside an optional read through
// OptionalCodec), with the callables of or_else and omit_if, and the plain
// functions FieldInfo calls on them.
template <class T, class M, class C>
struct BoundField {
  using MemberCodec = std::conditional_t<MemberTraits<M>::optional, OptionalCodec<C>, C>;

  M T::*member;
  MemberCodec codec;
  std::function<void(T&)> make_value;
  std::function<bool(const T&)> omit_value;

  static const BoundField& of(const void* bound) { return *static_cast<const BoundField*>(bound); }
  template <class R>
  static Status read(const void* bound, R& r, T& t) {
    return of(bound).codec.read(r, t.*of(bound).member);
  }
  static void write(const void* bound, Writer& w, const T& t) { of(bound).codec.write(w, t.*of(bound).member); }
  static bool none(const void* bound, const T& t) { return !(t.*of(bound).member).has_value(); }
  static void reset(const void* bound, T& t) { (t.*of(bound).member).reset(); }
  static void make(const void* bound, T& t) { of(bound).make_value(t); }
  static bool omit(const void* bound, const T& t) { return of(bound).omit_value(t); }
};

// The declaration of one field: a key, a member and the codec of the
// member's value (of the value inside, for std::optional members).
template <class T, class M, class C>
class Field {
 public:
  Field(std::string_view key, M T::*member, C codec) : key_(key), member_(member), codec_(std::move(codec)) {}

  // Absent: the member keeps the value of a default-constructed T.
  Field or_default() && {
    defaulted_ = true;
    return std::move(*this);
  }

  // Absent: the member is set to make().
  template <class F>
  Field or_else(F make) && {
    defaulted_ = true;
    auto member = member_;
    fill_ = [member, make = std::move(make)](T& t) { t.*member = make(); };
    return std::move(*this);
  }

  template <class C2>
  Field<T, M, C2> with(C2 codec) && {
    Field<T, M, C2> other(key_, member_, std::move(codec));
    other.defaulted_ = defaulted_;
    other.fill_ = std::move(fill_);
    other.omitted_ = std::move(omitted_);
    other.null_when_none_ = null_when_none_;
    other.alias_ = alias_;
    other.counted_in_array_ = counted_in_array_;
    return other;
  }

  // Also read under `alias` (a string literal); the key and the alias both
  // given is "duplicate field `key`", as a key given twice is.
  Field also_accepts(std::string_view alias) && {
    alias_ = alias;
    return std::move(*this);
  }

  // A field an object may leave out that a positional array must still
  // reach: an array ending before it is "invalid length i, expected struct
  // T with n elements".
  Field counted_in_array() && {
    counted_in_array_ = true;
    return std::move(*this);
  }

  // Left out on writing when `omit(member value)` is true (for example a
  // flag written only when true: .omit_if([](bool b) { return !b; })).
  template <class P>
  Field omit_if(P omit) && {
    auto member = member_;
    omitted_ = [member, omit = std::move(omit)](const T& t) { return omit(t.*member); };
    return std::move(*this);
  }

  Field omit_when_empty() &&
    requires requires(const M& m) { m.empty(); }
  {
    return std::move(*this).omit_if([](const M& m) { return m.empty(); });
  }

  // Optional members: none is written as null instead of being left out.
  Field null_when_none() && {
    static_assert(MemberTraits<M>::optional, "null_when_none applies to std::optional members");
    null_when_none_ = true;
    return std::move(*this);
  }

  operator FieldInfo<T>() const {  // NOLINT(google-explicit-constructor): the declaration table converts
    using Bound = BoundField<T, M, C>;
    FieldInfo<T> info;
    info.name = key_;
    info.alias = alias_;
    info.counted_in_array = counted_in_array_;
    info.bound = std::make_shared<const Bound>(Bound{member_, typename Bound::MemberCodec{codec_}, fill_, omitted_});
    info.read = &Bound::template read<Reader>;
    info.read_tape = &Bound::template read<TapeReader>;
    info.write = &Bound::write;
    if constexpr (MemberTraits<M>::optional) {
      info.presence = defaulted_ ? Presence::defaulted : Presence::optional;
      if (!null_when_none_) info.omitted = &Bound::none;
      if (!defaulted_) info.fill = &Bound::reset;
    } else {
      info.presence = defaulted_ ? Presence::defaulted : Presence::required;
    }
    if (fill_) info.fill = &Bound::make;
    if (omitted_) info.omitted = &Bound::omit;
    return info;
  }

 private:
  template <class, class, class>
  friend class Field;

  std::string_view key_;
  M T::*member_;
  C codec_;
  std::string_view alias_;
  bool defaulted_ = false;
  bool null_when_none_ = false;
  bool counted_in_array_ = false;
  std::function<void(T&)> fill_;
  std::function<bool(const T&)> omitted_;
};

// `key` must outlive the declaration (a string literal).
template <class T, class M>
auto field(std::string_view key, M T::*member) {
  return Field<T, M, Codec<typename MemberTraits<M>::value_type>>(key, member, {});
}

// The declaration of a record type T: its name (for faults) and its fields in
// declaration order.
template <class T>
class Record {
 public:
  Record(std::string_view name, std::initializer_list<FieldInfo<T>> fields)
      : Record(name, std::vector<FieldInfo<T>>(fields)) {}

  Record(std::string_view name, std::vector<FieldInfo<T>> fields)
      : expecting_(fmt::format("struct {}", name)),
        not_object_(expecting_),
        expecting_array_(fmt::format("struct {} with {} element{}", name, fields.size(), fields.size() == 1 ? "" : "s")),
        fields_(std::move(fields)) {
    if (fields_.size() > kMaxFields) throw std::logic_error("record with more than 256 fields");
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      auto& f = fields_[i];
      names_.push_back(f.name);
      const char* end = f.name.data() + f.name.size();
      f.plain_name = internal::plain_ascii_end(f.name.data(), end) == end;
      if (!f.alias.empty()) {
        alias_names_.push_back(f.alias);
        alias_fields_.push_back(i);
      }
    }
    signatures_ = internal::name_signatures(names_);
    alias_signatures_ = internal::name_signatures(alias_names_);
    by_key_.resize(fields_.size());
    for (std::size_t i = 0; i < by_key_.size(); ++i) by_key_[i] = static_cast<std::uint16_t>(i);
    std::ranges::stable_sort(by_key_, [this](std::uint16_t a, std::uint16_t b) {
      return internal::bytes_before(fields_[a].name, fields_[b].name);
    });
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i].presence == Presence::required || fields_[i].fill != nullptr)
        heeded_[i / 64] |= std::uint64_t{1} << (i % 64);
    }
  }

  Record deny_unknown_fields() && {
    deny_unknown_ = true;
    return std::move(*this);
  }

  // The array form is refused as an invalid type, as any other value that
  // is not an object; `expected`, when given, is what that fault names
  // instead of "struct T" (it must outlive the declaration).
  Record deny_array_form(std::string_view expected = {}) && {
    deny_array_ = true;
    if (!expected.empty()) not_object_ = expected;
    return std::move(*this);
  }

  // Runs after a record was read in full: may complete fields from others or
  // refuse the record with a custom_fault(text). Such a fault has no place of
  // its own; an enclosing container gives it the place of its end.
  Record finish(std::function<Status(T&)> check) && {
    finish_ = std::move(check);
    return std::move(*this);
  }

  // "struct T"
  const std::string& expecting() const { return expecting_; }

  template <AnyReader R>
  Status read(R& reader, T& out) const {
    auto& r = internal::walked(reader);
    HALYN_ASSIGN_OR_RETURN(const Kind kind, r.peek());
    if (kind == Kind::object) {
      if (auto s = r.begin_object(expecting_); !s) return s;
      if (auto s = read_members(r, out); !s) {
        (void)r.end_object(true);
        return r.fail(std::move(s.error()));
      }
      if (auto s = r.end_object(false); !s) return r.fail(std::move(s.error()));
      return finished(out);
    }
    if (kind == Kind::array && !deny_array_) {
      if (auto s = r.begin_array(expecting_); !s) return s;
      if (auto s = read_elements(r, out); !s) {
        (void)r.end_array(true);
        return r.fail(std::move(s.error()));
      }
      if (auto s = r.end_array(false); !s) return r.fail(std::move(s.error()));
      return finished(out);
    }
    return std::unexpected(r.invalid_type(not_object_));
  }

  void write(Writer& w, const T& value) const {
    w.begin_object();
    write_members(w, value);
    w.end_object();
  }

  // The keys and values alone, for a tagged union that writes its tag first.
  void write_members(Writer& w, const T& value) const {
    if (w.orders_members()) {
      for (std::uint16_t i : by_key_) write_field(w, fields_[i], value);
    } else {
      for (const auto& f : fields_) write_field(w, f, value);
    }
  }

 private:
  static constexpr std::size_t kMaxFields = 256;

  static void write_field(Writer& w, const FieldInfo<T>& f, const T& value) {
    if (f.omitted != nullptr && f.omitted(f.bound.get(), value)) return;
    if (f.plain_name) {
      w.plain_key(f.name);
    } else {
      w.key(f.name);
    }
    f.write(f.bound.get(), w, value);
  }

  // Texts mostly give the fields in declaration order (the writer does),
  // some left out, so the fields from the one after the last one found are
  // tried first, then those before it.
  std::optional<std::size_t> find(std::string_view key, std::size_t likely) const {
    const std::uint64_t signature = internal::name_signature(key);
    const std::size_t count = names_.size();
    for (std::size_t i = likely; i < count; ++i) {
      if (internal::same_name(names_[i], signatures_[i], key, signature)) return i;
    }
    for (std::size_t i = 0; i < likely && i < count; ++i) {
      if (internal::same_name(names_[i], signatures_[i], key, signature)) return i;
    }
    for (std::size_t i = 0; i < alias_names_.size(); ++i) {
      if (internal::same_name(alias_names_[i], alias_signatures_[i], key, signature)) return alias_fields_[i];
    }
    return std::nullopt;
  }

  template <class R>
  static Status read_field(const FieldInfo<T>& f, R& r, T& out) {
    if constexpr (std::is_same_v<R, TapeReader>) {
      return f.read_tape(f.bound.get(), r, out);
    } else {
      return f.read(f.bound.get(), r, out);
    }
  }

  template <class R>
  Status read_members(R& r, T& out) const {
    std::array<std::uint64_t, kMaxFields / 64> seen{};
    std::size_t likely = 0;
    while (true) {
      std::string_view key;
      HALYN_ASSIGN_OR_RETURN(const bool more, internal::next_key(r, key));
      if (!more) break;
      auto index = find(key, likely);
      if (!index) {
        if (deny_unknown_) return std::unexpected(unknown_field(key, names_));
        if (auto s = r.begin_member(); !s) return s;
        if (auto s = r.skip(); !s) return s;
        continue;
      }
      likely = *index + 1;
      std::uint64_t bit = std::uint64_t{1} << (*index % 64);
      if (seen[*index / 64] & bit) return std::unexpected(duplicate_field(names_[*index]));
      seen[*index / 64] |= bit;
      if (auto s = r.begin_member(); !s) return s;
      if (auto s = read_field(fields_[*index], r, out); !s) [[unlikely]]
        return std::unexpected(r.in_member(names_[*index], std::move(s.error())));
    }
    for (std::size_t word = 0; word < heeded_.size(); ++word) {
      for (std::uint64_t left = heeded_[word] & ~seen[word]; left != 0; left &= left - 1) {
        if (auto s = absent(word * 64 + static_cast<std::size_t>(std::countr_zero(left)), out, false); !s) return s;
      }
    }
    return {};
  }

  template <class R>
  Status read_elements(R& r, T& out) const {
    std::size_t i = 0;
    for (; i < fields_.size(); ++i) {
      HALYN_ASSIGN_OR_RETURN(const bool more, internal::next_element(r));
      if (!more) break;
      if (auto s = read_field(fields_[i], r, out); !s) [[unlikely]]
        return std::unexpected(r.in_member(names_[i], std::move(s.error())));
    }
    for (; i < fields_.size(); ++i) {
      if (auto s = absent(i, out, true); !s) return s;
    }
    return {};
  }

  Status finished(T& out) const {
    if (finish_) return finish_(out);
    return {};
  }

  // Small enough to inline where it is called: most records read leave out
  // a few fields that may be absent, each filled here; the fault of a
  // missing required field is built out of line.
  Status absent(std::size_t i, T& out, bool array_form) const {
    const auto& f = fields_[i];
    if (f.presence == Presence::required || (array_form && f.counted_in_array)) [[unlikely]]
      return missing(i, array_form);
    if (f.fill != nullptr) f.fill(f.bound.get(), out);
    return {};
  }

  [[gnu::noinline]] Status missing(std::size_t i, bool array_form) const {
    if (array_form) return std::unexpected(invalid_length(i, expecting_array_));
    return std::unexpected(missing_field(fields_[i].name));
  }

  std::string expecting_;
  // What a value that is not read as the record is faulted as expecting.
  std::string not_object_;
  std::string expecting_array_;
  std::vector<FieldInfo<T>> fields_;
  std::vector<std::string_view> names_;
  std::vector<std::uint64_t> signatures_;  // of names_
  // The fields' second keys and the fields they name.
  std::vector<std::string_view> alias_names_;
  std::vector<std::uint64_t> alias_signatures_;
  std::vector<std::size_t> alias_fields_;
  // The fields' positions in the byte order of their names, for writers
  // that order members.
  std::vector<std::uint16_t> by_key_;
  // One bit per field that absent() must see when the field is missing: the
  // required ones and those with a fill.
  std::array<std::uint64_t, kMaxFields / 64> heeded_{};
  bool deny_unknown_ = false;
  bool deny_array_ = false;
  std::function<Status(T&)> finish_;
};

// The texts of an enumeration, in declaration order. `text` must outlive the
// declaration (string literals).
template <class E>
class Enumeration {
 public:
  Enumeration(std::initializer_list<std::pair<E, std::string_view>> values)
      : values_(values), names_(texts(values)) {}

  std::string_view text(E value) const {
    for (const auto& [v, t] : values_) {
      if (v == value) return t;
    }
    return {};
  }

  std::optional<E> parse(std::string_view text) const {
    if (auto index = names_.find(text)) return values_[*index].first;
    return std::nullopt;
  }

  const std::vector<std::string_view>& texts() const { return names_.names; }

  template <AnyReader R>
  Status read(R& r, E& out) const {
    HALYN_ASSIGN_OR_RETURN(const std::size_t index, internal::walked(r).read_variant(names_));
    out = values_[index].first;
    return {};
  }

  void write(Writer& w, E value) const { w.string(text(value)); }

 private:
  static std::vector<std::string_view> texts(std::initializer_list<std::pair<E, std::string_view>> values) {
    std::vector<std::string_view> out;
    for (const auto& [v, t] : values) out.push_back(t);
    return out;
  }

  std::vector<std::pair<E, std::string_view>> values_;
  VariantNames names_;
};

template <class T>
struct Alternative {
  std::string_view tag;
  bool (*holds)(const T&) = nullptr;
  Status (*read)(Reader&, T&) = nullptr;
  void (*write_members)(Writer&, const T&) = nullptr;
};

// One kind of a tagged union: the tag text and the record type it holds.
template <DeclaredRecord A>
struct AlternativeOf {
  std::string_view tag;

  template <class T>
  operator Alternative<T>() const {  // NOLINT(google-explicit-constructor): the declaration table converts
    Alternative<T> alt;
    alt.tag = tag;
    alt.holds = [](const T& v) { return std::holds_alternative<A>(v); };
    alt.read = [](Reader& r, T& out) -> Status {
      A value{};
      if (auto s = Codec<A>::read(r, value); !s) return s;
      out = std::move(value);
      return {};
    };
    alt.write_members = [](Writer& w, const T& v) {
      json_record(std::type_identity<A>{}).write_members(w, std::get<A>(v));
    };
    return alt;
  }
};

template <DeclaredRecord A>
AlternativeOf<A> alternative(std::string_view tag) {
  return AlternativeOf<A>{tag};
}

template <class T>
class Tagged {
 public:
  Tagged(std::string_view name, std::string_view tag_key, std::initializer_list<Alternative<T>> alternatives)
      : tag_key_(tag_key),
        expecting_(fmt::format("internally tagged enum {}", name)),
        alternatives_(alternatives),
        names_(tags(alternatives)) {}

  Status read(Reader& r, T& out) const {
    HALYN_ASSIGN_OR_RETURN(const Kind kind, r.peek());
    std::optional<std::size_t> which;
    // Faults inside the kind's record have no place of their own: an
    // enclosing container gives them its end.
    if (kind == Kind::object) {
      if (auto s = r.begin_object(expecting_); !s) return s;
      ValueReader::Members content;
      auto status = read_members(r, content, which);
      if (!status) {
        (void)r.end_object(true);
        return r.fail(std::move(status.error()));
      }
      if (auto s = r.end_object(false); !s) return r.fail(std::move(s.error()));
      ValueReader members(content, r.options());
      return alternatives_[*which].read(members, out);
    }
    if (kind == Kind::array) {
      if (auto s = r.begin_array(expecting_); !s) return s;
      Json rest = Json::array();
      auto status = read_elements(r, rest, which);
      if (!status) {
        (void)r.end_array(true);
        return r.fail(std::move(status.error()));
      }
      if (auto s = r.end_array(false); !s) return r.fail(std::move(s.error()));
      ValueReader elements(rest, ValueReader::buffered, r.options());
      return alternatives_[*which].read(elements, out);
    }
    return std::unexpected(r.invalid_type(expecting_));
  }

  void write(Writer& w, const T& value) const {
    for (const auto& alt : alternatives_) {
      if (!alt.holds(value)) continue;
      w.begin_object();
      w.key(tag_key_);
      w.string(alt.tag);
      alt.write_members(w, value);
      w.end_object();
      return;
    }
  }

 private:
  static std::vector<std::string_view> tags(std::initializer_list<Alternative<T>> alternatives) {
    std::vector<std::string_view> out;
    for (const auto& a : alternatives) out.push_back(a.tag);
    return out;
  }

  Status read_tag(Reader& r, std::optional<std::size_t>& which) const {
    HALYN_ASSIGN_OR_RETURN(const std::string_view tag, r.read_string("variant identifier"));
    which = names_.find(tag);
    if (!which) return r.fail(r.variant_fault(tag, names_.names));
    return {};
  }

  // [tag, the kind's field values...]
  Status read_elements(Reader& r, Json& rest, std::optional<std::size_t>& which) const {
    for (bool first = true;; first = false) {
      HALYN_ASSIGN_OR_RETURN(const bool more, r.next_element());
      if (!more) break;
      if (first) {
        if (auto s = read_tag(r, which); !s) return s;
        continue;
      }
      HALYN_ASSIGN_OR_RETURN(Json value, r.read_any());
      rest.push_back(std::move(value));
    }
    if (!which) return std::unexpected(missing_field(tag_key_));
    return {};
  }

  Status read_members(Reader& r, ValueReader::Members& content, std::optional<std::size_t>& which) const {
    while (true) {
      HALYN_ASSIGN_OR_RETURN(const std::optional<std::string_view> key, r.next_key());
      if (!key) break;
      if (*key == tag_key_) {
        if (which) return std::unexpected(duplicate_field(tag_key_));
        if (auto s = r.begin_member(); !s) return s;
        if (auto s = read_tag(r, which); !s) return std::unexpected(r.in_member(tag_key_, std::move(s.error())));
        continue;
      }
      std::string name(*key);
      if (auto s = r.begin_member(); !s) return s;
      HALYN_ASSIGN_OR_RETURN(Json value, r.read_any());
      content.emplace_back(std::move(name), std::move(value));
    }
    if (!which) return std::unexpected(missing_field(tag_key_));
    return {};
  }

  std::string_view tag_key_;
  std::string expecting_;
  std::vector<Alternative<T>> alternatives_;
  VariantNames names_;
};

}  // namespace halyn_core::json
