// The module function frame, seen from Python through a probe module whose
// functions use every argument kind and both modes.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "machinery/docs.hpp"
#include "machinery/entry.hpp"
#include "python_fixture.hpp"
#include "runtime_class.hpp"

namespace py = pybind11;
using halyn_ffi_common::BridgeErrc;
using halyn_ffi_common::BridgeError;
using halyn_ffi_common::BridgeOutcome;
using halyn_ffi_common::BridgeResult;
using namespace halyn_ffi_python;

namespace {

// "ok", or the failure of the kind named `kind`.
BridgeResult<std::string> outcome_named(const std::string& kind) {
  static const std::vector<std::pair<std::string, BridgeErrc>> kinds = {
      {"value_error", BridgeErrc::value_error},         {"type_error", BridgeErrc::type_error},
      {"runtime_error", BridgeErrc::runtime_error},     {"daemon_rpc_error", BridgeErrc::daemon_rpc_error},
      {"terminal_tool_error", BridgeErrc::terminal_tool_error}, {"panic", BridgeErrc::panic}};
  for (const auto& [name, errc] : kinds) {
    if (name == kind) return std::unexpected(BridgeError(errc, "failed: " + name));
  }
  return std::string("ok");
}

BridgeOutcome<std::string> released_outcome(std::string kind) { co_return outcome_named(kind); }

BridgeOutcome<bool> runtime_is_alive(RuntimeShare rt) { co_return rt->client != nullptr; }

BridgeOutcome<std::string> call_later(PyRef fn) {
  co_return co_await call_python([&] {
    try {
      return py::str(fn.get()()).cast<std::string>();
    } catch (py::error_already_set& e) {
      return render_exception(e);
    }
  });
}

}  // namespace

PYBIND11_EMBEDDED_MODULE(frame_probe, m) {
  // As the module does: the docstrings carry their own signature line.
  py::options options;
  options.disable_function_signatures();
  def_function(m, function(lock_held, "counts", arg<std::uint32_t>("small"), opt<std::uint64_t>("big")),
               "Two counts.",
               [](std::uint32_t small, std::optional<std::uint64_t> big) {
                 return fmt::format("{} {}", small, big ? std::to_string(*big) : "none");
               });
  def_function(m, function(lock_held, "real", arg<double>("x")), "A real.",
               [](double x) { return fmt::format("{}", x); });
  def_function(m, function(lock_held, "raw", arg<Bytes>("data")), "Bytes, reversed.", [](Bytes data) {
    return py::bytes(std::string(data.rbegin(), data.rend()));
  });
  def_function(m, function(lock_held, "texts", arg<std::vector<std::string>>("names")), "A list of text.",
               [](const std::vector<std::string>& names) { return fmt::format("{}", fmt::join(names, ",")); });
  def_function(m, function(lock_held, "flags", flag("on", true), flag("off", false)), "Two flags with defaults.",
               [](bool on, bool off) { return fmt::format("{} {}", on, off); });
  def_function(m, function(lock_released, "owner", arg<RuntimeShare>("rt")),
               "A runtime, used with the lock released.", runtime_is_alive);
  def_function(m, function(lock_released, "later", arg<PyRef>("fn")), "A callable called back from the runtime.",
               call_later);
  def_function(m, function(lock_held, "keywords", arg<std::string>("a"), opt<std::string>("b"), keyword_only,
                           opt<std::string>("c"), flag("d", false)),
               "Keyword-only parameters after b.",
               [](const std::string& a, std::optional<std::string> b, std::optional<std::string> c, bool d) {
                 return fmt::format("{} {} {} {}", a, b.value_or("-"), c.value_or("-"), d);
               });
  def_function(m, function(lock_held, "needs_keyword", arg<std::string>("a"), keyword_only, arg<std::string>("b"),
                           arg<std::string>("c")),
               "Two required keyword-only parameters.",
               [](const std::string& a, const std::string& b, const std::string& c) { return a + b + c; });
  def_function(m,
               function(lock_held, "tokens", with_default<std::uint64_t>("context_tokens", 0),
                        opt<std::vector<std::uint32_t>>("ids")),
               "A count with a shown default and a list of counts.",
               [](std::uint64_t context_tokens, std::optional<std::vector<std::uint32_t>> ids) {
                 return fmt::format("{} [{}]", context_tokens, ids ? fmt::format("{}", fmt::join(*ids, ",")) : "-");
               });
  def_function(m,
               function(lock_held, "documents",
                        json_arg("doc_json", halyn_ffi_common::CallErrc::invalid_tools_json),
                        opt_json("extra_json", halyn_ffi_common::CallErrc::invalid_scope_json),
                        nonblank_json("blank_json", halyn_ffi_common::CallErrc::invalid_intent_json),
                        opt<std::string>("label")),
               "JSON text parameters, reported by the body.",
               [](halyn_ffi_common::JsonArgument doc, std::optional<halyn_ffi_common::JsonArgument> extra,
                  std::optional<halyn_ffi_common::JsonArgument> blank,
                  const std::optional<std::string>&) -> BridgeResult<std::string> {
                 HALYN_TRY(doc);
                 auto shown = [](const std::optional<halyn_ffi_common::JsonArgument>& value) -> BridgeResult<std::string> {
                   if (!value) return std::string("-");
                   HALYN_TRY(*value);
                   return halyn_core::json::write(**value);
                 };
                 HALYN_ASSIGN_OR_RETURN(std::string extra_text, shown(extra));
                 HALYN_ASSIGN_OR_RETURN(std::string blank_text, shown(blank));
                 return fmt::format("{} {} {}", halyn_core::json::write(*doc), extra_text, blank_text);
               });
  def_function(m, function(lock_held, "held", arg<std::string>("kind")), "Lock held.", outcome_named);
  def_function(m, function(lock_released, "released", arg<std::string>("kind")), "Lock released.", released_outcome);
}

