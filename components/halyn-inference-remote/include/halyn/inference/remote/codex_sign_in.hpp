// The process-wide memory of a coding-agent subscription sign-in: set by the
// subscription backend each time it loads its credential, and by an
// availability refresh with secret lookup while some row needs the
// subscription; read by the availability rules.
//
// Thread-safety: one atomic flag, read and written from any thread without
// further ordering.
#pragma once

namespace halyn_inference::remote {

// Whether a coding-agent subscription sign-in was seen; false at start.
void remember_codex_sign_in(bool signed_in);
bool codex_signed_in();

}  // namespace halyn_inference::remote
