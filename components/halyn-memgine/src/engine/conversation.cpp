#include <algorithm>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "halyn/core/text.hpp"
#include "halyn/memgine/engine/memory_engine.hpp"

namespace halyn_memgine {

using graph::MemKind;

namespace conversation {

const std::initializer_list<std::string_view> kInterruptionStart = {
    "hold on", "pause this", "one moment", "quick interruption", "sorry, need to", "let me handle", "stepping away"};
const std::initializer_list<std::string_view> kInterruptionEnd = {
    "back to", "resume", "where were we", "anyway,", "returning to", "back on track", "incident resolved"};
const std::initializer_list<std::string_view> kScopeStart = {"[scope:", "just exploratory"};
const std::initializer_list<std::string_view> kScopeEnd = {"that's enough", "real commitments", "back to real",
                                                                "let's talk about real"};
const std::initializer_list<std::string_view> kUncertainty = {
    "need info", "don't know", "not sure", "tbd", "unclear", "need to find out", "haven't determined", "still deciding"};
const std::initializer_list<std::string_view> kQuestionWords = {"what", "how", "when", "where", "who", "why"};

halyn_core::DateTime time_of(const NodeRef& ref) { return ref.node->ts.value_or(halyn_core::DateTime()); }

std::string join_lines(const std::vector<std::string_view>& lines) { return fmt::format("{}", fmt::join(lines, "\n")); }

// Runs one pass of markers over `turns`: outside, a turn with a start marker
// is dropped and opens; inside, turns are dropped until one with an end
// marker closes, which stays only when `end_stays`.
std::vector<NodeRef> drop_spans(const std::vector<NodeRef>& turns, std::initializer_list<std::string_view> start,
                                std::initializer_list<std::string_view> end, bool end_stays) {
  std::vector<NodeRef> kept;
  bool inside = false;
  for (const NodeRef& turn : turns) {
    const std::string lowered = halyn_core::to_lowercase(turn.node->content);
    if (!inside) {
      if (halyn_core::contains_any(lowered, start)) {
        inside = true;
      } else {
        kept.push_back(turn);
      }
    } else if (halyn_core::contains_any(lowered, end)) {
      inside = false;
      if (end_stays) kept.push_back(turn);
    }
  }
  return kept;
}

}  // namespace conversation

std::vector<NodeRef> filter_conversation(const std::vector<NodeRef>& turns) {
  std::vector<NodeRef> kept = conversation::drop_spans(
      conversation::drop_spans(turns, conversation::kInterruptionStart, conversation::kInterruptionEnd, true),
      conversation::kScopeStart, conversation::kScopeEnd, false);
  std::erase_if(kept, [](const NodeRef& turn) {
    return halyn_core::to_uppercase(turn.node->content).find("[SCOPE:") != std::string::npos;
  });
  return kept;
}

ConversationTurns MemoryEngine::conversation_turns() const {
  std::vector<NodeRef> nodes;
  for (const NodeRef& ref : graph_.nodes_by_layer(3)) {
    if (graph::is_conversation(ref.node->kind)) nodes.push_back(ref);
  }
  std::stable_sort(nodes.begin(), nodes.end(),
                   [](const NodeRef& a, const NodeRef& b) { return conversation::time_of(a) > conversation::time_of(b); });
  ConversationTurns out;
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
    if (it->node->kind == MemKind::turn) out.turns.push_back(*it);
  }
  for (const NodeRef& ref : nodes) {
    if (ref.node->kind == MemKind::summary) out.summaries.push_back(ref);
  }
  std::stable_sort(out.summaries.begin(), out.summaries.end(),
                   [](const NodeRef& a, const NodeRef& b) { return conversation::time_of(a) < conversation::time_of(b); });
  return out;
}

std::optional<std::string> MemoryEngine::recent_context_section(std::uint64_t conv_budget) const {
  const ConversationTurns all = conversation_turns();
  const std::vector<NodeRef> turns = filter_conversation(all.turns);
  std::uint64_t used = 0;
  std::vector<std::string_view> recent;
  for (auto it = turns.rbegin(); it != turns.rend(); ++it) {
    const std::uint64_t cost = it->node->token_estimate();
    if (used + cost > conv_budget) break;
    used += cost;
    recent.push_back(it->node->content);
  }
  std::reverse(recent.begin(), recent.end());
  std::vector<std::string_view> summaries;
  for (const NodeRef& summary : all.summaries) {
    const std::uint64_t cost = summary.node->token_estimate();
    if (used + cost > conv_budget) break;
    used += cost;
    summaries.push_back(summary.node->content);
  }
  std::vector<std::string> parts;
  if (!summaries.empty()) parts.push_back("### Earlier (summarized)\n" + conversation::join_lines(summaries));
  if (!recent.empty()) parts.push_back("### Recent\n" + conversation::join_lines(recent));
  if (parts.empty()) return std::nullopt;
  std::string section = "## Recent Context\n" + parts[0];
  if (parts.size() > 1) section += "\n\n" + parts[1];
  return section;
}

std::optional<std::string> MemoryEngine::known_unknowns_section() const {
  std::vector<std::string_view> collected;
  for (const NodeRef& turn : conversation_turns().turns) {
    const std::string role = halyn_core::to_lowercase(turn.node->key);
    if (role == "system" || role == "assistant") continue;
    const std::string lowered = halyn_core::to_lowercase(turn.node->content);
    const bool uncertain = halyn_core::contains_any(lowered, conversation::kUncertainty);
    const bool qualifies = lowered.find('?') != std::string::npos
                               ? uncertain || halyn_core::contains_any(lowered, conversation::kQuestionWords)
                               : uncertain;
    if (!qualifies) continue;
    const std::string_view text = halyn_core::trim_whitespace(turn.node->content);
    if (std::find(collected.begin(), collected.end(), text) == collected.end()) collected.push_back(text);
  }
  if (collected.empty()) return std::nullopt;
  std::string section = "## Known Unknowns";
  for (const auto text : collected) section.append("\n- ").append(text);
  return section;
}

}  // namespace halyn_memgine
