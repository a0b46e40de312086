#include "halyn/memgine/compaction/heuristics.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>

#include "halyn/core/text.hpp"
#include "halyn/ir/vectors.hpp"

namespace halyn_memgine::compaction {

namespace {

constexpr std::array<std::string_view, 51> kEntityStopWords = {
    "the",   "a",    "an",    "we",   "i",     "it",     "this",  "that", "these", "those", "there",
    "they",  "he",   "she",   "you",  "our",   "my",     "its",   "their", "in",   "on",    "at",
    "to",    "for",  "of",    "and",  "or",    "is",     "was",   "were", "are",   "be",    "been",
    "has",   "have", "had",   "will", "would", "can",    "could", "should", "if",  "when",  "while",
    "as",    "so",   "then",  "also", "with",  "by",     "from"};

constexpr std::array<std::string_view, 28> kSalientWords = {
    "not",    "no",     "never",   "except",   "instead", "rather",  "but",     "however", "unless",  "without",
    "chose",  "chosen", "choosing", "decided", "rejected", "declined", "because", "since",  "over",    "vs",
    "versus", "although", "though", "despite", "avoid",   "avoided", "stopped", "reverted"};

constexpr std::array<std::string_view, 17> kDecisionMarkers = {
    "decided", "agreed",  "will",     "should",    "must",      "need to",  "budget",   "deadline",   "plan",
    "commit",  "approve", "reject",   "choose",    "selected",  "confirmed", "assigned", "action item"};

constexpr std::array<std::string_view, 6> kSettledMarkers = {"decided",  "agreed",  "confirmed",
                                                             "approved", "selected", "assigned"};

constexpr std::array<std::string_view, 11> kStatementMarkers = {"decided", "agreed", "confirmed", "is",
                                                                "are",     "was",    "were",      "must",
                                                                "will",    "should", "need"};

template <std::size_t N>
bool is_one_of(std::string_view word, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

template <std::size_t N>
bool contains_any_of(std::string_view text, const std::array<std::string_view, N>& list) {
  return std::any_of(list.begin(), list.end(), [&](std::string_view m) { return text.find(m) != text.npos; });
}

bool is_alphanumeric(char32_t c) { return halyn_core::is_alphabetic(c) || halyn_core::is_numeric(c); }

bool is_upper(char32_t c) { return (c >= 'A' && c <= 'Z') || halyn_core::is_uppercase(c); }

bool has_ascii_digit(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The word without the non-alphanumeric characters at its ends.
std::string_view trim_word(std::string_view word) {
  std::size_t start = word.size();
  std::size_t end = 0;
  for (std::size_t i = 0, length = 0; i < word.size(); i += length) {
    if (!is_alphanumeric(halyn_core::decode_utf8_at(word, i, length))) continue;
    start = std::min(start, i);
    end = i + length;
  }
  return start < end ? word.substr(start, end - start) : std::string_view();
}

// Pieces between ".", "!" and "?", trimmed; the last one follows the last cut.
std::vector<std::string_view> sentence_pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t from = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '.' && text[i] != '!' && text[i] != '?') continue;
    pieces.push_back(halyn_core::trim_whitespace(text.substr(from, i - from)));
    from = i + 1;
  }
  return pieces;
}

void add_entity_term(std::string_view trimmed, TermSet& terms) {
  bool marked = has_ascii_digit(trimmed);
  std::size_t first_length = 0;
  const bool capitalised = is_upper(halyn_core::decode_utf8_at(trimmed, 0, first_length));
  for (std::size_t i = first_length, length = 0; !marked && i < trimmed.size(); i += length) {
    marked = is_upper(halyn_core::decode_utf8_at(trimmed, i, length));
  }
  std::string lower = halyn_core::to_lowercase(trimmed);
  if (capitalised ? (marked || !is_one_of(lower, kEntityStopWords)) : marked) terms.insert(std::move(lower));
}

std::string joined(std::span<const std::string> texts, std::string_view separator) {
  return fmt::format("{}", fmt::join(texts, separator));
}

}  // namespace

const halyn_core::json::Record<CompactionResult>& json_record(std::type_identity<CompactionResult>) {
  using namespace halyn_core::json;
  using R = CompactionResult;
  static const Record<R> r("CompactionResult", {
      field("summary", &R::summary),
      field("key_facts", &R::key_facts),
  });
  return r;
}

TermSet entity_terms(std::string_view text) {
  TermSet terms;
  for (const std::string_view word : halyn_core::split_whitespace(text)) {
    const std::string_view trimmed = trim_word(word);
    if (!trimmed.empty()) add_entity_term(trimmed, terms);
  }
  return terms;
}

TermSet salient_terms(std::string_view text) {
  TermSet terms = entity_terms(text);
  for (const std::string_view word : halyn_core::split_whitespace(text)) {
    std::string lower = halyn_core::to_lowercase(trim_word(word));
    if (is_one_of(lower, kSalientWords)) terms.insert(std::move(lower));
  }
  return terms;
}

std::vector<std::string> uncovered_terms(std::string_view text, std::string_view reference) {
  const TermSet own = salient_terms(text);
  const TermSet covered = salient_terms(reference);
  std::vector<std::string> out;
  std::set_difference(own.begin(), own.end(), covered.begin(), covered.end(), std::back_inserter(out));
  return out;
}

Coverage redundant_against(std::string_view text, std::span<const float> embedding, std::span<const FactView> facts,
                           float threshold) {
  if (embedding.empty()) return {false, 0};
  for (std::size_t i = 0; i < facts.size(); ++i) {
    if (facts[i].embedding.empty()) continue;
    // The similarity is the cheap test; term sets are built only above it.
    if (halyn_ir::cosine_similarity(embedding, facts[i].embedding) > threshold &&
        uncovered_terms(text, facts[i].content).empty()) {
      return {true, i};
    }
  }
  return {false, facts.size()};
}