namespace {

struct FrameCase {
  std::string call;
  // repr() of the result, or "{exception class}: {text}".
  std::string outcome;
};

void expect_outcomes(const std::vector<FrameCase>& cases) {
  py::dict scope = run_python(R"(
import frame_probe
class Half:
    def __float__(self):
        return 0.5
def outcome(call):
    try:
        return repr(eval(call))
    except BaseException as e:
        return f"{type(e).__name__}: {e}"
)");
  for (const auto& c : cases) EXPECT_EQ(scope["outcome"](c.call).cast<std::string>(), c.outcome) << c.call;
}

}  // namespace

TEST(FunctionFrame, BindsLikeTheInterpreter) {
  expect_outcomes({
      {"frame_probe.counts()", "TypeError: counts() missing 1 required positional argument: 'small'"},
      {"frame_probe.counts(1, 2, 3)", "TypeError: counts() takes from 1 to 2 positional arguments but 3 were given"},
      {"frame_probe.counts(1, x=2)", "TypeError: counts() got an unexpected keyword argument 'x'"},
      {"frame_probe.counts(1, small=2)", "TypeError: counts() got multiple values for argument 'small'"},
      {"frame_probe.counts(small=1, big=2)", "'1 2'"},
      {"frame_probe.counts(1, None)", "'1 none'"},
      {"frame_probe.counts(1)", "'1 none'"},
  });
}

TEST(FunctionFrame, ConvertsCounts) {
  expect_outcomes({
      {"frame_probe.counts(2**32 - 1, 2**64 - 1)", "'4294967295 18446744073709551615'"},
      {"frame_probe.counts(True)", "'1 none'"},
      {"frame_probe.counts(-1)", "OverflowError: out of range integral type conversion attempted"},
      {"frame_probe.counts(2**32)", "OverflowError: out of range integral type conversion attempted"},
      {"frame_probe.counts(0, -1)", "OverflowError: out of range integral type conversion attempted"},
      {"frame_probe.counts(0, 2**64)", "OverflowError: out of range integral type conversion attempted"},
      {"frame_probe.counts(1.0)", "TypeError: argument 'small': 'float' object cannot be interpreted as an integer"},
      {"frame_probe.counts(0, 1.5)", "TypeError: argument 'big': 'float' object cannot be interpreted as an integer"},
  });
}

