// Proxies of the daemon's fact memory whose params are built from typed
// arguments or whose reply is decoded: adding and counting facts, loading
// and persisting the memory, the context texts and the retrieval blend.
//
// Each is built on the proxy frame (proxy_frame.hpp): one request through
// `DaemonClient::call`. Ids and counts are the daemon's unsigned 64-bit
// values, handed on whole.
//
// Thread-safety: as DaemonClient; the proxies keep no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "halyn/daemon_client/proxy_frame.hpp"

namespace halyn_daemon_client {

// A fact as "memory.add_fact" takes it; each optional member is sent only
// when given, an empty text or list as such.
struct FactSubmission {
  std::string subject;
  std::string body;
  std::optional<std::string> kind;
  // Sent as null when not finite.
  std::optional<double> confidence;
  std::optional<std::string> fact_id;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> source;
};

Json add_fact_params(FactSubmission fact);

namespace proxy {

// "memory.add_fact": the new fact's id.
Outcome<std::uint64_t> memory_add_fact(Client client, FactSubmission fact);
// "memory.fact_count" with null params.
Outcome<std::uint64_t> memory_fact_count(Client client);
// "memory.load" and "memory.persist" of the file at `path`: the daemon's count.
Outcome<std::uint64_t> memory_load(Client client, std::string path);
Outcome<std::uint64_t> memory_persist(Client client, std::string path);
// "memory.build_context" with the query alone, and "memory.build_context_fast"
// with "model_context_window" when given: the content of a JSON-string
// reply, "" for any other.
Outcome<std::string> memory_build_context(Client client, std::string query);
Outcome<std::string> memory_build_context_fast(Client client, std::string query,
                                               std::optional<std::uint32_t> model_context_window);
// "memory.utility_set" with `utility_set_params`: the blend the daemon applied.
Outcome<Json> memory_utility_set(Client client, double utility_weight, std::optional<double> utility_exploration);

}  // namespace proxy
}  // namespace halyn_daemon_client
