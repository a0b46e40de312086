// The availability triple every integration listing and result carries.
//
// A backend that was reached but could not do the job (the app refused, no
// account matched) still answers its record, with `available` false and a
// reason: that is a successful answer, not an `IntegrationError`.
//
// Records embed the triple by deriving from `Availability`; their JSON
// objects hold its three keys at the top level, beside their own. A record
// declares its own fields first and then `availability_fields<T>()`, so that
// a reply lacking the record's own key is reported as missing that key, not
// the availability keys. Reading: "available" and "backend" required,
// "reason" absent or null for none, a doubled key fails. Writing: the three
// keys always, null for no reason.
//
// Thread-safety: plain values; the declarations may be used from any thread.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "halyn/core/record.hpp"

namespace halyn_integrations {

struct Availability {
  bool available = false;
  // The lower_snake_case name of the source that answered ("mail_app").
  std::string backend;
  std::optional<std::string> reason;

  // `available` false with this backend and reason.
  static Availability pending(std::string_view backend, std::string_view reason);

  friend bool operator==(const Availability&, const Availability&) = default;
};

const halyn_core::json::Record<Availability>& json_record(std::type_identity<Availability>);

// The three fields of a record T that embeds Availability, in their order.
template <class T>
  requires std::is_base_of_v<Availability, T>
std::vector<halyn_core::json::FieldInfo<T>> availability_fields() {
  using halyn_core::json::field;
  return {
      field<T, bool>("available", &T::available),
      field<T, std::string>("backend", &T::backend),
      field<T, std::optional<std::string>>("reason", &T::reason).null_when_none(),
  };
}

// The declaration of a listing or result T read from a tool's reply: `own`
// first, then the availability fields; a JSON object only, anything else
// "invalid type: ..., expected struct <name>".
template <class T>
  requires std::is_base_of_v<Availability, T>
halyn_core::json::Record<T> listing_record(std::string_view name,
                                           std::initializer_list<halyn_core::json::FieldInfo<T>> own) {
  std::vector<halyn_core::json::FieldInfo<T>> fields(own);
  for (auto& f : availability_fields<T>()) fields.push_back(std::move(f));
  return halyn_core::json::Record<T>(name, std::move(fields)).deny_array_form();
}

}  // namespace halyn_integrations
