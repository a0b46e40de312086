#include "halyn/inference/backend/local_gguf/tokenizer.hpp"

#include <oniguruma.h>

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <mutex>
#include <unordered_map>
#include <variant>

#include <fmt/format.h>

#include "halyn/core/json.hpp"
#include "halyn/core/json_access.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/text.hpp"
#include "model_file.hpp"

namespace halyn_inference::backend::local_gguf {

namespace {

using halyn_core::json::Json;
using halyn_core::json::string_member;
using TokResult = halyn_core::Result<void, InferenceError>;

std::unexpected<InferenceError> tok_error(std::string detail) {
  return std::unexpected(InferenceError::tokenization(std::move(detail)));
}

std::unexpected<InferenceError> unsupported(std::string_view type) {
  return tok_error(fmt::format("unsupported tokenizer component {}", type));
}

// The pattern the ByteLevel pre-tokenizer splits with when `use_regex` is on.
constexpr std::string_view kByteLevelPattern =
    R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

// The byte-level alphabet: each byte stands for one printable character,
// the printable Latin-1 bytes for themselves and the rest for U+0100 on.
struct ByteAlphabet {
  std::string of_byte[256];
  std::unordered_map<char32_t, std::uint8_t> byte_of;

  ByteAlphabet() {
    char32_t code[256] = {};
    bool direct[256] = {};
    for (int b = 33; b <= 126; ++b) direct[b] = true;
    for (int b = 161; b <= 172; ++b) direct[b] = true;
    for (int b = 174; b <= 255; ++b) direct[b] = true;
    char32_t next = 256;
    for (int b = 0; b < 256; ++b) code[b] = direct[b] ? static_cast<char32_t>(b) : next++;
    for (int b = 0; b < 256; ++b) {
      halyn_core::append_utf8(of_byte[b], code[b]);
      byte_of.emplace(code[b], static_cast<std::uint8_t>(b));
    }
  }
};

const ByteAlphabet& byte_alphabet() {
  static const ByteAlphabet alphabet;
  return alphabet;
}

void init_oniguruma() {
  static std::once_flag once;
  std::call_once(once, [] {
    OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
    onig_initialize(encodings, 1);
  });
}

// A compiled Oniguruma expression.
class OnigPattern {
 public:
  static halyn_core::Result<OnigPattern, InferenceError> compile(std::string_view pattern) {
    init_oniguruma();
    OnigRegex re = nullptr;
    OnigErrorInfo info;
    const auto* begin = reinterpret_cast<const OnigUChar*>(pattern.data());
    int rc = onig_new(&re, begin, begin + pattern.size(), ONIG_OPTION_NONE, ONIG_ENCODING_UTF8, ONIG_SYNTAX_DEFAULT,
                      &info);
    if (rc != ONIG_NORMAL) {
      OnigUChar message[ONIG_MAX_ERROR_MESSAGE_LEN];
      onig_error_code_to_str(message, rc, &info);
      return tok_error(fmt::format("bad pre-tokenizer pattern: {}", reinterpret_cast<const char*>(message)));
    }
    OnigPattern out;
    out.re_.reset(re);
    return out;
  }

  // The [begin, end) byte ranges of the non-overlapping matches in `text`.
  std::vector<std::pair<std::size_t, std::size_t>> matches(std::string_view text) const {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    std::unique_ptr<OnigRegion, RegionFree> region(onig_region_new());
    const auto* start = reinterpret_cast<const OnigUChar*>(text.data());
    const auto* end = start + text.size();
    std::size_t pos = 0;
    while (pos < text.size()) {
      int at = onig_search(re_.get(), start, end, start + pos, end, region.get(), ONIG_OPTION_NONE);
      if (at < 0) break;
      const auto b = static_cast<std::size_t>(region->beg[0]);
      const auto e = static_cast<std::size_t>(region->end[0]);
      if (e == b) {
        // An empty match splits nothing; step over one character.
        std::size_t length = 1;
        halyn_core::decode_utf8_at(text, b, length);
        pos = b + length;
        continue;
      }
      out.emplace_back(b, e);
      pos = e;
    }
    return out;
  }

