// The method table seen from Python: a probe class with one row of each
// params form and presence, against the test daemon, which echoes every
// probe request's params back as its result.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "halyn/ffi_common/method_table.hpp"
#include "halyn/testing/scoped_env.hpp"
#include "halyn/testing/scratch_dir.hpp"
#include "halyn/testing/test_daemon.hpp"
#include "machinery/method_table.hpp"
#include "python_fixture.hpp"
#include "runtime_class.hpp"

namespace py = pybind11;

namespace method_table_test {

namespace fc = halyn_ffi_common;
using fc::CallErrc;
using fc::EmptyParams;
using fc::MemberKind;
using fc::MethodRow;
using fc::ParamsForm;
using fc::Presence;
using fc::RowParam;

struct ProbeRuntime : halyn_ffi_python::HalynRuntime {};
struct UndescribedProbe : halyn_ffi_python::HalynRuntime {};

constexpr RowParam kMembers[] = {
    {.name = "name"},
    {.name = "limit", .kind = MemberKind::u32, .shown_default = "50"},
    {.name = "steer", .kind = MemberKind::boolean, .shown_default = "False"},
    {.name = "size", .kind = MemberKind::u64, .presence = Presence::when_given},
    {.name = "weight", .kind = MemberKind::real, .presence = Presence::null_when_absent},
    {.name = "tags", .kind = MemberKind::texts, .presence = Presence::when_given},
    {.name = "ids", .kind = MemberKind::u32s, .presence = Presence::when_given},
    {.name = "doc_json",
     .kind = MemberKind::json,
     .presence = Presence::when_given,
     .member = "doc",
     .json_error = CallErrc::invalid_tool_schema_json},
    {.name = "renew", .kind = MemberKind::boolean, .presence = Presence::when_true, .keyword_only = true},
    {.name = "watch", .kind = MemberKind::boolean, .presence = Presence::only_true, .keyword_only = true},
};

constexpr MethodRow kRows[] = {
    {.name = "request", .method = "probe.request", .description = "The request form."},
    {.name = "blank", .method = "probe.blank", .blank_tolerant = true, .description = "Blank-tolerant."},
    {.name = "maybe",
     .method = "probe.maybe",
     .optional = true,
     .empty = EmptyParams::null,
     .description = "Optional, null when None."},
    {.name = "own",
     .method = "probe.own",
     .request_param = "query_json",
     .request_error = CallErrc::invalid_request_json,
     .description = "The row's own text."},
    {.name = "shared",
     .method = "probe.shared",
     .optional = true,
     .read_request = fc::read_messaging_channel,
     .description = "Read by a shared rule."},
    {.name = "params", .method = "probe.params", .form = ParamsForm::params_text, .request_param = "params_json",
     .description = "The params-text form."},
    {.name = "fixed", .method = "probe.fixed", .form = ParamsForm::fixed, .description = "Fixed {}."},
    {.name = "fixed_null",
     .method = "probe.fixed_null",
     .form = ParamsForm::fixed,
     .empty = EmptyParams::null,
     .description = "Fixed null."},
    {.name = "members", .method = "probe.members", .form = ParamsForm::members, .members = kMembers,
     .description = "Members of every kind."},
    {.name = "dropped",
     .method = "probe.dropped",
     .form = ParamsForm::fixed,
     .result = fc::RowResult::none,
     .description = "No result."},
    {.name = "bare", .method = "probe.bare", .no_description = true},
};

}  // namespace method_table_test

PYBIND11_EMBEDDED_MODULE(table_probe, m) {
  using namespace method_table_test;
  py::options options;
  options.disable_function_signatures();
  py::class_<ProbeRuntime, halyn_ffi_python::HalynRuntime> cls(m, "ProbeRuntime");
  cls.def(py::init<>());
  halyn_ffi_python::bind_method_table(cls, kRows);
}

namespace method_table_test {
namespace {

using halyn_core::json::Json;
using namespace std::chrono_literals;

struct TableCase {
  std::string call;
  // repr() of the answer, or "{exception class}: {text}".
  std::string outcome;
  // The daemon method and the params text of the one request sent; no
  // method when nothing may be sent.
  std::optional<std::string> method;
  std::string params;
};

// The params text of a request frame: the client writes "params" last.
std::string params_text(const std::string& frame) {
  const std::string marker = "\"params\":";
  auto at = frame.find(marker);
  return at == std::string::npos ? "(none)" : frame.substr(at + marker.size(), frame.size() - at - marker.size() - 1);
}

class MethodTableTest : public ::testing::Test {
 protected:
  MethodTableTest()
      : daemon_(halyn_testing::DaemonOptions{.script = echo_script()}),
        url_("HALYN_DAEMON_URL", daemon_.url()),
        home_("HALYN_HOME", home_dir_.path().string()),
        quiet_("HALYN_NO_VERSION_WARNING", "1") {}

