// The internet-accounts methods on HalynRuntime: the listing and the
// settings pane, each one body of halyn_ffi_common::accounts run on the
// calling thread with the interpreter lock held.
#include <pybind11/pybind11.h>

#include <optional>
#include <string>

#include "halyn/ffi_common/accounts.hpp"
#include "machinery/docs.hpp"
#include "machinery/entry.hpp"
#include "runtime_class.hpp"

namespace py = pybind11;

namespace halyn_ffi_python {
namespace {

namespace accounts = halyn_ffi_common::accounts;

const auto kAccountsList = method("HalynRuntime.accounts_list");
const auto kAccountsOpen = method("HalynRuntime.accounts_open", opt<std::string>("account_id"));

}  // namespace

void bind_accounts_methods(RuntimeClass& cls) {
  def_method(cls, kAccountsList,
             "The operating system's internet accounts: an AccountListing as compact JSON text, its source "
             "named in \"provider\". Raises RuntimeError with the error object's JSON text.",
             [](HalynRuntime&) { return bridge_json(accounts::list()); });
  def_method(cls, kAccountsOpen,
             "Open the operating system's internet-accounts settings and wait for the opener to finish: "
             "{\"opened\":true}. `account_id` is checked to be text or None and then not used: no account is "
             "preselected.",
             [](HalynRuntime&, const std::optional<std::string>&) {
               return bridge_json(accounts::open_settings());
             });
}

}  // namespace halyn_ffi_python