 private:
  struct RegexFree {
    void operator()(OnigRegex re) const { onig_free(re); }
  };
  struct RegionFree {
    void operator()(OnigRegion* r) const { onig_region_free(r, 1); }
  };
  std::unique_ptr<std::remove_pointer_t<OnigRegex>, RegexFree> re_;
};

struct SplitStep {
  std::optional<OnigPattern> regex;
  std::string literal;
  bool removed = false;  // false: Isolated
};

struct ByteLevelStep {
  bool add_prefix_space = false;
  std::optional<OnigPattern> regex;  // when use_regex
};

using PreStep = std::variant<SplitStep, ByteLevelStep>;

struct AddedToken {
  std::string content;
  std::uint32_t id = 0;
  bool special = false;
  bool lstrip = false;
  bool rstrip = false;
};

// One piece of the single-sequence template: the sequence itself, or the ids
// of a special token.
using TemplatePiece = std::variant<std::monostate, std::vector<std::uint32_t>>;

// Checked reads of the file's JSON, so that a wrong type is an error rather
// than an exception.
// A member that is null counts as absent.
const Json* member(const Json& object, std::string_view key) {
  const Json* v = halyn_core::json::member(object, key);
  return v == nullptr || v->is_null() ? nullptr : v;
}

bool bool_member(const Json& object, std::string_view key, bool fallback) {
  const Json* v = member(object, key);
  return v != nullptr && v->is_boolean() ? v->get<bool>() : fallback;
}

std::optional<std::uint32_t> id_value(const Json& v) {
  if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0)) return std::nullopt;
  const auto id = v.get<std::uint64_t>();
  if (id > std::numeric_limits<std::uint32_t>::max() - 1) return std::nullopt;
  return static_cast<std::uint32_t>(id);
}

std::string component_type(const Json& component) {
  return std::string(string_member(component, "type").value_or("(no type)"));
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The added tokens as a byte trie, so that finding the one that starts at a
// place costs the length of the match rather than one comparison per token.
// A node's token is the first of the list given to `build` whose content
// ends there; with that list sorted longest first (stable), the deepest
// token reached is the one a longest-first scan of the list would find.
class AddedTokenIndex {
 public:
  void build(const std::vector<AddedToken>& tokens) {
    // Built through ordered maps, then laid flat: each node's children are
    // one run of `edges_` sorted by byte.
    std::vector<std::map<unsigned char, std::uint32_t>> children(1);
    std::vector<std::int32_t> token_of(1, -1);
    for (std::size_t t = 0; t < tokens.size(); ++t) {
      std::uint32_t node = 0;
      for (unsigned char c : tokens[t].content) {
        auto [it, inserted] = children[node].try_emplace(c, static_cast<std::uint32_t>(children.size()));
        const std::uint32_t next = it->second;
        if (inserted) {
          children.emplace_back();
          token_of.push_back(-1);
        }
        node = next;
      }
      if (token_of[node] < 0) token_of[node] = static_cast<std::int32_t>(t);
    }
    nodes_.assign(children.size(), Node{});
    edges_.clear();
    for (std::size_t n = 0; n < children.size(); ++n) {
      nodes_[n].first_edge = static_cast<std::uint32_t>(edges_.size());
      nodes_[n].edge_count = static_cast<std::uint32_t>(children[n].size());
      nodes_[n].token = token_of[n];
      for (auto [c, child] : children[n]) edges_.push_back(Edge{c, child});
    }
    starts_.fill(false);
    for (const auto& [c, child] : children[0]) starts_[c] = true;
  }

  // The index in the built list of the longest token that `text` holds at
  // `at`, or -1. A byte no token starts with costs one table look-up.
  std::int32_t longest_at(std::string_view text, std::size_t at) const {
    if (at >= text.size() || !starts_[static_cast<unsigned char>(text[at])]) return -1;
    std::int32_t found = -1;
    std::uint32_t node = 0;
    for (std::size_t i = at; i < text.size(); ++i) {
      const Node& n = nodes_[node];
      const auto* first = edges_.data() + n.first_edge;
      const auto* last = first + n.edge_count;
      const auto c = static_cast<unsigned char>(text[i]);
      const auto* e = std::lower_bound(first, last, c, [](const Edge& edge, unsigned char b) { return edge.byte < b; });
      if (e == last || e->byte != c) break;
      node = e->child;
      if (nodes_[node].token >= 0) found = nodes_[node].token;
    }
    return found;
  }

 private:
  struct Node {
    std::uint32_t first_edge = 0;
    std::uint32_t edge_count = 0;
    std::int32_t token = -1;
  };
  struct Edge {
    unsigned char byte;
    std::uint32_t child;
  };
  std::vector<Node> nodes_;
  std::vector<Edge> edges_;
  std::array<bool, 256> starts_{};
};

}  // namespace

