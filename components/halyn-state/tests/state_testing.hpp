// Helpers of the state store's tests: building values, reading a journal
// back as records.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "halyn/testing/file_fixtures.hpp"
#include "halyn/state/state_store.hpp"

namespace halyn_state::testing {

using halyn_core::json::Json;
using halyn_testing::read_file;
using halyn_testing::ScratchDir;

inline Json parse(const std::string& text) {
  auto value = halyn_core::json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : Json();
}

// The journal's lines, without their line feeds.
inline std::vector<std::string> journal_lines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::string text = read_file(path);
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// A set that must not be refused.
inline StateTransition must_set(StateStore& store, std::string key, Json value, std::string_view action = "a") {
  auto record = store.set(std::move(key), std::move(value), action);
  EXPECT_TRUE(record.has_value()) << record.error().message;
  return record ? *record : StateTransition{};
}

// An empty journal file in a scratch directory.
struct JournalDir {
  ScratchDir dir;
  std::filesystem::path journal = dir / "state.jsonl";

  JournalDir() { halyn_testing::write_file(journal, ""); }
};

}  // namespace halyn_state::testing
