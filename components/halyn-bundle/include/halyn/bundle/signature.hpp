// The manifest signature: the bytes it covers and its check.
//
// A manifest's publisher section may carry an Ed25519 public key (`key_id`)
// and a signature over the manifest's canonical bytes. The key is taken from
// the manifest it verifies, so a valid signature shows that the manifest is
// unchanged since whoever holds that key signed it; it says nothing about who
// that is. Nothing here signs.
//
// The check is RFC 8032's pure Ed25519 in its plain form: s must be below the
// group order, the equation is the cofactorless [s]B - [k]A == R, and keys or
// R points of small order are not refused.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "halyn/bundle/agent_manifest.hpp"
#include "halyn/bundle/bundle_error.hpp"
#include "halyn/core/error.hpp"

namespace halyn_bundle {

// Compact JSON of the manifest with the signature left out (the key stays):
// members in field order, defaults always present, absent optional values
// and an empty transport `capabilities` list left out, maps in key order.
// Strings escape only the quote, the backslash and bytes below 0x20; every
// other character stands as its UTF-8 bytes. Computed from the parsed
// manifest, so reformatting the file does not change it. A `cwd` that is not
// UTF-8 is `json`.
halyn_core::Result<std::string, BundleError> canonical_manifest_bytes(const AgentManifest& manifest);

// Padded standard base64 (RFC 4648), nothing else anywhere in the text; on
// failure the decoder's message.
halyn_core::Result<std::string, std::string> decode_base64(std::string_view text);

// The first failing step's error: no publisher section (`missing_publisher`),
// no key (`key_malformed`), no signature (`signature`), a key that does not
// decode, is not 32 bytes or is not a curve point (`key_malformed`), a
// signature that does not decode or is not 64 bytes (`signature`), then the
// check itself (`signature`).
halyn_core::Result<void, BundleError> verify_signature(const AgentManifest& manifest);

}  // namespace halyn_bundle