struct Tokenizer::State {
  bool nfc = false;
  std::vector<PreStep> pre;
  std::unordered_map<std::string, std::uint32_t> vocab;
  std::vector<std::string> tokens;  // by id; empty where no token has the id
  std::vector<bool> special;        // by id
  std::unordered_map<std::uint64_t, std::pair<std::uint32_t, std::uint32_t>> merges;  // pair -> (rank, id)
  bool ignore_merges = false;
  std::optional<std::uint32_t> unk;
  std::vector<AddedToken> added;  // longest first
  AddedTokenIndex added_index;     // over `added`
  std::unordered_map<std::string, std::uint32_t> added_by_content;
  std::vector<TemplatePiece> single_template;  // empty: nothing added
  bool byte_level_decoder = false;

  mutable std::mutex cache_mutex;
  mutable std::unordered_map<std::string, std::vector<std::uint32_t>> cache;

  TokResult read_normalizer(const Json& n);
  TokResult read_pre_tokenizer(const Json& p);
  TokResult read_model(const Json& m);
  TokResult read_added(const Json& list);
  TokResult read_post_processor(const Json& p);
  TokResult read_decoder(const Json& d);

  void set_token(std::uint32_t id, const std::string& text) {
    if (tokens.size() <= id) {
      tokens.resize(std::size_t{id} + 1);
      special.resize(std::size_t{id} + 1);
    }
    tokens[id] = text;
  }

  std::vector<std::string> pre_tokenize(std::string text) const;
  void bpe(const std::string& word, std::vector<std::uint32_t>& out) const;
  void encode_plain(std::string_view text, std::vector<std::uint32_t>& out) const;
};

TokResult Tokenizer::State::read_normalizer(const Json& n) {
  const std::string type = component_type(n);
  if (type == "NFC") {
    nfc = true;
    return {};
  }
  if (type == "Sequence") {
    const Json* list = member(n, "normalizers");
    if (list == nullptr || !list->is_array()) return tok_error("normalizer Sequence without normalizers");
    for (const Json& inner : *list) HALYN_TRY(read_normalizer(inner));
    return {};
  }
  return unsupported(type);
}

TokResult Tokenizer::State::read_pre_tokenizer(const Json& p) {
  const std::string type = component_type(p);
  if (type == "Sequence") {
    const Json* list = member(p, "pretokenizers");
    if (list == nullptr || !list->is_array()) return tok_error("pre-tokenizer Sequence without pretokenizers");
    for (const Json& inner : *list) HALYN_TRY(read_pre_tokenizer(inner));
    return {};
  }
  if (type == "ByteLevel") {
    ByteLevelStep step;
    step.add_prefix_space = bool_member(p, "add_prefix_space", false);
    if (bool_member(p, "use_regex", true)) {
      HALYN_ASSIGN_OR_RETURN(auto re, OnigPattern::compile(kByteLevelPattern));
      step.regex = std::move(re);
    }
    pre.emplace_back(std::move(step));
    return {};
  }
  if (type == "Split") {
    SplitStep step;
    const std::string_view behavior = string_member(p, "behavior").value_or("");
    if (behavior == "Removed") {
      step.removed = true;
    } else if (behavior != "Isolated") {
      return unsupported(fmt::format("Split with behavior {}", behavior));
    }
    if (bool_member(p, "invert", false)) return unsupported("Split with invert");
    const Json* pattern = member(p, "pattern");
    if (pattern == nullptr) return tok_error("Split without pattern");
    if (auto re = string_member(*pattern, "Regex")) {
      HALYN_ASSIGN_OR_RETURN(auto compiled, OnigPattern::compile(*re));
      step.regex = std::move(compiled);
    } else if (auto literal = string_member(*pattern, "String")) {
      if (literal->empty()) return tok_error("Split with an empty String pattern");
      step.literal = *literal;
    } else {
      return tok_error("Split pattern is neither Regex nor String");
    }
    pre.emplace_back(std::move(step));
    return {};
  }
  return unsupported(type);
}

