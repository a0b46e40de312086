#include "halyn/ffi_common/method_table.hpp"

#include <cmath>

#include "halyn/core/json_access.hpp"
#include "halyn/core/text.hpp"

namespace halyn_ffi_common {
namespace {

namespace json = halyn_core::json;
namespace proxy = halyn_daemon_client::proxy;

Json empty_params(EmptyParams empty) { return empty == EmptyParams::object ? Json::object() : Json(nullptr); }

BridgeResult<Json> request_params(const MethodRow& row, RowValue value) {
  auto* text = std::get_if<std::string>(&value);
  if (row.read_request != nullptr) return row.read_request(text ? std::optional(std::move(*text)) : std::nullopt);
  if (text == nullptr) return empty_params(row.empty);
  if (row.blank_tolerant && halyn_core::trim_whitespace(*text).empty()) return Json::object();
  if (row.request_error) return read_json_argument(*text, *row.request_error);
  auto kind = row.form == ParamsForm::request ? CallErrc::invalid_method_request : CallErrc::invalid_method_params_json;
  return read_json_argument(*text, kind, row.method);
}

// The member of one parameter; none when it is left out.
BridgeResult<std::optional<Json>> member_value(const RowParam& param, RowValue& value) {
  using Member = std::optional<Json>;
  return std::visit(
      [&](auto& given) -> BridgeResult<Member> {
        using T = std::remove_cvref_t<decltype(given)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          if (param.presence == Presence::null_when_absent) return Member(Json(nullptr));
          return Member();
        } else if constexpr (std::is_same_v<T, bool>) {
          const bool flag = param.presence == Presence::when_true || param.presence == Presence::only_true;
          if (flag && !given) return Member();
          return Member(Json(given));
        } else if constexpr (std::is_same_v<T, double>) {
          return Member(std::isfinite(given) ? Json(given) : Json(nullptr));
        } else if constexpr (std::is_same_v<T, JsonArgument>) {
          HALYN_TRY(given);
          return Member(std::move(*given));
        } else {
          return Member(Json(std::move(given)));
        }
      },
      value);
}

BridgeResult<Json> member_params(const MethodRow& row, std::vector<RowValue> values) {
  Json params = Json::object();
  for (std::size_t i = 0; i < row.members.size() && i < values.size(); ++i) {
    const RowParam& param = row.members[i];
    HALYN_ASSIGN_OR_RETURN(std::optional<Json> member, member_value(param, values[i]));
    if (member) params[std::string(param.member.empty() ? param.name : param.member)] = std::move(*member);
  }
  return params;
}

}  // namespace

BridgeOutcome<Json> send(Client client, std::string method, BridgeResult<Json> params, Route route) {
  HALYN_CO_TRY(params);
  co_return co_await bridged(proxy::whole(std::move(client), std::move(method), std::move(*params), route));
}

BridgeOutcome<std::string> written(BridgeOutcome<Json> result) {
  HALYN_CO_ASSIGN_OR_RETURN(Json value, co_await std::move(result));
  co_return json::write(value);
}

BridgeOutcome<std::string> result_string_member(BridgeOutcome<Json> result, std::string key) {
  HALYN_CO_ASSIGN_OR_RETURN(Json value, co_await std::move(result));
  co_return std::string(halyn_core::json::string_member(value, key).value_or(""));
}

BridgeResult<Json> row_params(const MethodRow& row, std::vector<RowValue> values) {
  switch (row.form) {
    case ParamsForm::request:
    case ParamsForm::params_text: return request_params(row, values.empty() ? RowValue() : std::move(values.front()));
    case ParamsForm::fixed: return empty_params(row.empty);
    case ParamsForm::members: return member_params(row, std::move(values));
  }
  return Json(nullptr);
}

BridgeOutcome<std::optional<std::string>> call_row(Client client, const MethodRow& row, std::vector<RowValue> values) {
  HALYN_CO_ASSIGN_OR_RETURN(Json result, co_await send(std::move(client), std::string(row.method),
                                                       row_params(row, std::move(values)), row.route));
  if (row.result == RowResult::none) co_return std::optional<std::string>();
  co_return std::optional<std::string>(json::write(result));
}

}  // namespace halyn_ffi_common
