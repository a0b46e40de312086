// Snapshot digests, exact lookup and the request checks against a snapshot.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "halyn/inference/catalog_identity/catalog_identity.hpp"
#include "halyn/proto/canonical.hpp"
#include "registry_rows.hpp"

namespace catalog_identity_test {

using halyn_inference::catalog_identity::CatalogSnapshot;
using halyn_inference::schema::ModelSchema;
using halyn_inference::tasks::generate::GenerateRequest;
using registry_rows::kRemote;

ModelSchema row(const std::string& id, const std::string& extra = "") {
  return registry_rows::row(id, "n", kRemote, extra);
}

CatalogSnapshot snapshot_of(std::vector<ModelSchema> rows) {
  auto snapshot = CatalogSnapshot::create(std::move(rows));
  EXPECT_TRUE(snapshot) << (snapshot ? "" : snapshot.error().message);
  return snapshot ? *snapshot : CatalogSnapshot{};
}

std::vector<std::string> ids(const CatalogSnapshot& snapshot) {
  std::vector<std::string> out;
  for (const auto& r : snapshot.rows) out.push_back(r.model.id);
  return out;
}

TEST(CatalogIdentity, Revision) {
  EXPECT_EQ(snapshot_of({}).revision, "4f53cda18c2baa0c0354bb5f9a3ecbe5ed12ab4d8e11ba873c2f11161202b945");

  const auto forward = snapshot_of({row("b"), row("a"), row("c")});
  const auto backward = snapshot_of({row("c"), row("a"), row("b")});
  EXPECT_EQ(forward.revision, backward.revision);
  EXPECT_EQ(ids(forward), (std::vector<std::string>{"a", "b", "c"}));
  for (std::size_t i = 0; i < forward.rows.size(); ++i)
    EXPECT_EQ(forward.rows[i].row_digest, backward.rows[i].row_digest);

  // The revision covers {"model", "row_digest"} objects in snapshot order.
  auto elements = halyn_core::json::Json::array();
  for (const auto& r : forward.rows) {
    auto element = halyn_core::json::Json::object();
    element["model"] = halyn_core::json::to_value(r.model);
    element["row_digest"] = r.row_digest;
    elements.push_back(element);
  }
  EXPECT_EQ(halyn_proto::canonical::sha256(elements).value(), forward.revision);
  EXPECT_EQ(halyn_proto::canonical::sha256(row("a")).value(), forward.rows[0].row_digest);
}

TEST(CatalogIdentity, WhatMovesADigest) {
  const auto base = snapshot_of({row("a"), row("b")});
  ModelSchema flagged = row("a");
  flagged.available = true;
  flagged.weights_ready = true;
  const auto with_flags = snapshot_of({flagged, row("b")});
  EXPECT_EQ(with_flags.revision, base.revision);
  EXPECT_EQ(with_flags.rows[0].row_digest, base.rows[0].row_digest);

  const auto with_tag = snapshot_of({row("a", R"("tags":["new"])"), row("b")});
  EXPECT_NE(with_tag.rows[0].row_digest, base.rows[0].row_digest);
  EXPECT_EQ(with_tag.rows[1].row_digest, base.rows[1].row_digest);
  EXPECT_NE(with_tag.revision, base.revision);
}

TEST(CatalogIdentity, Utf16Order) {
  const std::string smiley = "\xF0\x9F\x98\x80";     // U+1F600, D83D DE00 in UTF-16
  const std::string replacement = "\xEF\xBF\xBD";   // U+FFFD, bytewise before U+1F600
  const auto snapshot = snapshot_of({row("ab"), row(replacement), row("Ab"), row(smiley)});
  EXPECT_EQ(ids(snapshot), (std::vector<std::string>{"Ab", "ab", smiley, replacement}));
  for (const std::string id : {"Ab", "ab", smiley.c_str(), replacement.c_str()}) {
    const auto* found = snapshot.model_by_exact_id(id);
    ASSERT_NE(found, nullptr) << id;
    EXPECT_EQ(found->model.id, id);
  }
  EXPECT_EQ(snapshot.model_by_exact_id("AB"), nullptr);
  EXPECT_EQ(snapshot.model_by_exact_id("a"), nullptr);
  EXPECT_EQ(snapshot_of({}).model_by_exact_id(""), nullptr);
}

TEST(CatalogIdentity, Refusals) {
  ModelSchema nan_cost = row("costly");
  nan_cost.cost.input_per_mtok = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::vector<ModelSchema> rows;
    std::string error;
  };
  const Case cases[] = {
      {"duplicate id", {row("a"), row("b"), row("a")}, "duplicate immutable model id in catalog snapshot: a"},
      {"blank id", {row("a"), row(" ")}, "model id must not be blank"},
      {"empty id", {row("")}, "model id must not be blank"},
      {"NaN price", {row("a"), nan_cost},
       "serialize model costly for identity: RFC 8785 canonicalization failed: invalid float value"},
      {"unsafe integer", {row("big", R"("context_length":9007199254740992)")},
       "serialize model big for identity: RFC 8785 canonicalization failed: integer outside the interoperable safe "
       "integer range -9007199254740991..=9007199254740991"},
  };
  for (const Case& c : cases) {
    auto snapshot = CatalogSnapshot::create(c.rows);
    ASSERT_FALSE(snapshot) << c.what;
    EXPECT_EQ(snapshot.error().message, c.error) << c.what;
  }
  EXPECT_EQ(halyn_inference::catalog_identity::row_digest(row("\t\n")).error().message, "model id must not be blank");
}

