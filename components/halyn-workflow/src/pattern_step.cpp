#include "halyn/workflow/pattern_step.hpp"

namespace halyn_workflow {

using namespace halyn_core::json;

const Enumeration<PatternKind>& json_enum(std::type_identity<PatternKind>) {
  static const Enumeration<PatternKind> e({
      {PatternKind::swarm_parallel, "swarm_parallel"},
      {PatternKind::swarm_sequential, "swarm_sequential"},
      {PatternKind::swarm_debate, "swarm_debate"},
      {PatternKind::pipeline, "pipeline"},
      {PatternKind::supervisor, "supervisor"},
      {PatternKind::delegator, "delegator"},
      {PatternKind::map_reduce, "map_reduce"},
      {PatternKind::vote, "vote"},
      {PatternKind::fleet, "fleet"},
      {PatternKind::adversarial_review, "adversarial_review"},
      {PatternKind::tournament, "tournament"},
  });
  return e;
}

const Record<PatternStep>& json_record(std::type_identity<PatternStep>) {
  static const Record<PatternStep> record("PatternStep", {
      field("pattern", &PatternStep::pattern),
      field("task", &PatternStep::task),
      field("agents", &PatternStep::agents),
      field("config", &PatternStep::config).or_default().with(ObjectCodec{}),
  });
  return record;
}

namespace {

const Json* setting(const Json& config, std::string_view key) {
  if (!config.is_object()) return nullptr;
  const auto& members = config.get_ref<const Json::object_t&>();
  const auto found = members.find(key);
  return found == members.end() ? nullptr : &found->second;
}

}  // namespace

std::optional<std::uint64_t> integer_setting(const Json& config, std::string_view key) {
  const Json* value = setting(config, key);
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  // A value built in code may hold a non-negative integer as signed.
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  return std::nullopt;
}

std::optional<std::uint32_t> max_rounds_setting(const Json& config) {
  const auto rounds = integer_setting(config, "max_rounds");
  if (!rounds) return std::nullopt;
  return static_cast<std::uint32_t>(*rounds);
}

std::optional<std::vector<std::string>> string_list_setting(const Json& config, std::string_view key) {
  const Json* value = setting(config, key);
  if (value == nullptr || !value->is_array()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(value->size());
  for (const Json& element : *value) {
    if (!element.is_string()) return std::nullopt;
    out.push_back(element.get<std::string>());
  }
  return out;
}

std::optional<std::string> string_setting(const Json& config, std::string_view key) {
  const Json* value = setting(config, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

}  // namespace halyn_workflow
