// What a client pins a request to: the whole catalog by its revision, one
// row by its row digest, or one model id through the exact-pin marker.
//
// A `CatalogSnapshot` is an immutable copy of the catalog rows sorted by id
// in UTF-16 code-unit order (the order RFC 8785 gives object keys, which can
// differ from the byte order of UnifiedRegistry::list beyond the Basic
// Multilingual Plane), each with its row digest:
// - row digest: canonical::sha256 of the row's JSON form, its 18 members;
//   the `available` and `weights_ready` flags are not part of it, so
//   availability never moves a digest;
// - revision: canonical::sha256 of the array of {"model": row,
//   "row_digest": digest} objects in snapshot order.
// A snapshot is built whole or not at all: a duplicate id, a blank id or a
// number canonical JSON refuses fails it.
//
// The request checks read a GenerateRequest's `model`,
// `expected_row_digest` and `expected_catalog_revision`; they change nothing
// and fail with InferenceError's `inference_failed` or
// `catalog_precondition` kinds.
//
// Thread-safety: value types and pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "halyn/core/error.hpp"
#include "halyn/core/failure_class.hpp"
#include "halyn/core/record.hpp"
#include "halyn/inference/catalog_identity/model_identity.hpp"
#include "halyn/inference/error.hpp"
#include "halyn/inference/schema/model_schema.hpp"
#include "halyn/inference/tasks/generate_request.hpp"

namespace halyn_inference::catalog_identity {

enum class CatalogIdentityErrc : std::uint8_t { duplicate_id, blank_id, serialize_model, serialize_revision };

constexpr std::string_view error_format(CatalogIdentityErrc e) {
  switch (e) {
    case CatalogIdentityErrc::duplicate_id: return "duplicate immutable model id in catalog snapshot: {}";
    case CatalogIdentityErrc::blank_id: return "model id must not be blank";
    case CatalogIdentityErrc::serialize_model: return "serialize model {} for identity: {}";
    case CatalogIdentityErrc::serialize_revision: return "serialize catalog rows for revision: {}";
  }
  return "";
}

// Every refusal is a property of the rows given.
constexpr halyn_core::FailureClass failure_class(CatalogIdentityErrc) {
  return halyn_core::FailureClass::invalid_input;
}

using CatalogIdentityError = halyn_core::Error<CatalogIdentityErrc>;

struct CatalogModelRow {
  schema::ModelSchema model;
  std::string row_digest;
};

const halyn_core::json::Record<CatalogModelRow>& json_record(std::type_identity<CatalogModelRow>);

struct CatalogSnapshot {
  std::string revision;
  std::vector<CatalogModelRow> rows;  // by id in UTF-16 code-unit order, ids unique

  // The snapshot of `rows`, in whatever order they come.
  static halyn_core::Result<CatalogSnapshot, CatalogIdentityError> create(std::vector<schema::ModelSchema> rows);

  // The row whose id equals `id` exactly (binary search in snapshot order).
  const CatalogModelRow* model_by_exact_id(std::string_view id) const;
};

// The row digest; a blank id (empty once white space is trimmed) fails.
halyn_core::Result<std::string, CatalogIdentityError> row_digest(const schema::ModelSchema& row);

}  // namespace halyn_inference::catalog_identity

namespace halyn_inference {

// The text that opens an exact pin in a request's `model`: NUL, then
// "halyn-exact-model-id:".
inline constexpr std::string_view kExactModelIdMarker{"\0halyn-exact-model-id:", 22};

// The identity of `model_id` in `snapshot`; an id the snapshot lacks is the
// inference failure "resolved model `{}` was absent from the catalog
// snapshot bound to this request".
halyn_core::Result<InferenceModelIdentity, InferenceError> bound_model_identity(
    const catalog_identity::CatalogSnapshot& snapshot, const std::optional<std::string>& client_ref,
    std::string_view model_id);

// The text after the marker when `model` begins with it (bytewise; maybe
// empty), else none.
std::optional<std::string> exact_pinned_model_id(const tasks::generate::GenerateRequest& request);

// Succeeds when the request expects no row digest, or the one `model_id`
// has in `snapshot` (bytewise).
halyn_core::Result<void, InferenceError> validate_expected_catalog_row(
    const tasks::generate::GenerateRequest& request, const catalog_identity::CatalogSnapshot& snapshot,
    std::string_view model_id);

// Succeeds when the request expects no revision, or the snapshot's.
halyn_core::Result<void, InferenceError> validate_expected_catalog_revision(
    const tasks::generate::GenerateRequest& request, const catalog_identity::CatalogSnapshot& snapshot);

}  // namespace halyn_inference