  static Json echo_script() {
    Json script = Json::object();
    for (const auto& row : kRows) script[std::string(row.method)] = Json{{"echo", true}};
    return script;
  }

  void expect_cases(const std::vector<TableCase>& cases) {
    py::dict scope = run_python(R"(
import table_probe
probe = table_probe.ProbeRuntime()
probe.daemon_call("echo", "null")
def outcome(call):
    try:
        return repr(eval(call))
    except BaseException as e:
        return f"{type(e).__name__}: {e}"
def round_trip():
    probe.daemon_call("echo", "null")
)");
    for (const auto& c : cases) {
      const std::size_t before = daemon_.received_texts(std::nullopt, 0, 0ms).size();
      EXPECT_EQ(scope["outcome"](c.call).cast<std::string>(), c.outcome) << c.call;
      scope["round_trip"]();
      auto texts = daemon_.received_texts(std::nullopt, static_cast<int>(before) + 1);
      std::vector<std::string> sent(texts.begin() + static_cast<std::ptrdiff_t>(before), texts.end() - 1);
      if (!c.method) {
        EXPECT_TRUE(sent.empty()) << c.call << " sent " << sent.front();
        continue;
      }
      ASSERT_EQ(sent.size(), 1u) << c.call;
      EXPECT_EQ(Json::parse(sent.front())["method"], *c.method) << c.call;
      EXPECT_EQ(params_text(sent.front()), c.params) << c.call;
    }
    scope["probe"].attr("close")();
  }

