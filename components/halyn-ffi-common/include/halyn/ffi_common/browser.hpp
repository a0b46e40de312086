// Browser scripts and the session that runs them on one live browser.
//
// A script is one JSON object: "operations", a list of operations tagged by
// "op" (navigate, observe, click, type, scroll, keypress, wait, set_cookies,
// set_extra_headers, set_local_storage), and an optional "session_ref"
// naming a stored session bundle in the secret store. `BrowserSession::run`
// reads it, puts the operations that apply a stored bundle in front (its
// cookies, then its local storage per origin; its headers are read but not
// applied), and runs the operations in order, one step object per operation
// ({"data","duration_ms","error","op","status"}). The first failed operation
// ends the run as a step, not as a failure of the call; only a script that
// does not read and a bundle that cannot be expanded fail the call.
//
// Element ids of an "observe" ("el_" and a number) resolve, in later click
// and type steps, through the session's last UI map to the accessibility
// node the backend knows; any other id is handed to the backend unchanged.
// The map is replaced only by a successful "observe".
//
// A stored bundle may be any non-reserved entry of the secret store, named
// by a script an agent wrote: it is read in the secret-bearing mode, so a
// value that is not a bundle (an API key, say) is never quoted in the error.
// Cookie values, bundles and storage items never reach a log event.
//
// Releasing a session that nobody closed shuts its browser down on a
// detached task when the releasing thread drives the runtime, and otherwise
// leaves it to the backend's own teardown.
//
// Thread-safety: several scripts may run on one session at once; their
// operations interleave in no defined order. Only the UI map has a lock of
// its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/browser/backend.hpp"
#include "halyn/browser/chromium.hpp"
#include "halyn/browser/models.hpp"
#include "halyn/browser/perception/pipeline.hpp"
#include "halyn/browser/perception/ui_map.hpp"
#include "halyn/core/async_mutex.hpp"
#include "halyn/core/json.hpp"
#include "halyn/core/record.hpp"
#include "halyn/core/secret_text.hpp"
#include "halyn/ffi_common/bridge_error.hpp"
#include "halyn/ffi_common/browser_slot.hpp"
#include "halyn/ffi_common/secrets.hpp"

namespace halyn_ffi_common::browser {

using halyn_browser::CookieParam;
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
std::optional<halyn_browser::WaitCondition> parse_wait_condition(std::string_view text);

// "shift"; "ctrl", "control"; "alt"; "cmd", "meta", "command", each name
// lower-cased first. Unknown names are skipped, a name given twice is kept
// twice.
std::vector<halyn_browser::Modifier> map_modifiers(const std::vector<std::string>& names);

// ---- Failures of a whole script call.

enum class ScriptErrc {
  parse_script,
  // The secret read failed: its error text.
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

// Reads one secret entry: secrets::read_raw, or a test's own store.
using SecretReader =
    std::function<secrets::SecretsResult<halyn_core::SecretText>(const std::optional<std::string>&, std::string_view)>;

// secrets::read_raw over the system's stores.
SecretReader system_secret_reader();

// The operations to run: those applying the referenced bundle, then
// `operations`. Without a reference, `operations` unchanged.
halyn_core::Result<std::vector<BrowseOp>, ScriptError> expand_session_ref(const std::optional<SessionRef>& session_ref,
                                                                          std::vector<BrowseOp> operations,
                                                                          const SecretReader& read);

class BrowserSession {
 public:
  // `viewport_width` × `viewport_height` is the size the browser was
  // launched with.
  BrowserSession(std::shared_ptr<halyn_browser::BrowserBackend> backend, std::uint32_t viewport_width,
                 std::uint32_t viewport_height, SecretReader read_secret = system_secret_reader());
  ~BrowserSession();
  BrowserSession(const BrowserSession&) = delete;
  BrowserSession& operator=(const BrowserSession&) = delete;

  // Launches Chromium (the options' size becomes the viewport).
  static boost::asio::awaitable<halyn_browser::BrowserResult<std::shared_ptr<BrowserSession>>> launch_with_options(
      halyn_browser::LaunchOptions options, halyn_browser::LaunchTuning tuning = {});

  // The script's result, {"steps":[...]} as compact text.
  boost::asio::awaitable<halyn_core::Result<std::string, ScriptError>> run(std::string_view script_json);
  // One operation's result object.
  boost::asio::awaitable<halyn_core::Result<halyn_core::json::Json, OpError>> run_op(BrowseOp op);
  // The accessibility node of `element_id` in the last UI map, else the id.
  boost::asio::awaitable<std::string> resolve_element(std::string element_id);

  // Marks the session closed; true for the call that did.
  bool mark_closed();
  halyn_browser::BrowserBackend& backend() { return *backend_; }

 private:
  boost::asio::awaitable<halyn_core::Result<halyn_core::json::Json, OpError>> observe(bool ocr);

  std::shared_ptr<halyn_browser::BrowserBackend> backend_;
  halyn_browser::perception::VisionPerceptionPipeline perception_;
  halyn_core::AsyncMutex map_lock_;
  std::optional<halyn_browser::perception::UiMap> last_map_;
  std::uint32_t viewport_width_;
  std::uint32_t viewport_height_;
  SecretReader read_secret_;
  std::atomic<bool> closed_{false};
};

// ---- The bodies of HalynRuntime.browser_run and browser_close.

struct BrowserRunArgs {
  std::string script_json;
  // 1280 × 720 unless given.
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  // Headless unless true.
  std::optional<bool> headed;
  std::optional<std::vector<std::string>> extra_args;
};

// How `run_script` launches: the browser found on PATH and a first page
// within 30 s. A checking build reads HALYN_TEST_BROWSER_ENDPOINT_SECONDS,
// so that tests on a loaded machine wait longer for the browser's first
// answer.
halyn_browser::LaunchTuning launch_tuning();

// Gets or launches the slot's session (the options count only for a
// launch; never a profile directory of its own, so HALYN_BROWSER_PROFILE_DIR
// decides), then runs the script on it. Every failure is a RuntimeError:
// "launch chrome: …", "parse script: …" (the browser stays in the slot) and
// the session bundle's texts.
BridgeOutcome<std::string> run_script(BrowserSessionSlot& slot, BrowserRunArgs args,
                                      halyn_browser::LaunchTuning tuning = launch_tuning());

// Takes the session out of the slot and shuts it down once; "browser
// shutdown: …" when that fails, the slot emptied all the same.
BridgeOutcome<void> close_session(BrowserSessionSlot& slot);

}  // namespace halyn_ffi_common::browser

namespace halyn_ffi_common::browser {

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

}  // namespace halyn_ffi_common::browser
