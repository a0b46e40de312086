#include "halyn/secrets/dotenv.hpp"

#include <string>
#include <utility>
#include <vector>

#include "halyn/core/env.hpp"

namespace halyn_secrets {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }
bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }
bool ends_unquoted_run(char c) { return is_blank(c) || c == '\n' || c == '\\' || c == '$'; }
bool ends_key(char c) { return is_blank(c) || c == '=' || c == '\n' || c == '#' || c == '"' || c == '\''; }

class DotenvReader {
 public:
  // Without a "$" no value refers to an earlier one, so none is kept.
  explicit DotenvReader(std::string_view text) : text_(text), keep_earlier_(text.find('$') != std::string_view::npos) {}
  ~DotenvReader() {
    for (auto& entry : earlier_) halyn_core::wipe(entry.second);
  }
  DotenvReader(const DotenvReader&) = delete;
  DotenvReader& operator=(const DotenvReader&) = delete;

  std::optional<halyn_core::SecretText> find(std::string_view name) {
    // One buffer for the values passed over, wiped after each.
    std::string value;
    struct WipeOnExit {
      std::string& text;
      ~WipeOnExit() { halyn_core::wipe(text); }
    } wipe_on_exit{value};
    while (pos_ < text_.size()) {
      skip_blanks();
      if (at('\n')) {
        ++pos_;
        continue;
      }
      if (at('#')) {
        skip_line();
        continue;
      }
      if (pos_ >= text_.size()) break;
      if (text_.substr(pos_).starts_with("export") && pos_ + 6 < text_.size() && is_blank(text_[pos_ + 6])) {
        pos_ += 6;
        skip_blanks();
      }
      std::size_t key_start = pos_;
      while (pos_ < text_.size() && !ends_key(text_[pos_])) ++pos_;
      std::string_view key = text_.substr(key_start, pos_ - key_start);
      skip_blanks();
      if (key.empty() || !at('=')) return std::nullopt;
      ++pos_;
      skip_blanks();
      value.clear();
      bool parsed = at('\'') ? single_quoted(value) : at('"') ? double_quoted(value) : unquoted(value);
      if (!parsed || !rest_of_line_is_empty()) return std::nullopt;
      if (key == name) {
        if (value.empty()) return std::nullopt;
        return halyn_core::SecretText(std::move(value));
      }
      if (keep_earlier_) {
        earlier_.emplace_back(key, std::move(value));
      } else {
        halyn_core::wipe(value);
      }
    }
    return std::nullopt;
  }

 private:
  bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  void skip_blanks() {
    while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
  }
  void skip_line() {
    while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
  }

  // After a quoted value: blanks, maybe a comment, then the line's end.
  bool rest_of_line_is_empty() {
    skip_blanks();
    if (at('#')) skip_line();
    if (pos_ >= text_.size()) return true;
    if (!at('\n')) return false;
    ++pos_;
    return true;
  }

  bool single_quoted(std::string& value) {
    std::size_t close = text_.find('\'', pos_ + 1);
    if (close == std::string_view::npos) return false;
    value.assign(text_.substr(pos_ + 1, close - pos_ - 1));
    pos_ = close + 1;
    return true;
  }

  bool double_quoted(std::string& value) {
    ++pos_;
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c == '\\' && pos_ + 1 < text_.size()) {
        char next = text_[pos_ + 1];
        switch (next) {
          case 'n': value.push_back('\n'); break;
          case 't': value.push_back('\t'); break;
          case 'r': value.push_back('\r'); break;
          case '"':
          case '\'':
          case '\\':
          case '$': value.push_back(next); break;
          default: value.append({c, next}); break;
        }
        pos_ += 2;
        continue;
      }
      if (c == '$') {
        expand(value);
        continue;
      }
      std::size_t run_end = text_.find_first_of("\"\\$", pos_ + 1);
      if (run_end == std::string_view::npos) run_end = text_.size();
      value.append(text_.substr(pos_, run_end - pos_));
      pos_ = run_end;
    }
    return false;
  }

  bool unquoted(std::string& value) {
    // Trailing blanks are dropped, escaped ones kept: `kept` is the length
    // that stays if only blanks follow.
    std::size_t kept = 0;
    while (pos_ < text_.size() && text_[pos_] != '\n') {
      char c = text_[pos_];
      if (is_blank(c)) {
        std::size_t after = pos_;
        while (after < text_.size() && is_blank(text_[after])) ++after;
        if (after < text_.size() && text_[after] == '#') {
          pos_ = after;
          skip_line();
          break;
        }
        value.append(text_.substr(pos_, after - pos_));
        pos_ = after;
        continue;
      }
      if (c == '\\' && pos_ + 1 < text_.size()) {
        char next = text_[pos_ + 1];
        if (next == ' ' || next == '"' || next == '$' || next == '\'' || next == '\\') {
          value.push_back(next);
          pos_ += 2;
          kept = value.size();
          continue;
        }
      }
      if (c == '$') {
        expand(value);
        kept = value.size();
        continue;
      }
      std::size_t run_end = pos_ + 1;
      while (run_end < text_.size() && !ends_unquoted_run(text_[run_end])) ++run_end;
      value.append(text_.substr(pos_, run_end - pos_));
      pos_ = run_end;
      kept = value.size();
    }
    value.resize(kept);
    return true;
  }

  // At a "$": appends the expansion of `$NAME` or `${NAME}`, or the "$"
  // itself when no name follows.
  void expand(std::string& value) {
    std::size_t start = pos_ + 1;
    bool braced = start < text_.size() && text_[start] == '{';
    if (braced) ++start;
    std::size_t end = start;
    if (end < text_.size() && is_name_start(text_[end])) {
      while (end < text_.size() && is_name_char(text_[end])) ++end;
    }
    if (end == start || (braced && (end >= text_.size() || text_[end] != '}'))) {
      value.push_back('$');
      ++pos_;
      return;
    }
    std::string variable(text_.substr(start, end - start));
    pos_ = braced ? end + 1 : end;
    if (auto from_env = halyn_core::env_text(variable.c_str())) {
      value.append(*from_env);
      halyn_core::wipe(*from_env);
      return;
    }
    for (auto it = earlier_.rbegin(); it != earlier_.rend(); ++it) {
      if (it->first == variable) {
        value.append(it->second);
        return;
      }
    }
  }

  std::string_view text_;
  bool keep_earlier_;
  std::size_t pos_ = 0;
  std::vector<std::pair<std::string_view, std::string>> earlier_;
};

}  // namespace

std::optional<halyn_core::SecretText> dotenv_value(std::string_view text, std::string_view name) {
  DotenvReader reader(text);
  return reader.find(name);
}

}  // namespace halyn_secrets
