#include "halyn/memgine/compaction/compaction.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <vector>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/text.hpp"
#include "halyn/ir/json_extract.hpp"

namespace halyn_memgine::compaction {

namespace {

// The templates hold JSON braces, so each is kept as the text before and the
// text after its one placeholder rather than handed to a formatter.
constexpr std::string_view kSummarizeBefore =
    "Summarize the following conversation turns into a concise paragraph that preserves:\n"
    "1. Key decisions made\n"
    "2. Important facts stated\n"
    "3. Action items or commitments\n"
    "4. Questions that remain open\n"
    "\n"
    "## Conversation\n";
constexpr std::string_view kSummarizeAfter =
    "\n"
    "\n"
    "Respond with ONLY a JSON object:\n"
    "```json\n"
    "{\n"
    "  \"summary\": \"Concise paragraph summary preserving key information\",\n"
    "  \"key_facts\": [\"fact1\", \"fact2\"]\n"
    "}\n"
    "```";

constexpr std::string_view kExtractBefore =
    "Extract only the essential, atomic facts from these conversation summaries.\n"
    "Each fact should be a single, self-contained statement.\n"
    "\n"
    "## Summaries\n";
constexpr std::string_view kExtractAfter =
    "\n"
    "\n"
    "Respond with ONLY a JSON object:\n"
    "```json\n"
    "{\n"
    "  \"summary\": \"One-sentence combined summary\",\n"
    "  \"key_facts\": [\"atomic fact 1\", \"atomic fact 2\"]\n"
    "}\n"
    "```";

std::string filled(std::string_view before, std::string_view value, std::string_view after) {
  std::string out;
  out.reserve(before.size() + value.size() + after.size());
  out.append(before).append(value).append(after);
  return out;
}

}  // namespace

double ConversationCompactionReport::compression_ratio() const {
  if (tokens_before == 0) return 1.0;
  return static_cast<double>(tokens_after) / static_cast<double>(tokens_before);
}

void ConversationCompactionReport::emit_telemetry(std::string_view layer) const {
  if (turns_summarized == 0 && redundant_dropped == 0 && facts_rejected_ungrounded == 0) return;
  halyn_core::log::info("halyn_memgine::compaction", "conversation compaction completed",
                        {{"layer", std::string(layer)},
                         {"tokens_before", tokens_before},
                         {"tokens_after", tokens_after},
                         {"turns_summarized", turns_summarized},
                         {"summaries_created", summaries_created},
                         {"facts_extracted", facts_extracted},
                         {"summaries_promoted", summaries_promoted},
                         {"redundant_dropped", redundant_dropped},
                         {"facts_rejected_ungrounded", facts_rejected_ungrounded},
                         {"compression_ratio", compression_ratio()}});
}

std::string summarize_conversation_prompt(std::span<const graph::MemNode* const> turns) {
  std::vector<std::string_view> contents;
  contents.reserve(turns.size());
  for (const graph::MemNode* turn : turns) contents.push_back(turn->content);
  return filled(kSummarizeBefore, fmt::format("{}", fmt::join(contents, "\n")), kSummarizeAfter);
}

std::string extract_key_facts_prompt(std::span<const std::string> summaries) {
  return filled(kExtractBefore, fmt::format("{}", fmt::join(summaries, "\n---\n")), kExtractAfter);
}

CompactionResult parse_compaction_result(std::string_view reply) {
  if (auto object = halyn_ir::extract_json_object(reply)) {
    if (auto result = halyn_core::json::read<CompactionResult>(*object)) return std::move(*result);
  }
  return {std::string(halyn_core::trim_whitespace(reply)), {}};
}

}  // namespace halyn_memgine::compaction
