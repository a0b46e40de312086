// The coding-agent methods on HalynRuntime: the table's rows, and the three
// bodies whose params or pre-checks no row form builds.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "halyn/ffi_common/coder.hpp"
#include "machinery/docs.hpp"
#include "machinery/entry.hpp"
#include "machinery/method_table.hpp"
#include "runtime_class.hpp"

namespace halyn_ffi_python {
namespace {

namespace coder = halyn_ffi_common::coder;
using halyn_ffi_common::CallErrc;

// The options follow the order of CoderStartOptions' fields.
const auto kCoderStart = method(
    "HalynRuntime.coder_start", arg<std::string>("repo"), arg<std::string>("intent"), keyword_only,
    opt_json("contract_json", CallErrc::invalid_contract_json), opt<std::string>("contract_source"),
    opt<bool>("subscribe"), opt<bool>("headless"), opt<std::string>("engine"), opt<std::uint32_t>("max_iterations"),
    opt<std::string>("model"), opt<std::uint32_t>("repair_invokes"), opt<std::uint32_t>("transient_retries"),
    opt<bool>("browser"), opt_json("lattice_json", CallErrc::invalid_node_json),
    opt<bool>("isolate_external_network"), opt<bool>("distributed"), opt<std::vector<std::string>>("workers"),
    opt<std::string>("discussion_id"), opt<std::string>("base"), opt<std::string>("trust_source_repo"),
    opt<std::string>("organization_id"), opt<bool>("personal"));
const auto kCoderRespond = method("HalynRuntime.coder_respond", arg<std::string>("session_id"),
                                  arg<std::string>("text"), flag("steer", false));
const auto kCoderApproveMerge = method("HalynRuntime.coder_approve_merge", arg<std::string>("session_id"),
                                       arg<bool>("approve"), opt<bool>("accept_finding"), opt<std::string>("delivery"));

// A call on the runtime's own connection mostly waits for its reply: the
// waiting thread runs it itself.
pybind11::str coder_reply(halyn_ffi_common::BridgeOutcome<std::string> body) {
  return to_py_str(call_bridge(halyn_core::on_calling_thread(std::move(body))));
}

}  // namespace

void bind_coder_methods(RuntimeClass& cls) {
  bind_method_table(cls, coder::kMethods);
  def_method(cls, kCoderStart,
             "Start a coding-agent session: the daemon provisions an isolated git worktree of repo and derives a "
             "verifiable outcome contract from intent, or takes contract_json. Option texts are trimmed and left "
             "out when blank, flags are sent only when True. Raises RuntimeError \"invalid contract JSON: ...\" "
             "or \"invalid node JSON: ...\" (lattice_json) with nothing sent. Waits for the reply without a read "
             "time-out.",
             [](HalynRuntime& self, std::string repo, std::string intent, auto... options) {
               return coder_reply(coder::start(self.client, std::move(repo), std::move(intent),
                                          coder::CoderStartOptions{std::move(options)...}));
             });
  def_method(cls, kCoderRespond,
             "Answer the session's pending question, or with steer=True queue guidance for a running native "
             "task. A steer reads the session first and raises RuntimeError, sending nothing more, when the "
             "daemon does not offer steering for it.",
             [](HalynRuntime& self, std::string session_id, std::string text, bool steer) {
               return coder_reply(coder::respond_with_steering(self.client, std::move(session_id), std::move(text), steer));
             });
  def_method(cls, kCoderApproveMerge,
             "Approve (publishing the branch \"halyn/coder/<id>\") or deny a session that awaits merge approval. "
             "delivery is \"checkout\" or \"branch\", exactly; an approved checkout reads the session first and "
             "raises RuntimeError when the daemon cannot deliver it so. A no-change finding is accepted only with "
             "accept_finding=True. Waits for the reply without a read time-out.",
             [](HalynRuntime& self, std::string session_id, bool approve, std::optional<bool> accept_finding,
                std::optional<std::string> delivery) {
               return coder_reply(coder::approve_merge_to(self.client, std::move(session_id), approve, accept_finding,
                                                     std::move(delivery)));
             });
}

}  // namespace halyn_ffi_python
