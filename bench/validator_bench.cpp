// Action validator and planner throughput:
//   - validate_action of a tool call against a 50-property object schema,
//     the schema compiled on every call, beside PyPI's jsonschema checking
//     the same instance against the same schema in the interpreter named by
//     HALYN_TEST_PYTHON (skipped when it is unset or lacks the package);
//   - Planner::rank of 100 candidates of 100 actions each.
// Prints microseconds per validation and milliseconds per ranking.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "bench_timing.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/planner/planner.hpp"
#include "halyn/validator/validate_action.hpp"

namespace {

namespace json = halyn_core::json;
using halyn_core::json::Json;
using halyn_ir::Action;
using halyn_ir::ActionProposal;
using halyn_ir::ActionType;

constexpr int kProperties = 50;

Json fifty_property_schema() {
  Json properties = Json::object();
  Json required = Json::array();
  for (int i = 0; i < kProperties; ++i) {
    std::string name = fmt::format("p{}", i);
    switch (i % 3) {
      case 0: properties[name] = Json{{"type", "string"}, {"minLength", 1}, {"maxLength", 64}}; break;
      case 1: properties[name] = Json{{"type", "integer"}, {"minimum", 0}, {"maximum", 1000}}; break;
      default: properties[name] = Json{{"type", "array"}, {"items", Json{{"type", "number"}}}, {"maxItems", 8}}; break;
    }
    required.push_back(name);
  }
  return Json{{"type", "object"}, {"properties", properties}, {"required", required}, {"additionalProperties", false}};
}

json::JsonMap matching_parameters() {
  json::JsonMap parameters;
  for (int i = 0; i < kProperties; ++i) {
    std::string name = fmt::format("p{}", i);
    switch (i % 3) {
      case 0: parameters[name] = "value"; break;
      case 1: parameters[name] = i; break;
      default: parameters[name] = Json::array({1.5, 2, 3}); break;
    }
  }
  return parameters;
}

class EmptyState final : public halyn_ir::StateView {
 public:
  std::optional<Json> get_value(std::string_view) const override { return std::nullopt; }
  bool key_exists(std::string_view) const override { return false; }
  bool is_unknown(std::string_view) const override { return false; }
};

void bench_validate() {
  halyn_validator::ToolRegistry tools;
  halyn_ir::ToolSchema tool;
  tool.name = "wide";
  tool.parameters = fifty_property_schema();
  tools.emplace("wide", tool);
  Action action;
  action.id = "a";
  action.tool = "wide";
  action.parameters = matching_parameters();
  EmptyState state;
  std::size_t errors = 0;
  auto t = halyn_bench::time_rounds([&] { errors += halyn_validator::validate_action(action, state, tools).errors.size(); });
  std::printf("validate_action, 50-property schema compiled per call: %.1f us/call (%zu errors)\n",
              t.ms_each() * 1e3, errors);

  const char* python = std::getenv("HALYN_TEST_PYTHON");
  if (python == nullptr) {
    std::printf("jsonschema (Python): skipped, HALYN_TEST_PYTHON is unset\n");
    return;
  }
  std::string script =
      "import json,sys,time\n"
      "try:\n import jsonschema\nexcept ImportError:\n print('skipped, no jsonschema'); sys.exit()\n"
      "s=json.loads(sys.argv[1]); i=json.loads(sys.argv[2]); c=jsonschema.validators.validator_for(s)\n"
      "n=0; t=time.perf_counter()\n"
      "while time.perf_counter()-t<1.0:\n list(c(s).iter_errors(i)); n+=1\n"
      "print('%.1f us/call' % ((time.perf_counter()-t)*1e6/n))\n";
  std::string command = fmt::format("'{}' -c \"$HALYN_BENCH_SCRIPT\" '{}' '{}'", python, json::write(tool.parameters),
                                    json::write(halyn_validator::parameters_to_value(action.parameters)));
  setenv("HALYN_BENCH_SCRIPT", script.c_str(), 1);
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return;
  char line[256] = {};
  std::string out;
  while (std::fgets(line, sizeof line, pipe) != nullptr) out += line;
  pclose(pipe);
  std::printf("jsonschema (Python), same schema and instance, validator built per call: %s", out.c_str());
}

void bench_rank() {
  std::vector<ActionProposal> candidates;
  for (int c = 0; c < 100; ++c) {
    ActionProposal p;
    p.id = fmt::format("p{}", c);
    for (int i = 0; i < 100; ++i) {
      Action a;
      a.id = fmt::format("a{}", i);
      if (i % 4 == 0) {
        a.type = ActionType::tool_call;
        a.tool = "search";
        a.parameters["q"] = fmt::format("query {} {}", c, i);
      } else {
        a.type = ActionType::state_write;
        a.parameters["key"] = fmt::format("k{}", (i + c) % 40);
        a.parameters["value"] = i;
      }
      p.actions.push_back(std::move(a));
    }
    candidates.push_back(std::move(p));
  }
  halyn_planner::Planner planner;
  double best = 0;
  auto t = halyn_bench::time_rounds([&] { best += planner.rank(candidates, nullptr, nullptr).front().score; });
  std::printf("Planner::rank, 100 candidates of 100 actions: %.2f ms/ranking\n", t.ms_each());
}

}  // namespace

int main() {
  bench_validate();
  bench_rank();
}
