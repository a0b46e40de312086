// The browser-script language: the operations a script runs, the script
// and the stored session bundle it may name, with their JSON forms, and the
// errors of a whole script call and of one operation.
//
// A script is one JSON object: "operations", a list of operations tagged by
// "op" (navigate, observe, click, type, scroll, keypress, wait, set_cookies,
// set_extra_headers, set_local_storage), and an optional "session_ref"
// naming a stored session bundle. The script denies unknown members and its
// array form; an operation skips members it does not know.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "halyn/browser/models.hpp"
#include "halyn/core/error.hpp"
#include "halyn/core/record.hpp"

namespace halyn_browser::script {

using StringMap = std::map<std::string, std::string>;

// ---- The operations.

struct Navigate {
  std::string url;
};
struct Observe {
  // Also read a screenshot for text.
  bool ocr = false;
};
struct Click {
  std::string element_id;
};
struct Type {
  std::string element_id;
  std::string text;
};
struct Scroll {
  std::int32_t delta_y = 0;
};
struct Keypress {
  std::string key;
  std::vector<std::string> modifiers;
};
struct Wait {
  // Read by `parse_wait_condition` when the operation runs.
  std::string condition;
  std::uint64_t timeout_ms = 30000;
};
struct SetCookies {
  std::vector<CookieParam> cookies;
};
struct SetExtraHeaders {
  StringMap headers;
};
struct SetLocalStorage {
  std::string origin;
  StringMap items;
};

struct BrowseOp : std::variant<Navigate, Observe, Click, Type, Scroll, Keypress, Wait, SetCookies, SetExtraHeaders,
                               SetLocalStorage> {
  using variant::variant;
  // The "op" tag.
  std::string_view name() const;
};

struct SessionRef {
  // None: the store's default service.
  std::optional<std::string> service;
  std::string key;
};

struct BrowseScript {
  std::vector<BrowseOp> operations;
  std::optional<SessionRef> session_ref;
};

// A stored browser session.
struct SessionBundle {
  std::vector<CookieParam> cookies;
  StringMap headers;
  // Items per origin.
  std::map<std::string, StringMap> local_storage;
};

// The exact forms "page_loaded", "url_changed", "element_with_name:<name>"
// and "a11y_contains_text:<text>" (the rest taken as it is, possibly empty);
// none for anything else.
std::optional<WaitCondition> parse_wait_condition(std::string_view text);

// "shift"; "ctrl", "control"; "alt"; "cmd", "meta", "command", each name
// lower-cased first. Unknown names are skipped, a name given twice is kept
// twice.
std::vector<Modifier> map_modifiers(const std::vector<std::string>& names);

// ---- Failures of a whole script call.

enum class ScriptErrc {
  parse_script,
  // The stored bundle could not be read: the secret store's error text.
  session_ref,
  invalid_bundle,
};

constexpr std::string_view error_format(ScriptErrc e) {
  switch (e) {
    case ScriptErrc::parse_script: return "parse script: {}";
    case ScriptErrc::session_ref: return "session_ref: {}";
    case ScriptErrc::invalid_bundle: return "session_ref value is not a valid SessionBundle: {}";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(ScriptErrc e) {
  return e == ScriptErrc::session_ref ? halyn_core::FailureClass::unavailable
                                      : halyn_core::FailureClass::invalid_input;
}

using ScriptError = halyn_core::Error<ScriptErrc>;

// ---- Failures of one operation: the text of its step.

enum class OpErrc {
  // The backend's BrowserError text.
  backend,
  unknown_wait_condition,
  // The PerceptionError text.
  perception,
};

constexpr std::string_view error_format(OpErrc e) {
  switch (e) {
    case OpErrc::backend: return "{}";
    case OpErrc::unknown_wait_condition: return "unknown wait condition: {}";
    case OpErrc::perception: return "{}";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(OpErrc e) {
  return e == OpErrc::unknown_wait_condition ? halyn_core::FailureClass::invalid_input
                                             : halyn_core::FailureClass::internal;
}

using OpError = halyn_core::Error<OpErrc>;

}  // namespace halyn_browser::script

namespace halyn_browser::script {

inline const auto& json_record(std::type_identity<Navigate>) {
  using namespace halyn_core::json;
  static const Record<Navigate> r("variant BrowseOp::Navigate", {field("url", &Navigate::url)});
  return r;
}
inline const auto& json_record(std::type_identity<Observe>) {
  using namespace halyn_core::json;
  static const Record<Observe> r("variant BrowseOp::Observe", {field("ocr", &Observe::ocr).or_default()});
  return r;
}
inline const auto& json_record(std::type_identity<Click>) {
  using namespace halyn_core::json;
  static const Record<Click> r("variant BrowseOp::Click", {field("element_id", &Click::element_id)});
  return r;
}
inline const auto& json_record(std::type_identity<Type>) {
  using namespace halyn_core::json;
  static const Record<Type> r("variant BrowseOp::Type",
                              {field("element_id", &Type::element_id), field("text", &Type::text)});
  return r;
}
inline const auto& json_record(std::type_identity<Scroll>) {
  using namespace halyn_core::json;
  static const Record<Scroll> r("variant BrowseOp::Scroll", {field("delta_y", &Scroll::delta_y)});
  return r;
}
inline const auto& json_record(std::type_identity<Keypress>) {
  using namespace halyn_core::json;
  static const Record<Keypress> r("variant BrowseOp::Keypress", {
      field("key", &Keypress::key),
      field("modifiers", &Keypress::modifiers).or_default(),
  });
  return r;
}
inline const auto& json_record(std::type_identity<Wait>) {
  using namespace halyn_core::json;
  static const Record<Wait> r("variant BrowseOp::Wait", {
      field("condition", &Wait::condition),
      field("timeout_ms", &Wait::timeout_ms).or_default(),
  });
  return r;
}
inline const auto& json_record(std::type_identity<SetCookies>) {
  using namespace halyn_core::json;
  static const Record<SetCookies> r("variant BrowseOp::SetCookies", {field("cookies", &SetCookies::cookies)});
  return r;
}
inline const auto& json_record(std::type_identity<SetExtraHeaders>) {
  using namespace halyn_core::json;
  static const Record<SetExtraHeaders> r("variant BrowseOp::SetExtraHeaders",
                                         {field("headers", &SetExtraHeaders::headers)});
  return r;
}
inline const auto& json_record(std::type_identity<SetLocalStorage>) {
  using namespace halyn_core::json;
  static const Record<SetLocalStorage> r("variant BrowseOp::SetLocalStorage", {
      field("origin", &SetLocalStorage::origin),
      field("items", &SetLocalStorage::items),
  });
  return r;
}
inline const auto& json_tagged(std::type_identity<BrowseOp>) {
  using namespace halyn_core::json;
  static const Tagged<BrowseOp> t("BrowseOp", "op", {
      alternative<Navigate>("navigate"),
      alternative<Observe>("observe"),
      alternative<Click>("click"),
      alternative<Type>("type"),
      alternative<Scroll>("scroll"),
      alternative<Keypress>("keypress"),
      alternative<Wait>("wait"),
      alternative<SetCookies>("set_cookies"),
      alternative<SetExtraHeaders>("set_extra_headers"),
      alternative<SetLocalStorage>("set_local_storage"),
  });
  return t;
}
inline const auto& json_record(std::type_identity<SessionRef>) {
  using namespace halyn_core::json;
  static const Record<SessionRef> r("SessionRef", {
      field("service", &SessionRef::service),
      field("key", &SessionRef::key),
  });
  return r;
}
inline const auto& json_record(std::type_identity<BrowseScript>) {
  using namespace halyn_core::json;
  static const Record<BrowseScript> r = Record<BrowseScript>("BrowseScript", {
      field("operations", &BrowseScript::operations),
      field("session_ref", &BrowseScript::session_ref),
  }).deny_unknown_fields().deny_array_form();
  return r;
}
inline const auto& json_record(std::type_identity<SessionBundle>) {
  using namespace halyn_core::json;
  static const Record<SessionBundle> r = Record<SessionBundle>("SessionBundle", {
      field("cookies", &SessionBundle::cookies).or_default(),
      field("headers", &SessionBundle::headers).or_default(),
      field("local_storage", &SessionBundle::local_storage).or_default(),
  }).deny_array_form();
  return r;
}

}  // namespace halyn_browser::script
