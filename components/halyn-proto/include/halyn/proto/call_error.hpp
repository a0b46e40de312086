// The two ways a daemon call fails.
//
// `DaemonRpcError` is an answer of the daemon: a JSON-RPC error object.
// `DaemonCallError` is what a call returns on failure: either such an answer
// or a transport failure (set-up, serialisation, sending, time-out, lost
// connection) carried as its display text. Both are plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace halyn_proto {

struct DaemonRpcError {
  std::int64_t code = 0;
  std::string message;
  // Present only when the daemon sent a non-null "data" member.
  std::optional<nlohmann::json> data;

  // The code in decimal, one blank, the message.
  std::string display() const;
  friend bool operator==(const DaemonRpcError&, const DaemonRpcError&) = default;
};

class DaemonCallError {
 public:
  static DaemonCallError rpc(DaemonRpcError error) { return DaemonCallError(std::move(error)); }
  static DaemonCallError transport(std::string text) { return DaemonCallError(std::move(text)); }

  bool is_rpc() const { return std::holds_alternative<DaemonRpcError>(value_); }
  // The daemon's answer, or nullptr for a transport failure.
  const DaemonRpcError* rpc_error() const { return std::get_if<DaemonRpcError>(&value_); }
  // An answer displays as the answer; a transport failure as its text alone.
  std::string display() const;

  friend bool operator==(const DaemonCallError&, const DaemonCallError&) = default;

 private:
  explicit DaemonCallError(DaemonRpcError error) : value_(std::move(error)) {}
  explicit DaemonCallError(std::string text) : value_(std::move(text)) {}

  std::variant<DaemonRpcError, std::string> value_;
};

}  // namespace halyn_proto
