// How bindings hand work to the process-wide runtime and how runtime threads
// call back into Python.
//
// A binding converts its arguments with the interpreter lock held (reading
// JSON arguments there), then calls one bridge body through `call_bridge`:
// `run_async` releases the lock, blocks the calling thread on the runtime
// until the body ends, and takes the lock back; a failed body raises its
// Python exception:
//
//   py::str daemon_call(HalynRuntime& self, std::string method, std::string params_json) {
//     auto params = read_json_argument(params_json, CallErrc::invalid_params_json, "daemon_call");
//     return json_result(call_bridge(bridge::daemon_call(self.client, std::move(method), std::move(params))));
//   }
//
// The work runs without the interpreter lock: it must not touch Python
// objects except through `call_python`, which takes the lock on a
// blocking-pool thread (so runtime workers never wait for it), and it keeps
// Python callables as PyRef, which may be dropped on any thread.
// `call_python` refuses once the interpreter finalizes (see
// interpreter_lock.hpp).
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "halyn/core/error.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/runtime.hpp"
#include "machinery/arguments.hpp"
#include "machinery/bridge_exceptions.hpp"
#include "machinery/errors.hpp"
#include "machinery/interpreter_lock.hpp"
#include "machinery/panic.hpp"
#include "machinery/py_ref.hpp"
#include "machinery/py_text.hpp"