TEST(FunctionFrame, ReportsOnlyTheFirstBadArgument) {
  expect_outcomes({
      {"frame_probe.counts('x', -1)", "TypeError: argument 'small': 'str' object cannot be interpreted as an integer"},
      {"frame_probe.counts(-1, 'x')", "OverflowError: out of range integral type conversion attempted"},
      {"frame_probe.counts(big='x', small=2**40)", "OverflowError: out of range integral type conversion attempted"},
  });
}

TEST(FunctionFrame, ConvertsRealsBytesAndTexts) {
  expect_outcomes({
      {"frame_probe.real(1.5)", "'1.5'"},
      {"frame_probe.real(-3)", "'-3'"},
      {"frame_probe.real(Half())", "'0.5'"},
      {"frame_probe.real('1')", "TypeError: argument 'x': must be real number, not str"},
      {"frame_probe.real(None)", "TypeError: argument 'x': must be real number, not NoneType"},
      {"frame_probe.real(10**400)", "OverflowError: int too large to convert to float"},
      {"frame_probe.raw(b'\\x00ab')", "b'ba\\x00'"},
      {"frame_probe.raw(b'')", "b''"},
      {"frame_probe.raw('ab')", "TypeError: argument 'data': 'str' object cannot be converted to 'PyBytes'"},
      {"frame_probe.raw(bytearray(b'a'))",
       "TypeError: argument 'data': 'bytearray' object cannot be converted to 'PyBytes'"},
      {"frame_probe.texts(['b', 'a', 'b'])", "'b,a,b'"},
      {"frame_probe.texts(('x',))", "'x'"},
      {"frame_probe.texts([])", "''"},
      {"frame_probe.texts('ab')", "TypeError: argument 'names': 'str' object cannot be converted to 'list[str]'"},
      {"frame_probe.texts(['a', 1])", "TypeError: argument 'names': 'int' object cannot be converted to 'str'"},
      {"frame_probe.texts({'a'})", "TypeError: argument 'names': 'set' object cannot be converted to 'list[str]'"},
  });
}

TEST(FunctionFrame, FlagsTakeTheirDefaultOnlyWhenLeftOut) {
  expect_outcomes({
      {"frame_probe.flags()", "'true false'"},
      {"frame_probe.flags(False, True)", "'false true'"},
      {"frame_probe.flags(off=True)", "'true true'"},
      {"frame_probe.flags(on=None)", "TypeError: argument 'on': 'NoneType' object cannot be converted to 'PyBool'"},
      {"frame_probe.flags(1)", "TypeError: argument 'on': 'int' object cannot be converted to 'PyBool'"},
      {"frame_probe.flags.__text_signature__", "'(on=True, off=False)'"},
      {"frame_probe.counts.__text_signature__", "'(small, big=None)'"},
      {"frame_probe.flags.__doc__", "'Two flags with defaults.'"},
  });
}

TEST(FunctionFrame, HoldsARuntimeArgumentForTheCall) {
  expect_outcomes({
      // The only reference to the instance is the argument's.
      {"frame_probe.owner(halyn_runtime.HalynRuntime())", "True"},
      {"frame_probe.owner(None)", "TypeError: argument 'rt': 'NoneType' object cannot be converted to 'HalynRuntime'"},
      {"frame_probe.owner(object())", "TypeError: argument 'rt': 'object' object cannot be converted to 'HalynRuntime'"},
  });
}

TEST(FunctionFrame, KeepsACallableWithoutCheckingIt) {
  py::dict scope = run_python(R"(
import frame_probe, weakref
class Tool:
    def __call__(self):
        return "called"
tool = Tool()
alive = weakref.ref(tool)
answer = frame_probe.later(tool)
del tool
refused = frame_probe.later(None)
)");
  EXPECT_EQ(scope["answer"].cast<std::string>(), "called");
  EXPECT_EQ(scope["refused"].cast<std::string>(), "TypeError: 'NoneType' object is not callable");
  // The reference the work held was dropped on the runtime and released on return.
  EXPECT_TRUE(scope["alive"]().is_none());
}

