#include "halyn/bundle/signature.hpp"

#include "halyn/core/base64.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/text.hpp"
#include "ed25519_check.hpp"

namespace halyn_bundle {
namespace {

using detail::kKeyBytes;
using detail::kSignatureBytes;
constexpr std::string_view kNotAPoint = "public key is not a point of the Ed25519 curve";
constexpr std::string_view kMismatch = "signature does not match the manifest";

}  // namespace

halyn_core::Result<std::string, BundleError> canonical_manifest_bytes(const AgentManifest& manifest) {
  if (const auto* process = std::get_if<ExternalProcessTransport>(&manifest.transport)) {
    if (process->cwd && !halyn_core::is_utf8(*process->cwd)) {
      return halyn_core::fail(BundleErrc::json, "path contains invalid UTF-8 characters");
    }
  }
  if (!manifest.publisher || !manifest.publisher->signature) return halyn_core::json::write(manifest);
  AgentManifest unsigned_copy = manifest;
  unsigned_copy.publisher->signature.reset();
  return halyn_core::json::write(unsigned_copy);
}

halyn_core::Result<std::string, std::string> decode_base64(std::string_view text) {
  auto bytes = halyn_core::decode_base64(text);
  if (!bytes) return std::unexpected(std::string("not padded standard base64"));
  return std::move(*bytes);
}

halyn_core::Result<void, BundleError> verify_signature(const AgentManifest& manifest) {
  using halyn_core::fail;
  if (!manifest.publisher) return fail(BundleErrc::missing_publisher);
  const PublisherInfo& publisher = *manifest.publisher;
  if (!publisher.key_id) return fail(BundleErrc::key_malformed, "missing key_id");
  if (!publisher.signature) return fail(BundleErrc::signature, "missing signature");
  const auto key = decode_base64(*publisher.key_id);
  if (!key) return fail(BundleErrc::key_malformed, "key_id base64: " + key.error());
  if (key->size() != kKeyBytes) return fail(BundleErrc::key_malformed, "key_id must be 32 bytes");
  if (!detail::is_curve_point(*key)) return fail(BundleErrc::key_malformed, kNotAPoint);
  const auto signature = decode_base64(*publisher.signature);
  if (!signature) return fail(BundleErrc::signature, "signature base64: " + signature.error());
  if (signature->size() != kSignatureBytes) return fail(BundleErrc::signature, "signature must be 64 bytes");
  HALYN_ASSIGN_OR_RETURN(const std::string message, canonical_manifest_bytes(manifest));
  if (!detail::ed25519_verify(*key, *signature, message)) return fail(BundleErrc::signature, kMismatch);
  return {};
}

}  // namespace halyn_bundle
