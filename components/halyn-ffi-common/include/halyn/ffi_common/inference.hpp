// The inference methods of HalynRuntime beyond the generation bodies of
// runtime_calls.hpp: embeddings and reranking (rows), the tokenizer of a
// named local model in both directions, and the refusal of streaming.
//
// The daemon owns the models; these methods pass the results on without
// reading them, except the one member that `tokenize` and `detokenize` pick.
// A model the daemon cannot tokenize with (a remote one) is refused by the
// daemon and arrives as its error text.
//
// Rows are constants; the bodies keep no state and may run from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "halyn/ffi_common/method_table.hpp"

namespace halyn_ffi_common::inference {

inline constexpr RowParam kEmbedParams[] = {
    {.name = "texts", .kind = MemberKind::texts},
    {.name = "model", .presence = Presence::when_given},
};

// Every member of a rerank request is sent: what is absent goes as null.
inline constexpr RowParam kRerankParams[] = {
    {.name = "query"},
    {.name = "documents", .kind = MemberKind::texts},
    {.name = "model", .presence = Presence::null_when_absent},
    {.name = "top_n", .kind = MemberKind::u32, .presence = Presence::null_when_absent},
    {.name = "instruction", .presence = Presence::null_when_absent},
};

inline constexpr MethodRow kMethods[] = {
    {.name = "embed",
     .method = "embed",
     .form = ParamsForm::members,
     .members = kEmbedParams,
     .description = "Embed `texts` (a list of str, in order) with the daemon's embedding model, or `model` when "
                    "given, and return the result as JSON text."},
    {.name = "rerank",
     .method = "rerank",
     .form = ParamsForm::members,
     .members = kRerankParams,
     .description = "Order `documents` by their relevance to `query` and return the daemon's ranking as JSON "
                    "text. `top_n` keeps only the best ones; `instruction` steers models that take one."},
};

// Sends "tokenize" with {"model", "text"} and answers the result's "tokens"
// as compact JSON text, "null" when the result has none.
BridgeOutcome<std::string> tokenize(Client client, std::string model, std::string text);

// Sends "detokenize" with {"model", "tokens"} and answers the result's "text"
// byte for byte when it is a JSON string, else "".
BridgeOutcome<std::string> detokenize(Client client, std::string model, std::vector<std::uint32_t> tokens);

// Streaming goes straight to the daemon's own infer_stream method: always
// refused (`infer_stream_not_exposed`), nothing sent.
BridgeResult<void> infer_stream();

}  // namespace halyn_ffi_common::inference
