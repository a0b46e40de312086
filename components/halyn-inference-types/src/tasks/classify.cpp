#include "halyn/inference/tasks/classify.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <set>
#include <utility>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/text.hpp"

namespace halyn_inference::tasks::classify {

namespace {

namespace json = halyn_core::json;

constexpr std::array<std::string_view, 27> kStopwords{
    "a",  "an", "the", "i",   "is",   "are",  "am", "be",   "of",  "to",  "in", "on", "it", "this",
    "that", "and", "or", "for", "with", "my", "me", "you", "your", "can", "t",  "do", "not"};

constexpr std::size_t kReplyExcerptChars = 120;

bool is_stopword(std::string_view word) { return std::ranges::find(kStopwords, word) != kStopwords.end(); }

// Writing systems without spaces between words.
bool in_unspaced_script(char32_t c) {
  return (c >= 0x0E00 && c <= 0x0EFF) || (c >= 0x1000 && c <= 0x109F) || (c >= 0x1780 && c <= 0x17FF) ||
         (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF);
}

bool has_unspaced_script(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 0;
    if (in_unspaced_script(halyn_core::decode_utf8_at(text, i, length))) return true;
    i += length;
  }
  return false;
}

std::vector<std::string_view> words_of(std::string_view normalized) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  while (start <= normalized.size()) {
    std::size_t end = normalized.find(' ', start);
    if (end == std::string_view::npos) end = normalized.size();
    if (end > start) words.push_back(normalized.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// The value of an all-digit text when it fits in 64 bits.
std::optional<std::uint64_t> ascii_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

double label_score(std::string_view label, std::string_view reply, std::string_view spaced_reply,
                   const std::set<std::string_view>& reply_words) {
  const std::string phrase = " " + std::string(label) + " ";
  if (spaced_reply.find(phrase) != std::string_view::npos) return label == reply ? 1.0 : 0.8;
  if (has_unspaced_script(label) && reply.find(label) != std::string_view::npos) return 0.8;
  std::size_t counted = 0;
  std::size_t found = 0;
  for (std::string_view word : words_of(label)) {
    if (is_stopword(word)) continue;
    ++counted;
    if (reply_words.contains(word)) ++found;
  }
  if (counted == 0) return 0.0;
  const double share = static_cast<double>(found) / static_cast<double>(counted);
  return share >= 0.5 ? share * 0.5 : 0.0;
}

void sort_by_score(std::vector<ClassifyResult>& results) {
  std::ranges::stable_sort(results, [](const ClassifyResult& a, const ClassifyResult& b) { return a.score > b.score; });
}

std::string reply_excerpt(std::string_view reply) {
  const std::string_view trimmed = halyn_core::trim_whitespace(reply);
  std::size_t end = 0;
  for (std::size_t chars = 0; end < trimmed.size() && chars < kReplyExcerptChars; ++chars) {
    std::size_t length = 0;
    (void)halyn_core::decode_utf8_at(trimmed, end, length);
    end += length;
  }
  return std::string(trimmed.substr(0, end));
}

std::unexpected<InferenceError> tarvic_failure(std::string message) {
  return std::unexpected(InferenceError::inference_failed(std::move(message)));
}

}  // namespace

const halyn_core::json::Record<ClassifyRequest>& json_record(std::type_identity<ClassifyRequest>) {
  using halyn_core::json::field;
  static const halyn_core::json::Record<ClassifyRequest> record(
      "ClassifyRequest", {field("text", &ClassifyRequest::text), field("labels", &ClassifyRequest::labels),
                          field("model", &ClassifyRequest::model).counted_in_array()});
  return record;
}

halyn_core::Result<ClassifyRequest, json::JsonError> ClassifyRequest::deserialize(const json::Json& value) {
  return json::read_value<ClassifyRequest>(value);
}

const halyn_core::json::Record<ClassifyResult>& json_record(std::type_identity<ClassifyResult>) {
  using halyn_core::json::field;
  static const halyn_core::json::Record<ClassifyResult> record(
      "ClassifyResult", {field("label", &ClassifyResult::label), field("score", &ClassifyResult::score)});
  return record;
}

std::string normalize(std::string_view text) {
  const std::string lower = halyn_core::to_lowercase(text);
  std::string out;
  bool pending_space = false;
  for (std::size_t i = 0; i < lower.size();) {
    std::size_t length = 0;
    const char32_t c = halyn_core::decode_utf8_at(lower, i, length);
    if (halyn_core::is_alphabetic(c) || halyn_core::is_numeric(c)) {
      if (pending_space && !out.empty()) out += ' ';
      pending_space = false;
      out.append(lower, i, length);
    } else {
      pending_space = true;
    }
    i += length;
  }
  return out;
}

halyn_core::Result<void, InferenceError> validate_labels(std::span<const std::string> labels) {
  if (labels.empty()) return std::unexpected(InferenceError::classify_labels("no labels given"));
  std::vector<std::string> seen;
  seen.reserve(labels.size());
  for (std::size_t i = 0; i < labels.size(); ++i) {
    std::string normalized = normalize(labels[i]);
    if (normalized.empty())
      return std::unexpected(
          InferenceError::classify_labels(quoted_for_display(labels[i]) + " has no letters or digits"));
    for (std::size_t j = 0; j < seen.size(); ++j) {
      if (seen[j] == normalized)
        return std::unexpected(InferenceError::classify_labels(quoted_for_display(labels[j]) + " and " +
                                                               quoted_for_display(labels[i]) +
                                                               " differ only in case or separators"));
    }
    seen.push_back(std::move(normalized));
  }
  return {};
}

halyn_core::Result<std::vector<ClassifyResult>, InferenceError> score_reply(std::string_view reply,
                                                                             std::span<const std::string> labels) {
  HALYN_TRY(validate_labels(labels));
  const std::string r = normalize(reply);
  std::vector<ClassifyResult> results;
  results.reserve(labels.size());
  const std::optional<std::uint64_t> number = ascii_number(r);
  if (number && *number >= 1 && *number <= labels.size()) {
    for (std::size_t i = 0; i < labels.size(); ++i) results.push_back({labels[i], i + 1 == *number ? 1.0 : 0.0});
  } else {
    const std::string spaced = " " + r + " ";
    const std::vector<std::string_view> words = words_of(r);
    const std::set<std::string_view> reply_words(words.begin(), words.end());
    for (const auto& label : labels) results.push_back({label, label_score(normalize(label), r, spaced, reply_words)});
    sort_by_score(results);
  }
  double sum = 0.0;
  for (const auto& result : results) sum += result.score;
  if (sum <= 0.0) return std::unexpected(InferenceError::classify_reply(reply_excerpt(reply), "names none of the labels"));
  if (results.size() >= 2 && results[0].score < 1.0 && results[1].score == results[0].score)
    return std::unexpected(InferenceError::classify_reply(reply_excerpt(reply), "names several labels equally"));
  for (auto& result : results) result.score /= sum;
  return results;
}

halyn_core::Result<std::string, InferenceError> tarvic_request_body(std::string_view model, std::string_view text,
                                                                    std::span<const std::string> labels) {
  HALYN_TRY(validate_labels(labels));
  std::string body = "{\"model\":";
  json::append_quoted(body, model);
  body += ",\"state\":{\"text\":";
  json::append_quoted(body, text);
  body += "},\"questions\":{\"label\":{\"type\":\"choice\",\"instructions\":";
  json::append_quoted(body, "Classify `text` into one of the labels.");
  body += ",\"criteria\":{";
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) body += ',';
    json::append_quoted(body, labels[i]);
    body += ':';
    json::append_quoted(body, normalize(labels[i]));
  }
  body += "}}}}";
  return body;
}