TokResult Tokenizer::State::read_model(const Json& m) {
  const std::string type = component_type(m);
  if (type != "BPE") return unsupported(type);
  if (bool_member(m, "byte_fallback", false)) return unsupported("BPE with byte_fallback");
  if (!string_member(m, "continuing_subword_prefix").value_or("").empty() ||
      !string_member(m, "end_of_word_suffix").value_or("").empty()) {
    return unsupported("BPE with subword affixes");
  }
  ignore_merges = bool_member(m, "ignore_merges", false);
  const Json* v = member(m, "vocab");
  if (v == nullptr || !v->is_object()) return tok_error("BPE model without vocab");
  vocab.reserve(v->size());
  for (auto it = v->begin(); it != v->end(); ++it) {
    auto id = id_value(it.value());
    if (!id) return tok_error(fmt::format("vocab entry '{}' has no valid id", it.key()));
    vocab.emplace(it.key(), *id);
    set_token(*id, it.key());
  }
  if (auto unk_token = string_member(m, "unk_token")) {
    auto it = vocab.find(std::string(*unk_token));
    if (it != vocab.end()) unk = it->second;
  }
  const Json* list = member(m, "merges");
  if (list == nullptr) return {};
  if (!list->is_array()) return tok_error("BPE merges are not a list");
  merges.reserve(list->size());
  std::uint32_t rank = 0;
  for (const Json& entry : *list) {
    std::string a, b;
    if (entry.is_string()) {
      const auto& text = entry.get_ref<const std::string&>();
      const auto space = text.find(' ');
      if (space == std::string::npos || text.find(' ', space + 1) != std::string::npos) {
        return tok_error(fmt::format("merge '{}' is not two tokens", text));
      }
      a = text.substr(0, space);
      b = text.substr(space + 1);
    } else if (entry.is_array() && entry.size() == 2 && entry[0].is_string() && entry[1].is_string()) {
      a = entry[0].get<std::string>();
      b = entry[1].get<std::string>();
    } else {
      return tok_error("a merge is neither \"a b\" nor [\"a\", \"b\"]");
    }
    auto ia = vocab.find(a), ib = vocab.find(b), im = vocab.find(a + b);
    if (ia == vocab.end() || ib == vocab.end() || im == vocab.end()) {
      return tok_error(fmt::format("merge '{} {}' names a token missing from the vocabulary", a, b));
    }
    const std::uint64_t key = std::uint64_t{ia->second} << 32 | ib->second;
    merges.try_emplace(key, rank++, im->second);
  }
  return {};
}

TokResult Tokenizer::State::read_added(const Json& list) {
  if (!list.is_array()) return tok_error("added_tokens is not a list");
  for (const Json& entry : list) {
    AddedToken t;
    auto content = string_member(entry, "content");
    const Json* id = member(entry, "id");
    auto value = id ? id_value(*id) : std::nullopt;
    if (!content || content->empty() || !value) return tok_error("an added token lacks its content or id");
    t.content = *content;
    t.id = *value;
    t.special = bool_member(entry, "special", false);
    t.lstrip = bool_member(entry, "lstrip", false);
    t.rstrip = bool_member(entry, "rstrip", false);
    set_token(t.id, t.content);
    special[t.id] = t.special;
    added_by_content[t.content] = t.id;
    added.push_back(std::move(t));
  }
  return {};
}