float graph_importance(graph::NodeIndex node, const graph::MemoryGraph& graph) {
  std::size_t degree = 0;
  for ([[maybe_unused]] const auto edge : graph.graph().out_edges(node)) ++degree;
  for ([[maybe_unused]] const auto edge : graph.graph().in_edges(node)) ++degree;
  const float beyond_chain = degree > 2 ? static_cast<float>(degree - 2) : 0.0f;
  return std::min(beyond_chain * 0.2f, 0.5f);
}

float content_importance(std::string_view text) {
  const std::string lower = halyn_core::to_lowercase(text);
  const auto markers = std::count_if(kDecisionMarkers.begin(), kDecisionMarkers.end(),
                                     [&](std::string_view m) { return lower.find(m) != lower.npos; });
  float score = std::min(static_cast<float>(markers) * 0.15f, 0.5f);
  if (lower.find('?') != lower.npos) score += 0.1f;
  if (has_ascii_digit(text)) score += 0.1f;
  if (halyn_core::split_whitespace(text).size() > 20) score += 0.1f;
  return std::min(score, 1.0f);
}

std::vector<std::vector<graph::NodeIndex>> cluster_by_topic(std::span<const ClusterItem> items,
                                                            std::uint64_t max_cluster_size, float threshold) {
  const std::size_t limit = static_cast<std::size_t>(std::max<std::uint64_t>(max_cluster_size, 1));
  std::vector<std::vector<graph::NodeIndex>> clusters;
  const bool any_embedded =
      std::any_of(items.begin(), items.end(), [](const ClusterItem& item) { return !item.embedding.empty(); });
  if (!any_embedded) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i % limit == 0) clusters.emplace_back();
      clusters.back().push_back(items[i].node);
    }
    return clusters;
  }
  std::vector<std::vector<float>> centroids;
  for (const ClusterItem& item : items) {
    if (item.embedding.empty()) {
      if (clusters.empty() || clusters.back().size() >= limit) {
        clusters.emplace_back();
        centroids.emplace_back();
      }
      clusters.back().push_back(item.node);
      continue;
    }
    std::size_t best = clusters.size();
    float best_similarity = threshold;
    for (std::size_t c = 0; c < clusters.size(); ++c) {
      if (clusters[c].size() >= limit || centroids[c].empty()) continue;
      const float similarity = halyn_ir::cosine_similarity(item.embedding, centroids[c]);
      if (similarity > best_similarity) {
        best = c;
        best_similarity = similarity;
      }
    }
    if (best == clusters.size()) {
      clusters.push_back({item.node});
      centroids.emplace_back(item.embedding.begin(), item.embedding.end());
      continue;
    }
    std::vector<float>& centroid = centroids[best];
    const float n = static_cast<float>(clusters[best].size());
    const std::size_t shared = std::min(centroid.size(), item.embedding.size());
    for (std::size_t i = 0; i < shared; ++i) centroid[i] = (item.embedding[i] + centroid[i] * n) / (n + 1.0f);
    clusters[best].push_back(item.node);
  }
  return clusters;
}

std::vector<UngroundedFact> ungrounded_facts(std::span<const std::string> facts, std::span<const std::string> sources) {
  const TermSet source_terms = entity_terms(joined(sources, " "));
  std::vector<UngroundedFact> out;
  for (const auto& fact : facts) {
    const TermSet terms = entity_terms(fact);
    std::vector<std::string> missing;
    std::set_difference(terms.begin(), terms.end(), source_terms.begin(), source_terms.end(),
                        std::back_inserter(missing));
    if (!missing.empty()) out.push_back({fact, std::move(missing)});
  }
  return out;
}

CompactionResult heuristic_summarize(std::span<const graph::MemNode* const> turns) {
  CompactionResult result;
  if (turns.empty()) return result;
  if (turns.size() <= 2) {
    result.summary = turns.size() == 1 ? turns[0]->content : turns[0]->content + " " + turns[1]->content;
    return result;
  }
  std::vector<std::string> decisions;
  for (const graph::MemNode* turn : turns.subspan(1, turns.size() - 2)) {
    for (const std::string_view piece : sentence_pieces(turn->content)) {
      if (piece.empty()) continue;
      const std::string lower = halyn_core::to_lowercase(piece);
      if (!contains_any_of(lower, kDecisionMarkers)) continue;
      decisions.push_back(fmt::format("{}.", piece));
      if (contains_any_of(lower, kSettledMarkers)) result.key_facts.push_back(decisions.back());
    }
  }
  const std::size_t middle = turns.size() - 2;
  result.summary = decisions.empty()
                       ? fmt::format("{} [...{} turns summarized...] {}", turns.front()->content, middle,
                                     turns.back()->content)
                       : fmt::format("{} [...{} turns summarized: {}...] {}", turns.front()->content, middle,
                                     joined(decisions, " "), turns.back()->content);
  return result;
}

std::vector<std::string> heuristic_extract_facts(std::string_view text) {
  std::vector<std::string> facts;
  for (const std::string_view piece : sentence_pieces(text)) {
    if (piece.size() < 10 || piece.starts_with("[...")) continue;
    if (contains_any_of(halyn_core::to_lowercase(piece), kStatementMarkers)) facts.push_back(fmt::format("{}.", piece));
  }
  return facts;
}

}  // namespace halyn_memgine::compaction
