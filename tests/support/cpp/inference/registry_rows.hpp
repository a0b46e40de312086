// Catalog rows for the registry's tests, written as the JSON members that
// matter to a case; the rest take small fixed values.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "halyn/core/json_codec.hpp"
#include "halyn/inference/schema/model_schema.hpp"

namespace registry_rows {

// A row with `id`, `name` and the JSON `source`; `extra` adds members
// ("\"tags\":[\"x\"],..."), which replace the defaults of the same name.
inline halyn_inference::schema::ModelSchema row(std::string_view id, std::string_view name, std::string_view source,
                                                std::string_view extra = "") {
  auto value = halyn_core::json::parse(R"({"provider":"p","family":"f","capabilities":["generate"],)"
                                       R"("context_length":1})");
  std::string members = "{" + std::string(extra) + "}";
  auto more = halyn_core::json::parse(members);
  EXPECT_TRUE(value && more) << members;
  (*value)["id"] = std::string(id);
  (*value)["name"] = std::string(name);
  auto parsed_source = halyn_core::json::parse(source);
  EXPECT_TRUE(parsed_source) << source;
  (*value)["source"] = *parsed_source;
  for (const auto& [key, member] : more->items()) (*value)[key] = member;
  auto read = halyn_core::json::read_value<halyn_inference::schema::ModelSchema>(*value);
  EXPECT_TRUE(read) << (read ? "" : read.error().message);
  return read ? *read : halyn_inference::schema::ModelSchema{};
}

inline constexpr std::string_view kLocal =
    R"({"type":"local","hf_repo":"org/repo","hf_filename":"m.gguf","tokenizer_repo":"org/repo"})";
inline constexpr std::string_view kRemote =
    R"({"type":"remote_api","endpoint":"https://api.example","api_key_env":"EXAMPLE_KEY","protocol":"open_ai_compat"})";

}  // namespace registry_rows
