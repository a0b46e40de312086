#include "halyn/inference/catalog_identity/catalog_identity.hpp"

#include <algorithm>
#include <utility>

#include "halyn/core/json_canonical.hpp"
#include "halyn/core/text.hpp"
#include "halyn/proto/canonical.hpp"

namespace halyn_inference::catalog_identity {

namespace {

bool id_before(const CatalogModelRow& a, const CatalogModelRow& b) {
  return halyn_core::json::utf16_before(a.model.id, b.model.id);
}

}  // namespace

const halyn_core::json::Record<CatalogModelRow>& json_record(std::type_identity<CatalogModelRow>) {
  using namespace halyn_core::json;
  static const Record<CatalogModelRow> record("CatalogModelRow", {
                                                                     field("model", &CatalogModelRow::model),
                                                                     field("row_digest", &CatalogModelRow::row_digest),
                                                                 });
  return record;
}

halyn_core::Result<std::string, CatalogIdentityError> row_digest(const schema::ModelSchema& row) {
  if (halyn_core::trim_whitespace(row.id).empty()) return halyn_core::fail(CatalogIdentityErrc::blank_id);
  auto digest = halyn_proto::canonical::sha256(row);
  if (!digest) return halyn_core::fail(CatalogIdentityErrc::serialize_model, row.id, digest.error().message);
  return std::move(*digest);
}

halyn_core::Result<CatalogSnapshot, CatalogIdentityError> CatalogSnapshot::create(
    std::vector<schema::ModelSchema> models) {
  CatalogSnapshot snapshot;
  snapshot.rows.reserve(models.size());
  for (schema::ModelSchema& model : models) snapshot.rows.push_back(CatalogModelRow{std::move(model), {}});
  std::ranges::stable_sort(snapshot.rows, id_before);
  const auto twice = std::ranges::adjacent_find(
      snapshot.rows, [](const CatalogModelRow& a, const CatalogModelRow& b) { return a.model.id == b.model.id; });
  if (twice != snapshot.rows.end()) return halyn_core::fail(CatalogIdentityErrc::duplicate_id, twice->model.id);
  for (CatalogModelRow& row : snapshot.rows) {
    HALYN_ASSIGN_OR_RETURN(row.row_digest, row_digest(row.model));
  }
  auto revision = halyn_proto::canonical::sha256(snapshot.rows);
  if (!revision) return halyn_core::fail(CatalogIdentityErrc::serialize_revision, revision.error().message);
  snapshot.revision = std::move(*revision);
  return snapshot;
}

const CatalogModelRow* CatalogSnapshot::model_by_exact_id(std::string_view id) const {
  const auto found = std::ranges::partition_point(
      rows, [&](const CatalogModelRow& row) { return halyn_core::json::utf16_before(row.model.id, id); });
  if (found == rows.end() || found->model.id != id) return nullptr;
  return &*found;
}

}  // namespace halyn_inference::catalog_identity

namespace halyn_inference {

halyn_core::Result<InferenceModelIdentity, InferenceError> bound_model_identity(
    const catalog_identity::CatalogSnapshot& snapshot, const std::optional<std::string>& client_ref,
    std::string_view model_id) {
  const auto* row = snapshot.model_by_exact_id(model_id);
  if (row == nullptr) {
    return std::unexpected(InferenceError::inference_failed(
        fmt::format("resolved model `{}` was absent from the catalog snapshot bound to this request", model_id)));
  }
  return InferenceModelIdentity{client_ref, row->model.id, row->row_digest, snapshot.revision};
}

std::optional<std::string> exact_pinned_model_id(const tasks::generate::GenerateRequest& request) {
  if (!request.model || !request.model->starts_with(kExactModelIdMarker)) return std::nullopt;
  return request.model->substr(kExactModelIdMarker.size());
}

halyn_core::Result<void, InferenceError> validate_expected_catalog_row(
    const tasks::generate::GenerateRequest& request, const catalog_identity::CatalogSnapshot& snapshot,
    std::string_view model_id) {
  if (!request.expected_row_digest) return {};
  const auto* row = snapshot.model_by_exact_id(model_id);
  if (row == nullptr) {
    return std::unexpected(InferenceError::catalog_precondition(
        fmt::format("resolved model `{}` is absent from the bound catalog snapshot", model_id)));
  }
  if (row->row_digest != *request.expected_row_digest) {
    return std::unexpected(InferenceError::catalog_precondition(fmt::format(
        "expected row digest {} for `{}`, got {}", *request.expected_row_digest, model_id, row->row_digest)));
  }
  return {};
}

halyn_core::Result<void, InferenceError> validate_expected_catalog_revision(
    const tasks::generate::GenerateRequest& request, const catalog_identity::CatalogSnapshot& snapshot) {
  if (request.expected_catalog_revision && *request.expected_catalog_revision != snapshot.revision) {
    return std::unexpected(InferenceError::catalog_precondition(fmt::format(
        "expected catalog revision {}, got {}", *request.expected_catalog_revision, snapshot.revision)));
  }
  return {};
}

}  // namespace halyn_inference