halyn_core::Result<std::vector<ClassifyResult>, InferenceError> tarvic_results(const json::Json& answer,
                                                                                std::span<const std::string> labels) {
  const json::Json* label_answer = nullptr;
  if (answer.is_object()) {
    auto answers = answer.find("answers");
    if (answers != answer.end() && answers->is_object()) {
      auto found = answers->find("label");
      if (found != answers->end()) label_answer = &*found;
    }
  }
  if (label_answer == nullptr) return tarvic_failure("Tarvic response has no answer: " + json::write(answer));
  const json::Json* choice = nullptr;
  const json::Json* probabilities = nullptr;
  if (label_answer->is_object()) {
    if (auto it = label_answer->find("choice"); it != label_answer->end() && it->is_string()) choice = &*it;
    if (auto it = label_answer->find("probabilities"); it != label_answer->end() && it->is_object())
      probabilities = &*it;
  }
  if (choice == nullptr) return tarvic_failure("Tarvic answer has no choice");
  const std::string& chosen = choice->get_ref<const std::string&>();
  if (std::ranges::find(labels, chosen) == labels.end())
    return tarvic_failure("Tarvic chose " + quoted_for_display(chosen) + ", which is not an offered label");
  if (probabilities == nullptr) return tarvic_failure("Tarvic answer has no probabilities");
  std::vector<ClassifyResult> results;
  results.reserve(labels.size());
  for (const auto& label : labels) {
    auto it = probabilities->find(label);
    if (it == probabilities->end() || !it->is_number())
      return tarvic_failure("Tarvic gave no probability for " + quoted_for_display(label));
    results.push_back({label, it->get<double>()});
  }
  sort_by_score(results);
  auto at = std::ranges::find(results, chosen, &ClassifyResult::label);
  std::rotate(results.begin(), at, at + 1);
  return results;
}

}  // namespace halyn_inference::tasks::classify