  halyn_testing::TestDaemon daemon_;
  halyn_testing::ScratchDir home_dir_;
  halyn_testing::ScopedEnv url_;
  halyn_testing::ScopedEnv home_;
  halyn_testing::ScopedEnv quiet_;
};

TEST_F(MethodTableTest, RequestFormsSendTheTextUnchangedOrNothing) {
  expect_cases({
      {"probe.request('{\"b\": 1, \"a\": 2}')", "'{\"a\":2,\"b\":1}'", "probe.request", R"({"a":2,"b":1})"},
      {"probe.request('[1]')", "'[1]'", "probe.request", "[1]"},
      {"probe.request(' ')", "RuntimeError: invalid probe.request request: EOF while parsing a value at line 1 column 1",
       std::nullopt, ""},
      {"probe.request(None)", "TypeError: argument 'request_json': 'NoneType' object cannot be converted to 'str'",
       std::nullopt, ""},
      {"probe.blank(' \\u3000\\n')", "'{}'", "probe.blank", "{}"},
      {"probe.blank(' [1] ')", "'[1]'", "probe.blank", "[1]"},
      {"probe.blank('[')", "RuntimeError: invalid probe.blank request: EOF while parsing a list at line 1 column 1",
       std::nullopt, ""},
      {"probe.maybe()", "'null'", "probe.maybe", "null"},
      {"probe.maybe(None)", "'null'", "probe.maybe", "null"},
      {"probe.maybe('2')", "'2'", "probe.maybe", "2"},
      {"probe.maybe('')", "RuntimeError: invalid probe.maybe request: EOF while parsing a value at line 1 column 0",
       std::nullopt, ""},
      {"probe.own(query_json='{')",
       "RuntimeError: invalid GenerateRequest JSON: EOF while parsing an object at line 1 column 1", std::nullopt, ""},
      {"probe.shared()", "'{}'", "probe.shared", "{}"},
      {"probe.shared(None)", "'{}'", "probe.shared", "{}"},
      {"probe.shared(' \\t')", "'{}'", "probe.shared", "{}"},
      {"probe.shared('\"x\"')", "'\"x\"'", "probe.shared", R"("x")"},
      {"probe.shared('{')", "ValueError: invalid messaging channel JSON: EOF while parsing an object at line 1 column 1",
       std::nullopt, ""},
      {"probe.params('x')", "RuntimeError: invalid probe.params params JSON: expected value at line 1 column 1",
       std::nullopt, ""},
      {"probe.params('true')", "'true'", "probe.params", "true"},
      {"probe.fixed()", "'{}'", "probe.fixed", "{}"},
      {"probe.fixed_null()", "'null'", "probe.fixed_null", "null"},
      {"probe.fixed(1)", "TypeError: ProbeRuntime.fixed() takes 0 positional arguments but 1 was given", std::nullopt,
       ""},
      {"probe.dropped()", "None", "probe.dropped", "{}"},
  });
}

TEST_F(MethodTableTest, MembersFollowTheirPresence) {
  expect_cases({
      {"probe.members('n')", R"('{"limit":50,"name":"n","steer":false,"weight":null}')", "probe.members",
       R"({"limit":50,"name":"n","steer":false,"weight":null})"},
      {"probe.members('n', 0, True, 2**64 - 1, 2, ('a', 'b'), [2**32 - 1], ' {\"z\": [], \"a\": 1} ', renew=True)",
       R"('{"doc":{"a":1,"z":[]},"ids":[4294967295],"limit":0,"name":"n","renew":true,"size":18446744073709551615,"steer":true,"tags":["a","b"],"weight":2.0}')",
       "probe.members",
       R"({"doc":{"a":1,"z":[]},"ids":[4294967295],"limit":0,"name":"n","renew":true,"size":18446744073709551615,"steer":true,"tags":["a","b"],"weight":2.0})"},
      {"probe.members('n', size=None, weight=float('nan'), tags=None, ids=None, doc_json=None, renew=False)",
       R"('{"limit":50,"name":"n","steer":false,"weight":null}')", "probe.members",
       R"({"limit":50,"name":"n","steer":false,"weight":null})"},
      {"probe.members('n', weight=float('inf'))", R"('{"limit":50,"name":"n","steer":false,"weight":null}')",
       "probe.members", R"({"limit":50,"name":"n","steer":false,"weight":null})"},
      {"probe.members('n', doc_json='{')",
       "RuntimeError: invalid ToolSchema JSON: EOF while parsing an object at line 1 column 1", std::nullopt, ""},
      {"probe.members('n', doc_json='{', tags='ab')",
       "TypeError: argument 'tags': 'str' object cannot be converted to 'list[str]'", std::nullopt, ""},
      {"probe.members('n', watch=True)", R"('{"limit":50,"name":"n","steer":false,"watch":true,"weight":null}')",
       "probe.members", R"({"limit":50,"name":"n","steer":false,"watch":true,"weight":null})"},
      {"probe.members('n', watch=False)", R"('{"limit":50,"name":"n","steer":false,"weight":null}')",
       "probe.members", R"({"limit":50,"name":"n","steer":false,"weight":null})"},
      {"probe.members('n', watch=None)", R"('{"limit":50,"name":"n","steer":false,"weight":null}')",
       "probe.members", R"({"limit":50,"name":"n","steer":false,"weight":null})"},
      {"probe.members('n', watch=1)", "TypeError: argument 'watch': 'int' object cannot be converted to 'PyBool'",
       std::nullopt, ""},
      {"probe.members('n', limit=None)",
       "TypeError: argument 'limit': 'NoneType' object cannot be interpreted as an integer", std::nullopt, ""},
      {"probe.members('n', steer=None)", "TypeError: argument 'steer': 'NoneType' object cannot be converted to 'PyBool'",
       std::nullopt, ""},
      {"probe.members('n', limit=-1)", "OverflowError: out of range integral type conversion attempted", std::nullopt,
       ""},
      {"probe.members('n', 1, False, 1, 1.0, None, None, None, True)",
       "TypeError: ProbeRuntime.members() takes from 1 to 8 positional arguments but 9 were given", std::nullopt, ""},
      {"probe.members()", "TypeError: ProbeRuntime.members() missing 1 required positional argument: 'name'",
       std::nullopt, ""},
  });
}

TEST_F(MethodTableTest, SignaturesAndDocstringsComeFromTheRows) {
  expect_cases({
      {"table_probe.ProbeRuntime.members.__text_signature__",
       "'($self, name, limit=50, steer=False, size=None, weight=None, tags=None, ids=None, doc_json=None, *, "
       "renew=False, watch=None)'",
       std::nullopt, ""},
      {"table_probe.ProbeRuntime.maybe.__text_signature__", "'($self, request_json=None)'", std::nullopt, ""},
      {"table_probe.ProbeRuntime.fixed.__text_signature__", "'($self)'", std::nullopt, ""},
      {"table_probe.ProbeRuntime.request.__doc__", "'The request form.'", std::nullopt, ""},
      {"table_probe.ProbeRuntime.bare.__doc__", "None", std::nullopt, ""},
  });
}

TEST(MethodTable, ARowWithoutDescriptionFailsItsRegistration) {
  constexpr MethodRow kUndescribed[] = {{.name = "undescribed", .method = "probe.undescribed"}};
  py::module_ probe = py::module_::import("table_probe");
  py::class_<UndescribedProbe> cls(probe, "UndescribedProbe");
  EXPECT_THROW(halyn_ffi_python::bind_method_table(cls, kUndescribed), std::logic_error);
}

}  // namespace
}  // namespace method_table_test
