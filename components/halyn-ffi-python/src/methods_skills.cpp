// The skill methods on HalynRuntime: the rows of the skill table, and the
// bodies that build their params from arguments or decode the reply.
#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <vector>

#include "halyn/ffi_common/skills.hpp"
#include "machinery/docs.hpp"
#include "machinery/entry.hpp"
#include "machinery/method_table.hpp"
#include "runtime_class.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

namespace bridge = halyn_ffi_common;
namespace skills = halyn_ffi_common::skills;
using bridge::CallErrc;

const auto kFindSkill = method("HalynRuntime.find_skill", arg<std::string>("persona"), arg<std::string>("url"),
                               arg<std::string>("task"), opt<std::uint32_t>("max_results"));
const auto kListSkills = method("HalynRuntime.list_skills", opt<std::string>("domain"));
const auto kIngestSkill =
    method("HalynRuntime.ingest_skill", arg<std::string>("name"), arg<std::string>("code"),
           arg<std::string>("platform"), arg<std::string>("persona"), arg<std::string>("url_pattern"),
           arg<std::vector<std::string>>("task_keywords"), arg<std::string>("description"),
           opt<std::string>("supersedes"));
const auto kExportSkill = method("HalynRuntime.export_skill", arg<std::string>("key"));
const auto kImportSkill = method("HalynRuntime.import_skill", arg<std::string>("markdown"));
const auto kRepairSkill = method("HalynRuntime.repair_skill", arg<std::string>("skill_name"));
const auto kIngestDistilled =
    method("HalynRuntime.ingest_distilled_skills", json_arg("skills_json", CallErrc::invalid_skills_json));
const auto kIngestProvisional =
    method("HalynRuntime.ingest_provisional_skills", json_arg("skills_json", CallErrc::invalid_skills_json),
           opt<std::string>("tenant"));
const auto kDomainsNeedingEvolution = method("HalynRuntime.domains_needing_evolution", opt<double>("threshold"));

py::str find_skill(HalynRuntime& self, std::string persona, std::string url, std::string task,
                   std::optional<std::uint32_t> max_results) {
  return to_py_str(call_bridge(skills::find_skill(
      self.client,
      {.persona = std::move(persona), .url = std::move(url), .task = std::move(task), .max_results = max_results})));
}

std::uint64_t ingest_skill(HalynRuntime& self, std::string name, std::string code, std::string platform,
                           std::string persona, std::string url_pattern, std::vector<std::string> task_keywords,
                           std::string description, std::optional<std::string> supersedes) {
  return call_bridge(skills::ingest_skill(self.client, {.name = std::move(name),
                                                        .code = std::move(code),
                                                        .platform = std::move(platform),
                                                        .persona = std::move(persona),
                                                        .url_pattern = std::move(url_pattern),
                                                        .task_keywords = std::move(task_keywords),
                                                        .description = std::move(description),
                                                        .supersedes = std::move(supersedes)}));
}

py::list domains_needing_evolution(HalynRuntime& self, std::optional<double> threshold) {
  py::list names;
  for (const std::string& name : call_bridge(skills::domains_needing_evolution(self.client, threshold))) {
    names.append(to_py_str(name));
  }
  return names;
}

}  // namespace

void bind_skill_methods(RuntimeClass& cls) {
  def_method(cls, kFindSkill,
             "Look up the skills for a persona, a page URL and a task, at most max_results of them, as JSON "
             "text. Never raises once its arguments are converted: any failure answers \"null\", like a daemon "
             "that found nothing.",
             find_skill);
  def_method(cls, kListSkills, "The stored skills as JSON text, those of `domain` only when one is given.",
             [](HalynRuntime& self, std::optional<std::string> domain) {
               return json_result(call_bridge(skills::list_skills(self.client, std::move(domain))));
             });
  def_method(cls, kIngestSkill,
             "Add a skill to the daemon's store directly; supersedes names the skill it replaces. Returns the "
             "number the daemon answers, which must be a non-negative integer.",
             ingest_skill);
  def_method(cls, kExportSkill,
             "A skill as a portable markdown document, or None when the key is unknown or the skill is not "
             "exportable (only active, healthy skills are).",
             [](HalynRuntime& self, std::string key) {
               return to_py_optional_str(call_bridge(skills::export_skill(self.client, std::move(key))));
             });
  def_method(cls, kImportSkill,
             "Import a skill from its markdown document; True when it was imported. A document that awaits the "
             "original receiver's review raises RuntimeError holding the receipt; daemon_call(\"skill.import\", "
             "...) gives the whole review receipt.",
             [](HalynRuntime& self, std::string markdown) {
               return call_bridge(skills::import_skill(self.client, std::move(markdown)));
             });
  def_method(cls, kRepairSkill,
             "Have the daemon repair a degraded skill; the repaired code, or None when there is nothing to "
             "repair, the repair failed or the answer holds no code.",
             [](HalynRuntime& self, std::string skill_name) {
               return to_py_optional_str(call_bridge(skills::repair_skill(self.client, std::move(skill_name))));
             });
  def_method(cls, kIngestDistilled,
             "Ingest distilled skills (JSON text), trusted at once; returns how many were ingested.",
             [](HalynRuntime& self, bridge::JsonArgument skills_json) {
               return call_bridge(skills::ingest_distilled_skills(self.client, std::move(skills_json)));
             });
  def_method(cls, kIngestProvisional,
             "Ingest skills (JSON text) as provisional candidates on trial, for `tenant` when given; returns how "
             "many were ingested.",
             [](HalynRuntime& self, bridge::JsonArgument skills_json, std::optional<std::string> tenant) {
               return call_bridge(
                   skills::ingest_provisional_skills(self.client, std::move(skills_json), std::move(tenant)));
             });
  def_method(cls, kDomainsNeedingEvolution,
             "The domains whose skills need evolving, those above `threshold` when given. Never raises once its "
             "argument is converted: any failure answers [].",
             domains_needing_evolution);
  bind_method_table(cls, skills::kMethods);
}

}  // namespace halyn_ffi_python
