// The memory methods on HalynRuntime: the rows of the memory table, and the
// bodies whose params are typed or whose reply is decoded.
#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "halyn/ffi_common/memory.hpp"
#include "machinery/docs.hpp"
#include "machinery/entry.hpp"
#include "machinery/method_table.hpp"
#include "runtime_class.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

namespace memory = halyn_ffi_common::memory;
using halyn_core::on_calling_thread;

const auto kAddFact =
    method("HalynRuntime.add_fact", arg<std::string>("subject"), arg<std::string>("body"), arg<std::string>("kind"),
           opt<double>("confidence"), opt<std::string>("fact_id"), opt<std::vector<std::string>>("tags"),
           opt<std::string>("source"));
const auto kFactCount = method("HalynRuntime.fact_count");
const auto kBuildContext =
    method("HalynRuntime.build_context", arg<std::string>("query"), opt<std::uint32_t>("model_context_window"));
const auto kBuildContextFast =
    method("HalynRuntime.build_context_fast", arg<std::string>("query"), opt<std::uint32_t>("model_context_window"));
const auto kLoadMemory = method("HalynRuntime.load_memory", arg<std::string>("path"));
const auto kPersistMemory = method("HalynRuntime.persist_memory", arg<std::string>("path"));
const auto kSetUtilityRetrieval = method("HalynRuntime.set_utility_retrieval", arg<double>("utility_weight"),
                                         opt<double>("utility_exploration"));

// The kind is a required text of the method and always sent, although the
// daemon takes a fact without one: the proxy below leaves only an absent
// kind out.
std::uint64_t add_fact(HalynRuntime& self, std::string subject, std::string body, std::string kind,
                       std::optional<double> confidence, std::optional<std::string> fact_id,
                       std::optional<std::vector<std::string>> tags, std::optional<std::string> source) {
  return call_bridge(on_calling_thread(memory::add_fact(self.client, {.subject = std::move(subject),
                                                                      .body = std::move(body),
                                                                      .kind = std::move(kind),
                                                                      .confidence = confidence,
                                                                      .fact_id = std::move(fact_id),
                                                                      .tags = std::move(tags),
                                                                      .source = std::move(source)})));
}

py::str context_text(halyn_ffi_common::BridgeOutcome<std::string> body) {
  return to_py_str(call_bridge(on_calling_thread(std::move(body))));
}

}  // namespace

void bind_memory_methods(RuntimeClass& cls) {
  bind_method_table(cls, memory::kMethods);
  def_method(cls, kAddFact,
             "Add a fact to the daemon's memory and return its id. subject, body and kind are sent as given; "
             "confidence (a NaN or infinite value is sent as null), fact_id, tags and source only when given.",
             add_fact);
  def_method(cls, kFactCount, "How many facts the daemon's memory holds.", [](HalynRuntime& self) {
    return call_bridge(on_calling_thread(memory::fact_count(self.client)));
  });
  def_method(cls, kBuildContext,
             "The full four-layer context text for the query. model_context_window is checked but not sent: "
             "the daemon sizes the full context itself. \"\" when the daemon answers anything but a text.",
             [](HalynRuntime& self, std::string query, std::optional<std::uint32_t>) {
               return context_text(memory::build_context(self.client, std::move(query)));
             });
  def_method(cls, kBuildContextFast,
             "The latency-sensitive context text for voice and real-time paths: identity, constraints, facts in "
             "creation order, conversation and environment, without the embedding flush, skill lookup, "
             "graph-walk scoring and known unknowns. \"\" when the daemon answers anything but a text.",
             [](HalynRuntime& self, std::string query, std::optional<std::uint32_t> model_context_window) {
               return context_text(memory::build_context_fast(self.client, std::move(query), model_context_window));
             });
  def_method(cls, kLoadMemory, "Load the daemon's memory from the file at path; returns the daemon's count.",
             [](HalynRuntime& self, std::string path) {
               return call_bridge(on_calling_thread(memory::load(self.client, std::move(path))));
             });
  def_method(cls, kPersistMemory, "Write the daemon's memory to the file at path; returns the daemon's count.",
             [](HalynRuntime& self, std::string path) {
               return call_bridge(on_calling_thread(memory::persist(self.client, std::move(path))));
             });
  def_method(cls, kSetUtilityRetrieval,
             "Set the retrieval blend: utility_weight 0 ranks by relevance alone; utility_exploration scales the "
             "uncertainty term and, when left out, keeps the daemon's current value. Takes effect at the next "
             "context build; returns the applied blend as JSON text.",
             [](HalynRuntime& self, double utility_weight, std::optional<double> utility_exploration) {
               return json_result(call_bridge(on_calling_thread(
                   memory::set_utility_retrieval(self.client, utility_weight, utility_exploration))));
             });
}

}  // namespace halyn_ffi_python