namespace halyn_ffi_python {

// The one place where a refusal to enter the runtime becomes a Python error:
// the panic exception, with the refusal's text. Re-entry (a Python callback
// running for an engine that calls back into a blocking method) is a caller
// bug, and a runtime that cannot be built leaves nothing to run on. Needs the
// interpreter lock.
[[noreturn]] inline void raise_runtime_refusal(std::string_view message) {
  raise_panic(std::string(message).c_str());
  throw pybind11::error_already_set();
}

// Runs `work` (an awaitable, or one marked halyn_core::on_calling_thread) on
// the runtime with the interpreter lock released; answers its value (or
// rethrows its exception) with the lock held again. A thread that already
// drives the runtime is refused (see raise_runtime_refusal).
template <class Work>
auto run_async(Work work) {
  struct Retake {
    // Runs after the lock is back, also when the work failed.
    ~Retake() { release_pending_references(); }
  } retake;
  auto outcome = [&work] {
    ReleasedInterpreterLock released;
    return halyn_core::try_block_on(std::move(work));
  }();
  if (!outcome) raise_runtime_refusal(outcome.error().message);
  if constexpr (!std::is_void_v<typename decltype(outcome)::value_type>) return std::move(*outcome);
}

// Raises the Python exception `type` with `message`, all of it: a NUL byte
// is kept, and bytes that are not UTF-8 become U+FFFD.
[[noreturn]] inline void raise_python(PyObject* type, std::string_view message) {
  PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
  if (text != nullptr) {
    PyErr_SetObject(type, text);
    Py_DECREF(text);
  }
  throw pybind11::error_already_set();
}

inline std::string_view error_text(const std::string& error) { return error; }
template <class Kind>
std::string_view error_text(const halyn_core::Error<Kind>& error) {
  return error.message;
}

// The value of an engine result, or the Python exception `type` with the
// error's text. Needs the interpreter lock.
template <class T, class E>
T value_or_raise(std::expected<T, E> result, PyObject* type = PyExc_RuntimeError) {
  if (!result) raise_python(type, error_text(result.error()));
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// The value of a bridge body's result, or its Python exception (see
// bridge_exceptions.hpp). Needs the interpreter lock.
template <class T>
T bridge_value(halyn_ffi_common::BridgeResult<T> result) {
  if (!result) raise_bridge_error(result.error());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// Runs one bridge body through `run_async` and answers its value or raises.
template <class T>
T call_bridge(halyn_ffi_common::BridgeOutcome<T> body) {
  return bridge_value(run_async(std::move(body)));
}
template <class T>
T call_bridge(halyn_core::OnCallingThread<halyn_ffi_common::BridgeResult<T>> body) {
  return bridge_value(run_async(std::move(body)));
}

// Where a module function's body does its work: declared with the function
// (`function(lock_held, "verify", ...)`), never read off what the body
// answers. def_function refuses, when it compiles, a body whose result does
// not fit its declared mode.
enum class LockMode : std::uint8_t {
  // The body runs on the calling thread with the interpreter lock held and
  // answers the finished work: a bridge's result (a BridgeResult, or the
  // result of a bridge family whose errors convert to BridgeError) or any
  // other value.
  held,
  // The body answers a BridgeOutcome, the work still to run, which the
  // function runs through `run_async` with the lock released.
  released,
  // The body runs with the lock held, gives it back itself for the work
  // that waits (through `run_async`, or `run_agents` for a run of Python
  // agents) and answers the finished work, as a `held` body does.
  released_by_body,
};

template <LockMode Mode>
struct LockModeTag {};
inline constexpr LockModeTag<LockMode::held> lock_held{};
inline constexpr LockModeTag<LockMode::released> lock_released{};
inline constexpr LockModeTag<LockMode::released_by_body> lock_released_by_body{};

// A module function as declared: its signature and its lock mode.
template <LockMode Mode, class Sig>
struct FunctionDeclaration {
  Sig signature;
};

// The module function `name` (its qualified name is its bare name) with
// `params` (see arguments.hpp), whose body works in `Mode`.
template <LockMode Mode, class... Params>
auto function(LockModeTag<Mode>, std::string_view name, Params... params) {
  auto signature = detail::make_signature(name, false, params...);
  return FunctionDeclaration<Mode, decltype(signature)>{std::move(signature)};
}

namespace detail {
template <class R>
inline constexpr bool is_bridge_outcome = false;
template <class T>
inline constexpr bool is_bridge_outcome<halyn_ffi_common::BridgeOutcome<T>> = true;

// The finished work of a module function as Python sees it: a failure
// raises the module function's exception (raise_function_error) and a text
// value (a JSON result) becomes a str; any other value is handed to
// pybind11 as it is.
template <class R>
struct FunctionValue {
  static R value(R&& result) { return std::move(result); }
};
template <class T, class E>
struct FunctionValue<std::expected<T, E>> {
  static auto value(std::expected<T, E>&& result) {
    if (!result) raise_function_error(halyn_ffi_common::BridgeError(result.error()));
    if constexpr (std::is_same_v<T, std::string>) {
      return to_py_str(*result);
    } else if constexpr (!std::is_void_v<T>) {
      return std::move(*result);
    }
  }
};
}  // namespace detail

// What a module function declared in `Mode` answers for its body's `result`.
template <LockMode Mode, class R>
decltype(auto) function_value(R&& result) {
  using Result = std::remove_cvref_t<R>;
  if constexpr (Mode == LockMode::released) {
    static_assert(detail::is_bridge_outcome<Result>,
                  "a function declared lock_released answers a BridgeOutcome, the work to run without the lock");
    auto finished = run_async(std::move(result));
    return detail::FunctionValue<decltype(finished)>::value(std::move(finished));
  } else {
    static_assert(!detail::is_bridge_outcome<Result>,
                  "a body that answers a BridgeOutcome belongs to a function declared lock_released");
    return detail::FunctionValue<Result>::value(std::forward<R>(result));
  }
}

// The compact JSON text of `value` as a str: a generic JSON value with its
// object members in ascending key order, a record with its fields in
// declaration order. Needs the interpreter lock.
template <class T>
pybind11::str json_result(const T& value) {
  return to_py_str(halyn_core::json::write(value));
}

// The value of a bridge body run on the calling thread, as compact JSON
// text, or its Python exception. Needs the interpreter lock.
template <class T>
pybind11::str bridge_json(halyn_ffi_common::BridgeResult<T> result) {
  return json_result(bridge_value(std::move(result)));
}

namespace detail {
// `fn`'s value, called with the interpreter lock taken on this thread (which
// must not hold it). Throws std::runtime_error when the interpreter refuses
// calls (it finalizes, or the module stopped them at exit).
template <class F>
std::invoke_result_t<F&> call_with_lock(F& fn) {
  using R = std::invoke_result_t<F&>;
  std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
  bool ran = with_interpreter_lock([&] {
    if constexpr (std::is_void_v<R>) {
      fn();
      value.emplace(true);
    } else {
      value.emplace(fn());
    }
  });
  if (!ran) throw std::runtime_error(ffi_text(FfiErrc::interpreter_finalizing));
  if constexpr (!std::is_void_v<R>) return std::move(*value);
}
}  // namespace detail

// Runs `fn` with the interpreter lock held on a blocking-pool thread and
// resumes the awaiting coroutine with its value. `fn` must catch the Python
// errors it wants to turn into values: anything it throws reaches the
// awaiting coroutine as a C++ exception, and so does the refusal to call
// Python once the interpreter finalizes (std::runtime_error). Callers that
// call Python many times at once use a PythonCallQueue instead.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> call_python(F fn) {
  co_return co_await halyn_core::run_blocking([&fn] { return detail::call_with_lock(fn); });
}

}  // namespace halyn_ffi_python
