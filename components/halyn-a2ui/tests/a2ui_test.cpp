#include "halyn/a2ui/a2ui.hpp"

#include <gtest/gtest.h>

#include <string>

namespace a2ui_test {

using halyn_a2ui::A2uiErrc;
using halyn_a2ui::A2uiSurfaceStore;

// A JSON string whose compact form is `size` bytes: the quotes and the text.
halyn_core::json::Json string_of_compact_size(std::size_t size) { return std::string(size - 2, 'x'); }

TEST(A2uiValidator, ChecksTheCompactSizeOnly) {
  const auto& store = A2uiSurfaceStore::shared();
  EXPECT_EQ(&store, &A2uiSurfaceStore::shared());
  EXPECT_EQ(store.surface_count(), 0u);
  EXPECT_EQ(store.validator().limits().max_payload_bytes, 524288u);
  const struct {
    halyn_core::json::Json value;
    std::string expected;
  } cases[] = {
      {string_of_compact_size(524288), "ok"},
      {string_of_compact_size(524289), "A2UI limit exceeded: payload is 524289 bytes; max is 524288"},
      {halyn_core::json::Json::object(), "ok"},
      {42, "ok"},
      {halyn_core::json::Json::parse(R"({"messages":[1,2]})"), "ok"},
  };
  for (const auto& c : cases) {
    auto checked = store.validate_payload(c.value);
    EXPECT_EQ(checked ? std::string("ok") : checked.error().message, c.expected);
    if (!checked) EXPECT_EQ(checked.error().kind, A2uiErrc::limit_exceeded);
  }
}

TEST(A2uiErrors, DisplayTheirTexts) {
  const struct {
    halyn_a2ui::A2uiError error;
    std::string text;
  } cases[] = {
      {halyn_core::make_error(A2uiErrc::unsupported_version, "0.7"), "unsupported A2UI version `0.7`"},
      {halyn_core::make_error(A2uiErrc::message_count), "A2UI envelope must contain exactly one message"},
      {halyn_core::make_error(A2uiErrc::unknown_surface, "s1"), "surface `s1` does not exist"},
      {halyn_core::make_error(A2uiErrc::missing_component_id), "component is missing required string id"},
      {halyn_core::make_error(A2uiErrc::unsupported_catalog, "c"), "unsupported A2UI catalog `c`"},
      {halyn_core::make_error(A2uiErrc::unsupported_component, "Map"), "unsupported A2UI component `Map`"},
      {halyn_core::make_error(A2uiErrc::validation_failed, "x"), "A2UI validation failed: x"},
      {halyn_core::make_error(A2uiErrc::invalid_pointer, "/a"), "JSON pointer `/a` is invalid for update"},
      {halyn_core::make_error(A2uiErrc::parse_failed, "y"), "failed to parse A2UI payload: y"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.message, c.text);
  EXPECT_EQ(halyn_a2ui::kCatalogue.front(), "Text");
  EXPECT_EQ(halyn_a2ui::kCatalogue.back(), "Modal");
}

}  // namespace a2ui_test
