#include "machinery/method_table.hpp"

#include <charconv>
#include <stdexcept>
#include <utility>

#include "machinery/docs.hpp"
#include "machinery/entry.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

namespace bridge = halyn_ffi_common;
using bridge::MemberKind;
using bridge::Presence;
using bridge::RowParam;
using bridge::RowValue;

template <class Count>
Count shown_count(std::string_view text) {
  Count value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    throw std::logic_error("unreadable default " + std::string(text));
  }
  return value;
}

// What a parameter left out stands for: its shown default, or absent.
RowValue fallback_of(const RowParam& param) {
  if (param.presence == Presence::when_true) return false;
  if (param.shown_default.empty()) return std::monostate();
  switch (param.kind) {
    case MemberKind::boolean: return param.shown_default == "True";
    case MemberKind::u32: return shown_count<std::uint32_t>(param.shown_default);
    case MemberKind::u64: return shown_count<std::uint64_t>(param.shown_default);
    case MemberKind::real: return shown_count<double>(param.shown_default);
    case MemberKind::text:
    case MemberKind::texts:
    case MemberKind::u32s:
    case MemberKind::json: break;
  }
  throw std::logic_error("no default of this kind for " + std::string(param.name));
}

// The default shown in the signature line.
std::string shown_default(const RowParam& param) {
  switch (param.presence) {
    case Presence::always: return std::string(param.shown_default);
    case Presence::when_given:
    case Presence::null_when_absent:
    case Presence::only_true: return "None";
    case Presence::when_true: return "False";
  }
  return {};
}

// The parameters of a row, the request text of the request forms included.
std::vector<RowParam> parameters_of(const bridge::MethodRow& row) {
  switch (row.form) {
    case bridge::ParamsForm::request:
    case bridge::ParamsForm::params_text:
      return {RowParam{.name = row.request_param, .presence = row.optional ? Presence::when_given : Presence::always}};
    case bridge::ParamsForm::fixed: return {};
    case bridge::ParamsForm::members: return {row.members.begin(), row.members.end()};
  }
  return {};
}

RowValue convert(const RowParam& param, py::handle value) {
  switch (param.kind) {
    case MemberKind::text: return convert_argument<std::string>(value, param.name);
    case MemberKind::boolean: return convert_argument<bool>(value, param.name);
    case MemberKind::u32: return convert_argument<std::uint32_t>(value, param.name);
    case MemberKind::u64: return convert_argument<std::uint64_t>(value, param.name);
    case MemberKind::real: return convert_argument<double>(value, param.name);
    case MemberKind::texts: return convert_argument<std::vector<std::string>>(value, param.name);
    case MemberKind::u32s: return convert_argument<std::vector<std::uint32_t>>(value, param.name);
    case MemberKind::json: return *json_text_argument(value, param.name, JsonPresence::required, param.json_error);
  }
  return std::monostate();
}

bool none_is_absent(const RowParam& param) {
  return param.presence == Presence::when_given || param.presence == Presence::null_when_absent ||
         param.presence == Presence::only_true;
}

}  // namespace

BoundRow::BoundRow(std::string_view class_name, const bridge::MethodRow& row)
    : row_(row), qualified_name_(std::string(class_name) + "." + std::string(row.name)) {
  shape_.qualified_name = qualified_name_;
  shape_.method = true;
  shape_.positional = std::string_view::npos;
  for (const RowParam& param : parameters_of(row)) {
    if (param.keyword_only && shape_.positional == std::string_view::npos) shape_.positional = params_.size();
    shape_.parameters.push_back(param.name);
    shape_.defaults.push_back(shown_default(param));
    params_.push_back({param, fallback_of(param)});
  }
  if (shape_.positional == std::string_view::npos) shape_.positional = params_.size();
  docstring_ = row.no_description ? doc(shape_, kNoDescription) : doc(shape_, row.description);
}

std::vector<RowValue> BoundRow::values(const py::args& args, const py::kwargs& kwargs) const {
  auto bound = bind_arguments(shape_, args, kwargs);
  std::vector<RowValue> values;
  values.reserve(params_.size());
  for (std::size_t i = 0; i < params_.size(); ++i) {
    const auto& [param, fallback] = params_[i];
    if (!bound[i] || (bound[i].is_none() && none_is_absent(param))) {
      values.push_back(fallback);
    } else {
      values.push_back(convert(param, bound[i]));
    }
  }
  return values;
}

py::object BoundRow::call(bridge::Client client, std::vector<RowValue> values) const {
  auto body = bridge::call_row(std::move(client), row_, std::move(values));
  // A call on the instance's own connection is short and mostly waits for
  // the reply: the waiting thread runs it itself, as daemon_call does.
  std::optional<std::string> text = row_.route == bridge::Route::call
                                        ? call_bridge(halyn_core::on_calling_thread(std::move(body)))
                                        : call_bridge(std::move(body));
  if (!text) return py::none();
  return to_py_str(*text);
}

}  // namespace halyn_ffi_python
