// The bridges of the replicated-state merge layer: replicas exchange their
// state as JSON maps of last-writer-wins registers, or of first-claim-wins
// task claims, and any replica merges what it received into the same result
// whatever the order of arrival.
//
// JSON text in, JSON text or one error line out ("invalid {role} JSON:
// {reader's message}"); arguments are read in parameter order and the first
// fault ends the call. The merge results are generic objects, written with
// their keys in byte order at every depth; the exported register map is
// written in no particular key order.
//
// Stateless; any thread.
#pragma once

#include <string>
#include <string_view>

#include "halyn/ffi_common/json_io.hpp"

namespace halyn_ffi_common::crdt {

// "replicas" (a list of key → LwwRegister maps) →
// {"registers": the merged map, "state": key → the winning value}.
halyn_core::Result<std::string, JsonIoError> merge(std::string_view replicas_json);

// "registries" (a list of task → Claim maps) →
// {"owners": task → the winning claimant, "registry": the merged map}.
halyn_core::Result<std::string, JsonIoError> merge_claims(std::string_view registries_json);

// "snapshot" (key → value), "versions" (key → unsigned 64-bit version) →
// one register per snapshot key, at its version (0 without one), stamped
// with `replica`. (`export` itself is a reserved word.)
halyn_core::Result<std::string, JsonIoError> export_registers(std::string_view snapshot_json,
                                                              std::string_view versions_json,
                                                              const std::string& replica);

}  // namespace halyn_ffi_common::crdt
