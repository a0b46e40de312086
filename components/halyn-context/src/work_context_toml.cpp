#include "halyn/context/work_context.hpp"

#include "halyn/core/json_codec.hpp"

namespace halyn_context {

halyn_core::Result<std::string, halyn_core::toml::TomlError> write_toml(const WorkContext& context) {
  return halyn_core::toml::write_record(context);
}

halyn_core::Result<WorkContext, halyn_core::json::JsonError> read_toml_item(const halyn_core::json::Json& item) {
  return halyn_core::json::read_value<WorkContext>(item);
}

halyn_core::Result<WorkContext, ContextTomlError> read_toml(std::string_view document) {
  auto table = halyn_core::toml::read(document);
  if (!table) return halyn_core::fail(ContextTomlErrc::document, table.error().message);
  auto context = read_toml_item(*table);
  if (!context) return halyn_core::fail(ContextTomlErrc::record, context.error().message);
  return std::move(*context);
}

}  // namespace halyn_context
