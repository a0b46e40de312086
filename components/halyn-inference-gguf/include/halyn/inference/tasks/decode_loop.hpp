// The local decode loop: one generate request run on a loaded local text
// model, token by token, with the sampling that picks every next token.
//
// `generate` renders the prompt (`apply_chat_template`, which passes an
// already rendered prompt through), keeps at most its last
// 32768 - min(max_tokens, 8192) tokens (saying so on standard error),
// evaluates it in one forward pass and then feeds one token per step until
// the end of the turn, a stop text in the decoded output or `max_tokens`.
// The text is then cut at the first stop text and its thinking block
// removed (chat_markup.hpp). Any failure of the model, the tokenizer or the
// sampler ends the call with that error and no partial text.
//
// The loop runs on its caller's thread from start to end and holds it for
// as long as the model takes (seconds): a caller on the asynchronous
// runtime runs it through `halyn_core::run_blocking`. The model is used
// exclusively for the call; its key/value cache is cleared first and left
// filled.
//
// Sampling draws from a cryptographically strong generator kept per
// thread, seeded and reseeded by OpenSSL from the system's random source;
// there is no seed: results are not reproducible between calls.
//
// Thread-safety: every function may be called from any thread; concurrent
// calls never share random state.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "halyn/core/clock.hpp"
#include "halyn/core/error.hpp"
#include "halyn/inference/backend/local_gguf_backend.hpp"
#include "halyn/inference/error.hpp"
#include "halyn/inference/tasks/generate_request.hpp"
#include "halyn/inference/tensor.hpp"

namespace halyn_inference::tasks::generate {

inline constexpr std::uint64_t kLocalContextLength = 32768;
inline constexpr std::uint64_t kMaxGenerationReserve = 8192;

struct GenerateResult {
  std::string text;
  std::uint64_t prompt_tokens = 0;      // fed to the model, after any cut
  std::uint64_t completion_tokens = 0;  // kept; end tokens never count
  // Whole milliseconds from the call's start to the first sampled token;
  // none when the prompt encodes to no tokens.
  std::optional<std::uint64_t> first_token_ms;
  friend bool operator==(const GenerateResult&, const GenerateResult&) = default;
};

halyn_core::Result<GenerateResult, InferenceError> generate(
    GenerateRequest request, backend::local_gguf::LocalGgufBackend& backend,
    const halyn_core::MonotonicClock& clock = halyn_core::steady_clock_source());

// A uniform draw from [0, 1) for sampling.
using UniformDraw = std::function<float()>;

// The next token from the logits of the last forward pass (leading
// dimension 1; a row per position takes the last): greedy at temperature
// <= 0 without drawing, else temperature-scaled softmax with the top-k cut
// (keeping the k+1 largest values and their ties) and the nucleus cut
// (top_p < 1), then one draw. A failing step is "inference failed: {step}:
// {why}" with step "squeeze", "dtype", "get last", "argmax", "scalar",
// "temp scale" or "to_vec".
halyn_core::Result<std::uint32_t, InferenceError> sample_token(const Tensor& logits, const GenerateParams& params);
// The same with draws from `draw` (tests count or script them).
halyn_core::Result<std::uint32_t, InferenceError> sample_token(const Tensor& logits, const GenerateParams& params,
                                                               const UniformDraw& draw);

// A float in [0, 1) with 24 bits of resolution, from the calling thread's
// generator.
float rand_f32();

}  // namespace halyn_inference::tasks::generate