TEST(FunctionFrame, RaisesTheModuleFunctionExceptions) {
  for (const std::string mode : {"held", "released"}) {
    auto call = [&](const std::string& kind) { return fmt::format("frame_probe.{}('{}')", mode, kind); };
    expect_outcomes({
        {call("ok"), "'ok'"},
        {call("value_error"), "ValueError: failed: value_error"},
        {call("type_error"), "TypeError: failed: type_error"},
        {call("runtime_error"), "RuntimeError: failed: runtime_error"},
        {call("daemon_rpc_error"), "RuntimeError: failed: daemon_rpc_error"},
        {call("terminal_tool_error"), "RuntimeError: failed: terminal_tool_error"},
        {call("panic"), "InternalPanic: failed: panic"},
    });
  }
}

TEST(FunctionFrame, TakesKeywordOnlyParametersByKeyword) {
  expect_outcomes({
      {"frame_probe.keywords('a', 'b', c='c', d=True)", "'a b c true'"},
      {"frame_probe.keywords('a')", "'a - - false'"},
      {"frame_probe.keywords('a', 'b', 'c')",
       "TypeError: keywords() takes from 1 to 2 positional arguments but 3 were given"},
      {"frame_probe.keywords.__text_signature__", "'(a, b=None, *, c=None, d=False)'"},
      {"frame_probe.needs_keyword('a', c='c')", "TypeError: needs_keyword() missing 1 required keyword argument: 'b'"},
      {"frame_probe.needs_keyword()", "TypeError: needs_keyword() missing 1 required positional argument: 'a'"},
      {"frame_probe.needs_keyword('a')",
       "TypeError: needs_keyword() missing 2 required keyword arguments: 'b' and 'c'"},
      {"frame_probe.needs_keyword('a', 'b')",
       "TypeError: needs_keyword() takes 1 positional arguments but 2 were given"},
      {"frame_probe.needs_keyword(a='a', b='b', c='c')", "'abc'"},
      {"frame_probe.needs_keyword.__text_signature__", "'(a, *, b, c)'"},
  });
}

TEST(FunctionFrame, ConvertsShownDefaultsAndListsOfCounts) {
  expect_outcomes({
      {"frame_probe.tokens()", "'0 [-]'"},
      {"frame_probe.tokens(7, (1, 2**32 - 1))", "'7 [1,4294967295]'"},
      {"frame_probe.tokens(True, [])", "'1 []'"},
      {"frame_probe.tokens(None)",
       "TypeError: argument 'context_tokens': 'NoneType' object cannot be interpreted as an integer"},
      {"frame_probe.tokens(0, [1, 2**32])", "OverflowError: out of range integral type conversion attempted"},
      {"frame_probe.tokens(0, [-1])", "OverflowError: out of range integral type conversion attempted"},
      {"frame_probe.tokens(0, [1.0])", "TypeError: argument 'ids': 'float' object cannot be interpreted as an integer"},
      {"frame_probe.tokens(0, '12')", "TypeError: argument 'ids': 'str' object cannot be converted to 'list[int]'"},
      {"frame_probe.tokens.__text_signature__", "'(context_tokens=0, ids=None)'"},
  });
}

TEST(FunctionFrame, ReadsJsonTextAtConversionAndReportsItInTheBody) {
  expect_outcomes({
      {"frame_probe.documents('{\"b\": 1, \"a\": [2]}', None, ' ')", "'{\"a\":[2],\"b\":1} - -'"},
      {"frame_probe.documents('1', 'null', ' 2 ')", "'1 null 2'"},
      {"frame_probe.documents('{')", "ValueError: invalid tools JSON: EOF while parsing an object at line 1 column 1"},
      {"frame_probe.documents('1', '')",
       "ValueError: invalid scope JSON: EOF while parsing a value at line 1 column 0"},
      {"frame_probe.documents('1', None, 'x')", "ValueError: invalid IntentHint JSON: expected value at line 1 column 1"},
      // The malformed text is the body's to report: a later argument's
      // TypeError comes first.
      {"frame_probe.documents('{', None, None, 5)",
       "TypeError: argument 'label': 'int' object cannot be converted to 'str'"},
      {"frame_probe.documents(b'1')", "TypeError: argument 'doc_json': 'bytes' object cannot be converted to 'str'"},
  });
}