GenerateRequest request(std::optional<std::string> model, std::optional<std::string> digest = std::nullopt,
                        std::optional<std::string> revision = std::nullopt) {
  GenerateRequest r;
  r.model = std::move(model);
  r.expected_row_digest = std::move(digest);
  r.expected_catalog_revision = std::move(revision);
  return r;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST(CatalogIdentity, ExactPin) {
  const std::string marker(halyn_inference::kExactModelIdMarker);
  struct Case {
    std::optional<std::string> model;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {marker + "openai/o3:latest", "openai/o3:latest"},
      {marker, ""},
      {marker + marker, marker},
      {std::string("halyn-exact-model-id:x"), std::nullopt},
      {std::string("\0HALYN-EXACT-MODEL-ID:x", 22), std::nullopt},
      {" " + marker + "x", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(halyn_inference::exact_pinned_model_id(request(c.model)), c.expected);
}

TEST(CatalogIdentity, RequestChecks) {
  const auto snapshot = snapshot_of({row("a"), row("b")});
  const std::string digest = snapshot.rows[0].row_digest;
  const std::string revision = snapshot.revision;
  struct Case {
    const char* what;
    GenerateRequest request;
    const char* model_id;
    std::optional<std::string> row_error;       // of validate_expected_catalog_row
    std::optional<std::string> revision_error;  // of validate_expected_catalog_revision
  };
  const std::string mismatch = "catalog precondition mismatch: ";
  const Case cases[] = {
      {"nothing expected", request("a"), "zzz", std::nullopt, std::nullopt},
      {"both match", request("a", digest, revision), "a", std::nullopt, std::nullopt},
      {"upper-case digest", request("a", upper(digest)), "a",
       mismatch + "expected row digest " + upper(digest) + " for `a`, got " + digest, std::nullopt},
      {"another row's digest", request("b", digest), "b",
       mismatch + "expected row digest " + digest + " for `b`, got " + snapshot.rows[1].row_digest, std::nullopt},
      {"model absent", request("zzz", digest), "zzz",
       mismatch + "resolved model `zzz` is absent from the bound catalog snapshot", std::nullopt},
      {"stale revision", request("a", std::nullopt, "0000"), "a", std::nullopt,
       mismatch + "expected catalog revision 0000, got " + revision},
  };
  for (const Case& c : cases) {
    const auto row_check = halyn_inference::validate_expected_catalog_row(c.request, snapshot, c.model_id);
    EXPECT_EQ(row_check ? std::nullopt : std::optional(row_check.error().message), c.row_error) << c.what;
    if (!row_check) {
      EXPECT_EQ(row_check.error().kind, halyn_inference::InferenceErrc::catalog_precondition);
    }
    const auto revision_check = halyn_inference::validate_expected_catalog_revision(c.request, snapshot);
    EXPECT_EQ(revision_check ? std::nullopt : std::optional(revision_check.error().message), c.revision_error)
        << c.what;
  }
}

TEST(CatalogIdentity, BoundIdentity) {
  const auto snapshot = snapshot_of({row("a"), row("b")});
  const auto bound = halyn_inference::bound_model_identity(snapshot, "client-7", "b");
  ASSERT_TRUE(bound);
  EXPECT_EQ(*bound, (halyn_inference::InferenceModelIdentity{"client-7", "b", snapshot.rows[1].row_digest,
                                                             snapshot.revision}));

  const auto pinned = halyn_inference::exact_pinned_model_id(request(std::string(halyn_inference::kExactModelIdMarker)));
  const auto unbound = halyn_inference::bound_model_identity(snapshot, std::nullopt, *pinned);
  ASSERT_FALSE(unbound);
  EXPECT_EQ(unbound.error().kind, halyn_inference::InferenceErrc::inference_failed);
  EXPECT_EQ(unbound.error().message,
            "inference failed: resolved model `` was absent from the catalog snapshot bound to this request");
}

}  // namespace catalog_identity_test
