#include "halyn/inference/openrouter/credential_source.hpp"

#include <mutex>

#include "halyn/core/env.hpp"
#include "halyn/core/text.hpp"

namespace halyn_inference::openrouter {

namespace {

struct Remembered {
  std::mutex mutex;
  std::optional<CredentialSource> source;
};

// Process-wide and never destroyed, so that a call during exit still finds it.
Remembered& remembered() {
  static Remembered& value = *new Remembered;
  return value;
}

}  // namespace

bool environment_key_exists() {
  const std::optional<std::string> key = halyn_core::env_text("OPENROUTER_API_KEY");
  return key && !halyn_core::trim_whitespace(*key).empty();
}

std::optional<CredentialSource> credential_source() {
  if (environment_key_exists()) return CredentialSource::environment;
  Remembered& slot = remembered();
  const std::lock_guard lock(slot.mutex);
  return slot.source;
}

void remember_credential_source(std::optional<CredentialSource> source) {
  Remembered& slot = remembered();
  const std::lock_guard lock(slot.mutex);
  slot.source = source;
}

}  // namespace halyn_inference::openrouter
