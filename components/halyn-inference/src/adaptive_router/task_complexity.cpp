#include "halyn/inference/adaptive_router/task_complexity.hpp"

#include <array>
#include <optional>

#include "halyn/core/text.hpp"
#include "adaptive_router/needle_set.hpp"

namespace halyn_inference::adaptive_router {
namespace {

using schema::ModelCapability;

constexpr std::string_view kFence = "```";

constexpr std::array<CodeLanguage, 5> kLanguages = {
    CodeLanguage::rust, CodeLanguage::python, CodeLanguage::tsx, CodeLanguage::javascript, CodeLanguage::go,
};

// The ASCII White_Space characters: tab to carriage return, and space.
constexpr std::array<bool, 128> kAsciiWhite = [] {
  std::array<bool, 128> white{};
  for (char c : {'\t', '\n', '\v', '\f', '\r', ' '}) white[static_cast<unsigned char>(c)] = true;
  return white;
}();

// Words are the pieces between runs of White_Space. Counted without a
// branch per word: prompts run to megabytes.
std::uint64_t word_count(std::string_view text) {
  std::uint64_t words = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    bool white = false;
    if (byte < 0x80) {
      white = kAsciiWhite[byte];
      ++i;
    } else {
      std::size_t length = 1;
      white = halyn_core::is_white_space(halyn_core::decode_utf8_at(text, i, length));
      i += length;
    }
    words += static_cast<std::uint64_t>(!white & !in_word);
    in_word = !white;
  }
  return words;
}

// The bodies of the complete fenced blocks, in prompt order. The line feed
// that ends the fence line is searched without regard to the closing fence,
// so a block may start after it (and then ends at a later fence).
std::vector<std::string_view> fenced_blocks(std::string_view prompt) {
  std::vector<std::string_view> blocks;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t open = prompt.find(kFence, pos);
    if (open == std::string_view::npos) break;
    const std::size_t after_fence = open + kFence.size();
    const std::size_t line_feed = prompt.find('\n', after_fence);
    const std::size_t start = line_feed == std::string_view::npos ? after_fence : line_feed + 1;
    const std::size_t close = prompt.find(kFence, start);
    if (close == std::string_view::npos) break;
    blocks.push_back(prompt.substr(start, close - start));
    pos = close + kFence.size();
  }
  return blocks;
}

bool block_has_symbols(std::string_view block, const CodeSymbolParser& parser) {
  const std::string_view source = halyn_core::trim_whitespace(block);
  if (source.empty()) return false;
  for (CodeLanguage language : kLanguages) {
    const std::optional<std::size_t> symbols = parser.parse(source, language);
    if (symbols && *symbols > 0) return true;
  }
  return false;
}

bool code_present(std::string_view prompt, const CodeSymbolParser& parser) {
  const std::vector<std::string_view> blocks = fenced_blocks(prompt);
  if (blocks.empty()) {
    static const NeedleSet markers = {"```",    "fn ",    "def ",     "class ",   "import ",
                                      "require(", "async fn", "pub fn",   "function ", "const ",
                                      "let ",   "var ",   "#include", "package ", "impl "};
    return markers.found_in(prompt);
  }
  for (std::string_view block : blocks) {
    if (block_has_symbols(block, parser)) return true;
  }
  return false;
}

}  // namespace

// The rules are tried in order and each fact is computed only when a rule
// needs it: the outcome is that of computing all of them first.
TaskComplexity TaskComplexity::assess(std::string_view prompt, const CodeSymbolParser& parser) {
  const auto estimated_tokens = static_cast<std::uint64_t>(static_cast<double>(word_count(prompt)) * 1.3);
  if (code_present(prompt, parser)) return code;
  const std::string lowered = halyn_core::to_lowercase(prompt);
  static const NeedleSet debugging = {"fix", "repair", "debug", "refactor", "broken", "failing", "error", "bug"};
  static const NeedleSet analysis = {"analyze",  "compare",      "explain why",   "step by step", "think through",
                                     "evaluate", "trade-off",    "tradeoff",      "pros and cons", "architecture",
                                     "design",   "strategy",     "optimize",      "comprehensive"};
  static const NeedleSet look_up = {"what is",  "who is",   "when did",  "where is", "how many",
                                    "yes or no", "true or false", "name the", "list the", "define "};
  if (debugging.found_in(lowered)) return code;
  if (estimated_tokens > 500 || analysis.found_in(lowered)) return complex;
  if (estimated_tokens < 30 || look_up.found_in(lowered)) return simple;
  return medium;
}

std::vector<ModelCapability> TaskComplexity::required_capabilities() const {
  switch (value_) {
    case code: return {ModelCapability::code};
    case complex: return {ModelCapability::reasoning};
    case simple:
    case medium: break;
  }
  return {ModelCapability::generate};
}

std::string_view TaskComplexity::debug_name() const {
  switch (value_) {
    case simple: return "Simple";
    case medium: return "Medium";
    case code: return "Code";
    case complex: return "Complex";
  }
  return "";
}

}  // namespace halyn_inference::adaptive_router
