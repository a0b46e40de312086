// The one JSON argument of the OS-integration bridges and their result.
//
// Each such bridge takes the text of one argument record, read with the
// record's own rules ("invalid args: {reader's message}" when it does not
// read, the message ending with the place of the fault), and answers compact
// JSON ("serialize: {}" should writing ever fail; the writer has no failure of
// its own today). Both texts are RuntimeErrors. Stateless; any thread.
#pragma once

#include <string>
#include <string_view>

#include "halyn/core/error.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/ffi_common/bridge_error.hpp"

namespace halyn_ffi_common {

enum class ArgsJsonErrc { invalid_args, serialize };

constexpr std::string_view error_format(ArgsJsonErrc e) {
  switch (e) {
    case ArgsJsonErrc::invalid_args: return "invalid args: {}";
    case ArgsJsonErrc::serialize: return "serialize: {}";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(ArgsJsonErrc e) {
  return e == ArgsJsonErrc::invalid_args ? halyn_core::FailureClass::invalid_input
                                         : halyn_core::FailureClass::internal;
}

using ArgsJsonError = halyn_core::Error<ArgsJsonErrc>;

BridgeError wrap_error(std::type_identity<BridgeErrc>, const ArgsJsonError& e);

template <class T>
halyn_core::Result<T, ArgsJsonError> read_args(std::string_view text) {
  auto value = halyn_core::json::read<T>(text);
  if (!value) return halyn_core::fail(ArgsJsonErrc::invalid_args, value.error().message);
  return std::move(*value);
}

template <class T>
halyn_core::Result<std::string, ArgsJsonError> write_result(const T& value) {
  return halyn_core::json::write(value);
}

}  // namespace halyn_ffi_common
