// The method table: runtime methods that are one row each.
//
// A method whose work is one daemon request, built from its arguments by one
// of the forms below, and whose answer is the whole result or nothing, is a
// row of its family's table; the row is the method and its proxy, and the
// binding registers every row of a table in one call. Any other method is a
// body of its family (`halyn_ffi_common::<family>::<name>`) built on `send`
// or on a proxy through `bridged`.
//
// Params forms, {method} being the row's daemon method:
//   request      one JSON text parameter, parsed whole and sent unchanged;
//                "invalid {method} request: {}" or the row's own text;
//   params_text  the same with "invalid {method} params JSON: {}";
//   fixed        no parameter; params {} or null;
//   members      an object built one to one from the parameters.
// A request text may be blank-tolerant (white space only sends {}) or
// optional (None sends the row's {} or null), or read by a shared rule of
// its own (the messaging channel), which then also settles what None and
// blank text send and what its parse failure raises. Any other parse
// failure is a RuntimeError; none sends anything. The result is written anew as compact JSON
// (keys ascending, NaN and infinities as null), never the raw reply; a failed
// call is `call_failed` with the call's display text.
//
// Rows are constants; the bodies keep no state and may run from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "halyn/daemon_client/proxy_frame.hpp"
#include "halyn/ffi_common/bridge_error.hpp"
#include "halyn/ffi_common/json_argument.hpp"
#include "halyn/ffi_common/runtime_calls.hpp"

namespace halyn_ffi_common {

using Route = halyn_daemon_client::proxy::Route;

// A proxy's outcome with its error converted.
template <class T>
BridgeOutcome<T> bridged(halyn_daemon_client::proxy::Outcome<T> call) {
  auto result = co_await std::move(call);
  if (!result) co_return std::unexpected(BridgeError(result.error()));
  if constexpr (std::is_void_v<T>) {
    co_return BridgeResult<void>{};
  } else {
    co_return std::move(*result);
  }
}

// One request whose params the caller built; its whole result. Params that
// could not be put together are reported unsent.
BridgeOutcome<Json> send(Client client, std::string method, BridgeResult<Json> params, Route route = Route::call);

// The compact JSON text of a result.
BridgeOutcome<std::string> written(BridgeOutcome<Json> result);

// The result's member `key` when it is a JSON string; "" otherwise, which is
// not a failure.
BridgeOutcome<std::string> result_string_member(BridgeOutcome<Json> result, std::string key);

enum class ParamsForm : std::uint8_t { request, params_text, fixed, members };
// The params of a fixed row, and of an optional request given as None.
enum class EmptyParams : std::uint8_t { object, null };
enum class RowResult : std::uint8_t { whole, none };

enum class MemberKind : std::uint8_t { text, boolean, u32, u64, real, texts, u32s, json };
enum class Presence : std::uint8_t {
  always,            // required, or with a shown default
  when_given,        // left out when absent, never null
  null_when_absent,  // null when absent
  when_true,         // a flag defaulting to False: true, or left out
  only_true,         // a flag defaulting to None: true for True, else left out
};

struct RowParam {
  std::string_view name;
  MemberKind kind = MemberKind::text;
  Presence presence = Presence::always;
  // The default a parameter of presence `always` shows ("0", "False");
  // empty for a required one.
  std::string_view shown_default = {};
  // The member's name when it is not the parameter's.
  std::string_view member = {};
  // The text of a malformed JSON parameter (kind json), filled with the
  // reader's message alone; every JSON parameter names its own.
  CallErrc json_error = CallErrc::invalid_request_json;
  bool keyword_only = false;
};

struct MethodRow {
  std::string_view name;    // the Python method
  std::string_view method;  // the daemon method
  ParamsForm form = ParamsForm::request;
  // request and params_text: the parameter and how it reads.
  std::string_view request_param = "request_json";
  bool blank_tolerant = false;
  bool optional = false;
  EmptyParams empty = EmptyParams::object;
  // The row's own text for a malformed request, filled with the reader's
  // message alone.
  std::optional<CallErrc> request_error = std::nullopt;
  // The shared rule that reads the request text (absent when None), in place
  // of the three settings above.
  JsonArgument (*read_request)(const std::optional<std::string>& text) = nullptr;
  std::span<const RowParam> members = {};
  Route route = Route::call;
  RowResult result = RowResult::whole;
  std::string_view description;
  // Only a row marked so may have an empty description.
  bool no_description = false;
};

// One argument as the binding converted it; monostate when absent.
using RowValue = std::variant<std::monostate, std::string, bool, std::uint32_t, std::uint64_t, double,
                              std::vector<std::string>, std::vector<std::uint32_t>, JsonArgument>;

// The params of `row` from its values (one per parameter, in order); the
// first malformed JSON text in order is the error.
BridgeResult<Json> row_params(const MethodRow& row, std::vector<RowValue> values);

// The body of every row: the params, one request, the written result (none
// for a row without result). `row` must outlive the call.
BridgeOutcome<std::optional<std::string>> call_row(Client client, const MethodRow& row, std::vector<RowValue> values);

}  // namespace halyn_ffi_common