TokResult Tokenizer::State::read_post_processor(const Json& p) {
  const std::string type = component_type(p);
  if (type == "ByteLevel") return {};  // changes offsets only
  if (type == "Sequence") {
    const Json* list = member(p, "processors");
    if (list == nullptr || !list->is_array()) return tok_error("post-processor Sequence without processors");
    for (const Json& inner : *list) HALYN_TRY(read_post_processor(inner));
    return {};
  }
  if (type != "TemplateProcessing") return unsupported(type);
  const Json* single = member(p, "single");
  const Json* specials = member(p, "special_tokens");
  if (single == nullptr || !single->is_array()) return tok_error("TemplateProcessing without a single template");
  single_template.clear();
  for (const Json& piece : *single) {
    if (member(piece, "Sequence") != nullptr) {
      single_template.emplace_back(std::monostate{});
      continue;
    }
    const Json* special_token = member(piece, "SpecialToken");
    auto name = special_token ? string_member(*special_token, "id") : std::nullopt;
    const Json* entry = name && specials ? member(*specials, *name) : nullptr;
    const Json* ids = entry ? member(*entry, "ids") : nullptr;
    if (ids == nullptr || !ids->is_array()) return tok_error("TemplateProcessing names an unknown special token");
    std::vector<std::uint32_t> values;
    for (const Json& id : *ids) {
      auto value = id_value(id);
      if (!value) return tok_error("TemplateProcessing special token with a bad id");
      values.push_back(*value);
    }
    single_template.emplace_back(std::move(values));
  }
  return {};
}

TokResult Tokenizer::State::read_decoder(const Json& d) {
  const std::string type = component_type(d);
  if (type == "ByteLevel") {
    byte_level_decoder = true;
    return {};
  }
  if (type == "Sequence") {
    const Json* list = member(d, "decoders");
    if (list == nullptr || !list->is_array()) return tok_error("decoder Sequence without decoders");
    for (const Json& inner : *list) HALYN_TRY(read_decoder(inner));
    return {};
  }
  return unsupported(type);
}

std::vector<std::string> Tokenizer::State::pre_tokenize(std::string text) const {
  std::vector<std::string> pieces;
  pieces.push_back(std::move(text));
  for (const PreStep& step : pre) {
    std::vector<std::string> next;
    for (std::string& piece : pieces) {
      if (const auto* split = std::get_if<SplitStep>(&step)) {
        std::vector<std::pair<std::size_t, std::size_t>> found;
        if (split->regex) {
          found = split->regex->matches(piece);
        } else {
          for (std::size_t at = piece.find(split->literal); at != std::string::npos;
               at = piece.find(split->literal, at + split->literal.size())) {
            found.emplace_back(at, at + split->literal.size());
          }
        }
        std::size_t previous = 0;
        for (auto [b, e] : found) {
          if (b > previous) next.push_back(piece.substr(previous, b - previous));
          if (!split->removed) next.push_back(piece.substr(b, e - b));
          previous = e;
        }
        if (previous < piece.size()) next.push_back(piece.substr(previous));
      } else {
        const auto& level = std::get<ByteLevelStep>(step);
        if (level.add_prefix_space && !piece.starts_with(' ')) piece.insert(0, 1, ' ');
        std::vector<std::string> parts;
        if (level.regex) {
          // ByteLevel's own split keeps every byte: gaps are pieces too.
          std::size_t previous = 0;
          for (auto [b, e] : level.regex->matches(piece)) {
            if (b > previous) parts.push_back(piece.substr(previous, b - previous));
            parts.push_back(piece.substr(b, e - b));
            previous = e;
          }
          if (previous < piece.size()) parts.push_back(piece.substr(previous));
        } else {
          parts.push_back(std::move(piece));
        }
        const ByteAlphabet& alphabet = byte_alphabet();
        for (const std::string& part : parts) {
          std::string mapped;
          mapped.reserve(part.size() * 2);
          for (unsigned char c : part) mapped += alphabet.of_byte[c];
          next.push_back(std::move(mapped));
        }
      }
    }
    pieces = std::move(next);
  }
  return pieces;
}

