// The pure pieces of the subscription coding-agent backend: the request's
// URL, body and headers, the redaction of provider texts, and what a failure
// status means.
#include "halyn/inference/remote/codex.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/text.hpp"
#include "halyn/inference/remote/ostrel.hpp"

namespace halyn_inference::remote::codex {

namespace {

constexpr std::string_view kRedacted = "[REDACTED]";
constexpr std::string_view kModelIdPrefix = "openai-codex/";
constexpr std::string_view kDefaultInstructions = "You are a helpful assistant.";
constexpr std::string_view kSignInHint = "sign in with `halyn auth login --provider openai-codex`";
constexpr std::string_view kEmptyPrompt = "openai-codex: empty prompt";
constexpr std::string_view kNotProprietary = "openai-codex requests require a proprietary model source";

// The reasoning-effort suffixes after a model name's last ":"; "latest"
// is cut without asking for any effort.
constexpr std::array<std::string_view, 5> kEffortSuffixes = {"low", "medium", "high", "xhigh", "minimal"};
constexpr std::string_view kLatestSuffix = "latest";

// What a 429 body says when the subscription's allowance is spent, matched
// on the body with ASCII letters lower-cased.
constexpr std::array<std::string_view, 4> kUsageLimitMarks = {"usage_limit", "usage limit", "monthly limit",
                                                              "plan limit"};

bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The end of a run of token characters starting at `i` (`i` when none).
std::size_t token_run_end(std::string_view text, std::size_t i) {
  while (i < text.size() && is_token_char(text[i])) ++i;
  return i;
}

// The end of the three-group token whose "eyJ" starts at `start`, or none.
std::optional<std::size_t> jwt_end(std::string_view text, std::size_t start) {
  std::size_t i = start + 3;
  for (int group = 0; group < 3; ++group) {
    if (group > 0) {
      if (i >= text.size() || text[i] != '.') return std::nullopt;
      ++i;
    }
    const std::size_t end = token_run_end(text, i);
    if (end == i) return std::nullopt;
    i = end;
  }
  return i;
}

void replace_known_values(std::string& text, const std::vector<std::string>& values) {
  for (const std::string& value : values) {
    std::size_t at = 0;
    while ((at = text.find(value, at)) != std::string::npos) {
      text.replace(at, value.size(), kRedacted);
      at += kRedacted.size();
    }
  }
}

void replace_bearer_runs(std::string& text) {
  constexpr std::string_view kBearer = "Bearer ";
  std::size_t at = 0;
  while ((at = text.find(kBearer, at)) != std::string::npos) {
    const std::size_t run = at + kBearer.size();
    std::size_t end = run;
    while (end < text.size()) {
      std::size_t length = 0;
      if (halyn_core::is_white_space(halyn_core::decode_utf8_at(text, end, length))) break;
      end += length;
    }
    text.replace(run, end - run, kRedacted);
    at = run + kRedacted.size();
  }
}

void replace_jwts(std::string& text) {
  std::size_t at = 0;
  while ((at = text.find("eyJ", at)) != std::string::npos) {
    if (const auto end = jwt_end(text, at)) {
      text.replace(at, *end - at, kRedacted);
      at += kRedacted.size();
    } else {
      at += 3;
    }
  }
}

std::optional<std::string> usage_limit_detail(std::string_view body) {
  auto parsed = halyn_core::json::read<halyn_core::json::Json>(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto error = parsed->find("error");
  if (error == parsed->end() || !error->is_object()) return std::nullopt;
  if (const auto seconds = error->find("resets_in_seconds");
      seconds != error->end() && seconds->is_number_integer() &&
      (seconds->is_number_unsigned() || seconds->get<std::int64_t>() >= 0)) {
    const auto value = seconds->get<std::uint64_t>();
    return fmt::format("\nresets in {} minutes", value / 60 + (value % 60 != 0 ? 1 : 0));
  }
  if (const auto at = error->find("resets_at"); at != error->end() && at->is_string()) {
    return fmt::format("\nresets at {}", at->get_ref<const std::string&>());
  }
  return std::nullopt;
}

struct ModelChoice {
  std::string model;
  std::optional<std::string_view> effort;
};

ModelChoice model_choice(const schema::ModelSchema& row) {
  std::string name = row.id.size() > kModelIdPrefix.size() - 1 && row.id.starts_with(kModelIdPrefix)
                         ? row.id.substr(kModelIdPrefix.size())
                         : row.name;
  const std::size_t colon = name.rfind(':');
  if (colon == std::string::npos) return {std::move(name), std::nullopt};
  const std::string_view suffix = std::string_view(name).substr(colon + 1);
  if (suffix == kLatestSuffix) return {name.substr(0, colon), std::nullopt};
  for (const std::string_view effort : kEffortSuffixes) {
    if (suffix == effort) return {name.substr(0, colon), effort};
  }
  return {std::move(name), std::nullopt};
}

halyn_core::json::Json tool_choice_value(const std::string& choice) {
  if (choice == "auto" || choice == "none" || choice == "required") return choice;
  return halyn_core::json::Json{{"name", choice}, {"type", "function"}};
}

std::string_view trim_slashes_front(std::string_view text) {
  while (text.starts_with('/')) text.remove_prefix(1);
  return text;
}

}  // namespace

void CodexSecrets::add(std::string value) {
  if (value.empty() || std::ranges::find(values_, value) != values_.end()) return;
  values_.push_back(std::move(value));
}

void CodexSecrets::remember(const halyn_core::SecretText& access_token, std::string_view account_id) {
  add(access_token.reveal());
  add(std::string(account_id));
  if (values_.size() >= 2) {
    std::ranges::stable_sort(values_, [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  }
}

std::string CodexSecrets::redact(std::string_view text) const {
  std::string out(text);
  replace_known_values(out, values_);
  replace_bearer_runs(out);
  replace_jwts(out);
  return out;
}

CodexHttpFailure classify_codex_http_failure(std::uint16_t status, std::string_view body) {
  using Kind = CodexHttpFailure::Kind;
  switch (status) {
    case 401: return {Kind::sign_in_rejected, std::nullopt};
    case 500:
    case 502:
    case 503:
    case 504:
    case 529: return {Kind::transient, std::nullopt};
    case 429: break;
    default: return {Kind::other, std::nullopt};
  }
  const std::string lowered = halyn_core::ascii_lower(body);
  const bool names_limit = std::ranges::any_of(
      kUsageLimitMarks, [&](std::string_view mark) { return lowered.find(mark) != std::string::npos; });
  if (!names_limit) return {Kind::transient, std::nullopt};
  return {Kind::usage_limit, usage_limit_detail(body)};
}

std::string codex_error_body_excerpt(std::string_view body, const CodexSecrets& secrets) {
  const std::string redacted = secrets.redact(body);
  return std::string(halyn_core::leading_characters(redacted, kErrorExcerptChars));
}

stream::StreamEvent redact_codex_stream_event(stream::StreamEvent event, const CodexSecrets& secrets) {
  if (auto* stop = std::get_if<stream::event::StopReason>(&event)) {
    stop->reason = secrets.redact(stop->reason);
  } else if (auto* error = std::get_if<stream::event::Error>(&event)) {
    error->message = secrets.redact(error->message);
  }
  return event;
}

InferenceError codex_signed_out_error(std::string model_id, std::string_view reason) {
  return InferenceError::no_credential(std::string(kProvider), std::move(model_id),
                                       fmt::format("{}; {}", reason, kSignInHint), CredentialGap::login_absent());
}

halyn_core::Result<CodexUrlAndBody, InferenceError> codex_url_and_body(const schema::ModelSchema& row,
                                                                       std::string_view endpoint_base,
                                                                       const protocol::ApiRequest& request,
                                                                       std::string_view default_base) {
  namespace json = halyn_core::json;
  std::vector<json::Json> input = ostrel_input_items(std::nullopt, request.messages);
  if (input.empty()) return std::unexpected(InferenceError::inference_failed(std::string(kEmptyPrompt)));
  const auto* proprietary = std::get_if<schema::ModelSource::Proprietary>(&row.source);
  if (proprietary == nullptr) return std::unexpected(InferenceError::inference_failed(std::string(kNotProprietary)));

  std::string_view base = halyn_core::trim_whitespace(endpoint_base);
  if (base.empty()) base = default_base;
  const std::string_view path = proprietary->protocol.chat_path.empty() ? kDefaultChatPath
                                                                         : std::string_view(proprietary->protocol.chat_path);
  CodexUrlAndBody out;
  out.url = fmt::format("{}/{}", halyn_core::without_trailing_slashes(base), trim_slashes_front(path));

  ModelChoice choice = model_choice(row);
  const std::string_view system =
      request.system ? halyn_core::trim_whitespace(*request.system) : std::string_view();
  json::Json body = json::Json::object();
  body["include"] = json::Json::array({"reasoning.encrypted_content"});
  body["input"] = json::Json(std::move(input));
  body["instructions"] = system.empty() ? kDefaultInstructions : system;
  body["model"] = std::move(choice.model);
  if (request.parallel_tool_calls) body["parallel_tool_calls"] = *request.parallel_tool_calls;
  if (choice.effort) body["reasoning"] = json::Json{{"effort", *choice.effort}, {"summary", "auto"}};
  body["store"] = false;
  body["stream"] = true;
  if (request.tools && !request.tools->empty()) {
    body["tools"] = json::Json(*request.tools);
    if (request.tool_choice) body["tool_choice"] = tool_choice_value(*request.tool_choice);
  }
  out.body = std::move(body);
  return out;
}

std::vector<halyn_http::HttpRequestHeader> codex_headers(const halyn_core::SecretText& access_token,
                                                         std::string_view account_id) {
  std::vector<halyn_http::HttpRequestHeader> headers;
  headers.push_back({"authorization", halyn_core::SecretText("Bearer " + access_token.reveal())});
  headers.push_back({"chatgpt-account-id", std::string(account_id)});
  headers.push_back({"originator", "halyn"});
  headers.push_back({"OpenAI-Beta", "responses=experimental"});
  headers.push_back({"accept", "text/event-stream"});
  headers.push_back({"content-type", "application/json"});
  return headers;
}

}  // namespace halyn_inference::remote::codex
