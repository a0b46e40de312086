// Argument binding of the HalynRuntime methods that take arguments.
//
// Such a method is registered as `(self, *args, **kwargs)` and matches its
// arguments here, so that Python sees the interpreter's own wording with the
// method's qualified name in front ("HalynRuntime.daemon_call() missing 1
// required positional argument: 'params_json'"). The conversions below then
// turn each bound object into its C++ value; a refused conversion raises
// TypeError "argument '{name}': {reason}" (OverflowError for an integer out
// of range, unprefixed).
//
// Every function here needs the interpreter lock.
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halyn_ffi_python {

struct MethodSignature {
  // "HalynRuntime.daemon_call"
  std::string_view qualified_name;
  std::vector<std::string_view> parameters;
  // How many leading parameters are required; the others default to None.
  std::size_t required;
};

// One object per parameter, in declaration order; a parameter left out is a
// null handle. Raises TypeError when the arguments do not fit the signature.
std::vector<pybind11::handle> bind_arguments(const MethodSignature& signature, const pybind11::args& args,
                                             const pybind11::kwargs& kwargs);

// A parameter given as None counts as left out.
inline bool given(pybind11::handle value) { return value && !value.is_none(); }

std::optional<std::string> optional_text_argument(pybind11::handle value, std::string_view name);
// True or False only (also a numpy boolean).
bool bool_argument(pybind11::handle value, std::string_view name);
std::uint32_t u32_argument(pybind11::handle value, std::string_view name);

// Raises TypeError "argument '{name}': '{type}' object cannot be converted to
// '{target}'" for a parameter of the wrong type.
[[noreturn]] void raise_not_convertible(pybind11::handle value, std::string_view name, std::string_view target);

}  // namespace halyn_ffi_python