void Tokenizer::State::bpe(const std::string& word, std::vector<std::uint32_t>& out) const {
  if (ignore_merges) {
    if (auto it = vocab.find(word); it != vocab.end()) {
      out.push_back(it->second);
      return;
    }
  }
  {
    std::lock_guard lock(cache_mutex);
    if (auto it = cache.find(word); it != cache.end()) {
      out.insert(out.end(), it->second.begin(), it->second.end());
      return;
    }
  }
  std::vector<std::uint32_t> ids;
  for (std::size_t i = 0, length = 1; i < word.size(); i += length) {
    halyn_core::decode_utf8_at(word, i, length);
    auto it = vocab.find(word.substr(i, length));
    if (it != vocab.end()) {
      ids.push_back(it->second);
    } else if (unk) {
      ids.push_back(*unk);
    }
  }
  // The lowest-ranked adjacent pair merges first; among equal ranks (the
  // same pair twice) the leftmost.
  for (;;) {
    std::uint32_t best_rank = std::numeric_limits<std::uint32_t>::max();
    std::size_t best = 0;
    std::uint32_t merged = 0;
    for (std::size_t i = 0; i + 1 < ids.size(); ++i) {
      auto it = merges.find(std::uint64_t{ids[i]} << 32 | ids[i + 1]);
      if (it != merges.end() && it->second.first < best_rank) {
        best_rank = it->second.first;
        best = i;
        merged = it->second.second;
      }
    }
    if (best_rank == std::numeric_limits<std::uint32_t>::max()) break;
    ids[best] = merged;
    ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(best) + 1);
  }
  out.insert(out.end(), ids.begin(), ids.end());
  std::lock_guard lock(cache_mutex);
  if (cache.size() > 100000) cache.clear();  // bounds the memory of long sessions
  cache.emplace(word, std::move(ids));
}

void Tokenizer::State::encode_plain(std::string_view text, std::vector<std::uint32_t>& out) const {
  if (text.empty()) return;
  std::string normalised = nfc ? halyn_core::to_nfc(text) : std::string(text);
  for (const std::string& word : pre_tokenize(std::move(normalised))) {
    if (!word.empty()) bpe(word, out);
  }
}

Tokenizer::Tokenizer(std::unique_ptr<State> state) : state_(std::move(state)) {}
Tokenizer::Tokenizer(Tokenizer&&) noexcept = default;
Tokenizer& Tokenizer::operator=(Tokenizer&&) noexcept = default;
Tokenizer::~Tokenizer() = default;

halyn_core::Result<Tokenizer, InferenceError> Tokenizer::from_json(std::string_view text) {
  auto parsed = halyn_core::json::read<Json>(text);
  if (!parsed) return tok_error(fmt::format("tokenizer.json: {}", parsed.error().message));
  const Json& root = *parsed;
  if (!root.is_object()) return tok_error("tokenizer.json is not an object");
  auto state = std::make_unique<State>();
  if (const Json* n = member(root, "normalizer")) HALYN_TRY(state->read_normalizer(*n));
  if (const Json* p = member(root, "pre_tokenizer")) HALYN_TRY(state->read_pre_tokenizer(*p));
  const Json* model = member(root, "model");
  if (model == nullptr) return tok_error("tokenizer.json has no model");
  HALYN_TRY(state->read_model(*model));
  if (const Json* added = member(root, "added_tokens")) HALYN_TRY(state->read_added(*added));
  if (const Json* p = member(root, "post_processor")) HALYN_TRY(state->read_post_processor(*p));
  if (const Json* d = member(root, "decoder")) HALYN_TRY(state->read_decoder(*d));
  // Longest first, so that of two added tokens starting at one place the
  // longer wins.
  std::stable_sort(state->added.begin(), state->added.end(),
                   [](const AddedToken& a, const AddedToken& b) { return a.content.size() > b.content.size(); });
  state->added_index.build(state->added);
  return Tokenizer(std::move(state));
}

