// The permission-tier functions over the approval ledger file, whose path the
// caller names on every call. Each runs its bridge, file access included,
// with the interpreter lock held.
#include <optional>
#include <string>

#include "bindings.hpp"
#include "halyn/ffi_common/permgate.hpp"
#include "machinery/docs.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

namespace permgate = halyn_ffi_common::permgate;

const auto kPermissionClassify = function(lock_held, "permission_classify", arg<std::string>("proposal_json"));
const auto kPermissionEvaluate = function(lock_held, "permission_evaluate", arg<std::string>("proposal_json"),
                                          arg<std::string>("granted_tier"), opt<std::string>("ledger_path"));
const auto kPermissionRecordDecision =
    function(lock_held, "permission_record_decision", arg<std::string>("action_json"), arg<bool>("approve"),
             arg<std::string>("reviewer"), arg<std::string>("reason"), arg<std::string>("ledger_path"),
             opt<std::string>("evidence"));
const auto kPermissionRecordForFingerprint =
    function(lock_held, "permission_record_for_fingerprint",
             arg<std::string>("fingerprint"), arg<std::string>("required_tier"), arg<bool>("approve"),
             arg<std::string>("reviewer"), arg<std::string>("reason"), arg<std::string>("ledger_path"),
             opt<std::string>("evidence"));

}  // namespace

void bind_permission_functions(py::module_& m) {
  def_function(m, kPermissionClassify, kNoDescription, permgate::classify);
  def_function(m, kPermissionEvaluate, kNoDescription, permgate::evaluate);
  def_function(m, kPermissionRecordDecision, kNoDescription,
               [](const std::string& action_json, bool approve, std::string reviewer, std::string reason,
                  const std::string& ledger_path, std::optional<std::string> evidence) {
                 return permgate::record_decision(action_json, approve, std::move(reviewer), std::move(reason),
                                                  std::move(evidence), ledger_path);
               });
  def_function(m, kPermissionRecordForFingerprint, kNoDescription,
               [](std::string fingerprint, const std::string& required_tier, bool approve, std::string reviewer,
                  std::string reason, const std::string& ledger_path, std::optional<std::string> evidence) {
                 return permgate::record_for_fingerprint(std::move(fingerprint), required_tier, approve,
                                                         std::move(reviewer), std::move(reason), std::move(evidence),
                                                         ledger_path);
               });
}

}  // namespace halyn_ffi_python
