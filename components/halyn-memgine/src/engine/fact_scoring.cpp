#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "engine/text_splitting.hpp"
#include "halyn/core/text.hpp"
#include "halyn/memgine/engine/memory_engine.hpp"
#include "halyn/memgine/graph/text_analysis.hpp"

namespace halyn_memgine {

namespace engine_text {
namespace {

// Splits `text` into the runs of characters for which `keep` holds.
template <class Keep>
std::vector<std::string_view> runs(std::string_view text, Keep keep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  bool in_run = false;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 1;
    const char32_t c = halyn_core::decode_utf8_at(text, i, length);
    if (keep(c)) {
      if (!in_run) start = i;
      in_run = true;
    } else if (in_run) {
      out.push_back(text.substr(start, i - start));
      in_run = false;
    }
    i += length;
  }
  if (in_run) out.push_back(text.substr(start));
  return out;
}

bool is_ascii_punctuation(char32_t c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

}  // namespace

std::vector<std::string_view> word_tokens(std::string_view text) {
  return runs(text, [](char32_t c) {
    return c == '_' || c == '-' || halyn_core::is_alphabetic(c) || halyn_core::is_numeric(c);
  });
}

std::vector<std::string_view> terms(std::string_view text) {
  return runs(text, [](char32_t c) { return !halyn_core::is_white_space(c) && !is_ascii_punctuation(c); });
}

std::vector<std::string_view> words(std::string_view text) {
  return runs(text, [](char32_t c) { return !halyn_core::is_white_space(c); });
}

}  // namespace engine_text

KeywordQuery::KeywordQuery(std::string_view query) {
  const std::string lowered = halyn_core::to_lowercase(query);
  std::unordered_set<std::string_view> seen;
  for (auto term : engine_text::terms(lowered)) {
    if (!seen.insert(term).second) continue;
    Term analysed{std::string(term), graph::stem(term), {}};
    for (const auto& synonym : graph::synonym_expand(term)) analysed.synonyms.push_back({synonym, graph::stem(synonym)});
    terms_.push_back(std::move(analysed));
  }
}

float KeywordQuery::overlap(std::string_view key, std::string_view content) const {
  if (terms_.empty()) return 0.0f;
  std::string text;
  text.reserve(key.size() + 1 + content.size());
  text.append(key).append(" ").append(content);
  const std::string lowered = halyn_core::to_lowercase(text);
  std::unordered_set<std::string_view> fact_terms;
  for (auto term : engine_text::terms(lowered)) fact_terms.insert(term);
  std::unordered_set<std::string> stems;
  for (auto term : fact_terms) stems.insert(graph::stem(term));

  std::size_t matching = 0;
  for (const Term& q : terms_) {
    bool hit = lowered.find(q.text) != std::string::npos || stems.contains(q.stem);
    for (std::size_t i = 0; !hit && i < q.synonyms.size(); ++i) {
      hit = fact_terms.contains(q.synonyms[i].first) || stems.contains(q.synonyms[i].second);
    }
    matching += hit;
  }
  return static_cast<float>(matching) / static_cast<float>(terms_.size());
}

float keyword_overlap(std::string_view query, std::string_view key, std::string_view content) {
  return KeywordQuery(query).overlap(key, content);
}

float file_affinity_score(const std::vector<std::string>& query_paths, const std::vector<std::string>& patterns) {
  float best = 0.0f;
  for (const auto& pattern : patterns) {
    for (const auto& path : query_paths) {
      float value = 0.0f;
      if (pattern.find("**") != std::string::npos) {
        std::string prefix;
        for (std::size_t i = 0; i < pattern.size();) {
          if (pattern.compare(i, 3, "/**") == 0) {
            prefix += '/';
            i += 3;
          } else {
            prefix += pattern[i++];
          }
        }
        std::string bare;
        for (std::size_t i = 0; i < prefix.size();) {
          if (prefix.compare(i, 2, "**") == 0) {
            i += 2;
          } else {
            bare += prefix[i++];
          }
        }
        value = path.starts_with(bare) ? 1.0f : 0.0f;
      } else if (pattern.find('*') != std::string::npos) {
        const std::size_t first = pattern.find_first_not_of('*');
        const std::string_view suffix = std::string_view(pattern).substr(first == std::string::npos ? pattern.size() : first);
        value = path.ends_with(suffix) ? 0.8f : 0.0f;
      } else if (path == pattern) {
        value = 1.0f;
      } else if (path.find(pattern) != std::string::npos || pattern.find(path) != std::string::npos) {
        value = 0.6f;
      }
      best = std::max(best, value);
    }
  }
  return best;
}

std::vector<std::string> extract_file_paths(std::string_view query) {
  static constexpr std::string_view kExtensions[] = {".rs", ".ts", ".js", ".py", ".go", ".toml", ".json", ".yaml", ".yml"};
  static constexpr std::string_view kFolders[] = {"src/", "lib/", "crates/"};
  std::vector<std::string> paths;
  for (auto word : engine_text::words(query)) {
    if (word.find('/') == std::string_view::npos && word.find('.') == std::string_view::npos) continue;
    const bool source = std::ranges::any_of(kExtensions, [&](auto ext) { return word.ends_with(ext); }) ||
                        std::ranges::any_of(kFolders, [&](auto dir) { return word.find(dir) != std::string_view::npos; });
    if (!source) continue;
    constexpr std::string_view kQuotes = "\"'`";
    const std::size_t first = word.find_first_not_of(kQuotes);
    if (first == std::string_view::npos) {
      paths.emplace_back();
      continue;
    }
    paths.emplace_back(word.substr(first, word.find_last_not_of(kQuotes) - first + 1));
  }
  return paths;
}

std::unordered_set<std::string> extract_identifiers(std::string_view query) {
  std::unordered_set<std::string> identifiers;
  for (auto token : engine_text::word_tokens(query)) {
    std::size_t characters = 0;
    bool digit = false;
    bool letter = false;
    for (std::size_t i = 0; i < token.size();) {
      std::size_t length = 1;
      const char32_t c = halyn_core::decode_utf8_at(token, i, length);
      digit = digit || (c >= '0' && c <= '9');
      letter = letter || halyn_core::is_alphabetic(c);
      ++characters;
      i += length;
    }
    if (characters >= 3 && characters <= 32 && digit && letter) identifiers.insert(halyn_core::to_lowercase(token));
  }
  return identifiers;
}

std::vector<ScoredFact> MemoryEngine::score_facts(std::string_view query, const std::vector<NodeRef>& candidates) const {
  std::unordered_map<NodeIndex, float> retrieved;
  const graph::Seeds seeds = graph_.find_seeds_weighted(query, 5);
  if (!seeds.nodes.empty()) {
    for (const auto& hit : graph_.retrieve_ppr_inner(seeds.nodes, std::span<const float>(seeds.scores), 50, true, 0.5f)) {
      retrieved[hit.node] = hit.score;
    }
  }
  const std::vector<std::string> paths = extract_file_paths(query);
  const std::unordered_set<std::string> identifiers = extract_identifiers(query);
  const KeywordQuery keywords(query);

  std::vector<ScoredFact> scored;
  scored.reserve(candidates.size());
  for (const NodeRef& candidate : candidates) {
    const MemNode& n = *candidate.node;
    auto found = retrieved.find(candidate.index);
    float s = std::fmax(found == retrieved.end() ? 0.0f : found->second, keywords.overlap(n.key, n.content));
    if (!identifiers.empty()) {
      if (identifiers.contains(halyn_core::to_lowercase(n.key)) ||
          (n.fact_id && identifiers.contains(halyn_core::to_lowercase(*n.fact_id)))) {
        s += 2.0f;
      } else if (s > 0) {
        for (auto token : engine_text::word_tokens(n.content)) {
          if (identifiers.contains(halyn_core::to_lowercase(token))) {
            s += 0.15f;
            break;
          }
        }
      }
    }
    if (!paths.empty() && !n.file_patterns.empty()) s += 0.3f * file_affinity_score(paths, n.file_patterns);
    if (n.use_count > 0) {
      s += n.success_count == 0
               ? 0.025f
               : 0.05f * static_cast<float>(static_cast<double>(n.success_count) / static_cast<double>(n.use_count));
    }
    if (config_.utility_weight > 0) {
      const double a = 1.0 + static_cast<double>(n.success_count);
      const double b = 1.0 + static_cast<double>(n.success_count > n.use_count ? 0 : n.use_count - n.success_count);
      const double total = a + b;
      const double u = a / total + config_.utility_exploration * std::sqrt(a * b / (total * total * (total + 1.0)));
      s += static_cast<float>(config_.utility_weight * std::clamp(u, 0.0, 1.0));
    }
    if (n.use_count > 0 && static_cast<double>(n.penalty_count) / static_cast<double>(n.use_count) > 0.3) s *= 0.7f;
    scored.push_back({candidate.index, candidate.node, s});
  }
  // Incomparable (NaN) scores count as equal; the stable merge never reads
  // outside the range whatever the comparison answers.
  std::stable_sort(scored.begin(), scored.end(), [](const ScoredFact& a, const ScoredFact& b) { return a.score < b.score; });
  return scored;
}

}  // namespace halyn_memgine