halyn_core::Result<Tokenizer, InferenceError> Tokenizer::load(halyn_core::FileSystem& fs,
                                                              const std::filesystem::path& path) {
  HALYN_ASSIGN_OR_RETURN(halyn_core::UniqueFd fd, detail::open_model_file(fs, path));
  auto text = halyn_core::read_to_end(fs, fd.get());
  if (!text) return std::unexpected(detail::file_error(path, std::move(text).error()));
  return from_json(*text);
}

halyn_core::Result<std::vector<std::uint32_t>, InferenceError> Tokenizer::encode(std::string_view input,
                                                                                 bool add_special_tokens) const {
  const State& s = *state_;
  const std::string text = halyn_core::is_utf8(input) ? std::string(input) : halyn_core::to_utf8_lossy(input);
  std::vector<std::uint32_t> ids;
  std::size_t plain_start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::int32_t found = s.added_index.longest_at(text, i);
    if (found < 0) {
      ++i;
      continue;
    }
    const AddedToken* hit = &s.added[static_cast<std::size_t>(found)];
    std::size_t plain_end = i;
    if (hit->lstrip) {
      while (plain_end > plain_start && is_space(text[plain_end - 1])) --plain_end;
    }
    s.encode_plain(std::string_view(text).substr(plain_start, plain_end - plain_start), ids);
    ids.push_back(hit->id);
    i += hit->content.size();
    if (hit->rstrip) {
      while (i < text.size() && is_space(text[i])) ++i;
    }
    plain_start = i;
  }
  s.encode_plain(std::string_view(text).substr(plain_start), ids);
  if (!add_special_tokens || s.single_template.empty()) return ids;
  std::vector<std::uint32_t> out;
  out.reserve(ids.size() + 4);
  for (const TemplatePiece& piece : s.single_template) {
    if (const auto* special = std::get_if<std::vector<std::uint32_t>>(&piece)) {
      out.insert(out.end(), special->begin(), special->end());
    } else {
      out.insert(out.end(), ids.begin(), ids.end());
    }
  }
  return out;
}

halyn_core::Result<std::string, InferenceError> Tokenizer::decode(std::span<const std::uint32_t> ids,
                                                                  bool skip_special_tokens) const {
  const State& s = *state_;
  std::vector<const std::string*> pieces;
  pieces.reserve(ids.size());
  for (std::uint32_t id : ids) {
    if (id >= s.tokens.size() || s.tokens[id].empty()) continue;
    if (skip_special_tokens && s.special[id]) continue;
    pieces.push_back(&s.tokens[id]);
  }
  std::string bytes;
  if (s.byte_level_decoder) {
    const ByteAlphabet& alphabet = byte_alphabet();
    for (const std::string* piece : pieces) {
      for (std::size_t i = 0, length = 1; i < piece->size(); i += length) {
        const char32_t c = halyn_core::decode_utf8_at(*piece, i, length);
        auto it = alphabet.byte_of.find(c);
        if (it != alphabet.byte_of.end()) {
          bytes += static_cast<char>(it->second);
        } else {
          bytes.append(*piece, i, length);
        }
      }
    }
  } else {
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (i > 0) bytes += ' ';
      bytes += *pieces[i];
    }
  }
  return halyn_core::to_utf8_lossy(bytes);
}

std::optional<std::uint32_t> Tokenizer::token_id(std::string_view token) const {
  const std::string key(token);
  if (auto it = state_->added_by_content.find(key); it != state_->added_by_content.end()) return it->second;
  if (auto it = state_->vocab.find(key); it != state_->vocab.end()) return it->second;
  return std::nullopt;
}

std::optional<std::uint32_t> Tokenizer::eos_token_id() const {
  if (auto id = token_id("<|endoftext|>")) return id;
  return token_id("</s>");
}

std::uint32_t Tokenizer::vocab_size() const { return static_cast<std::uint32_t>(state_->tokens.size()); }

}  // namespace halyn_inference::backend::local_gguf
