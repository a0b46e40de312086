#include "halyn/inference/remote/codex_sign_in.hpp"

#include <atomic>

namespace halyn_inference::remote {
namespace {

std::atomic<bool> codex_sign_in_seen{false};

}  // namespace

void remember_codex_sign_in(bool signed_in) { codex_sign_in_seen.store(signed_in, std::memory_order_relaxed); }

bool codex_signed_in() { return codex_sign_in_seen.load(std::memory_order_relaxed); }

}  // namespace halyn_inference::remote
