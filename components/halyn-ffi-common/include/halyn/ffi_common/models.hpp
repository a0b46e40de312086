// The model catalogue and the local model store of the daemon.
//
// Listings, routing advice and the resource preflight are ordinary calls.
// What changes the local store or its resource policy (pull, adopt, remove,
// setting the policy) goes on a host-management connection of its own with
// the host token (halyn/daemon_client/host_management.hpp), which is refused
// before anything is sent to a supervised client or to a daemon that is not
// on this machine. A text argument is read before the route is taken, so a
// malformed one never reaches for the host credential.
//
// Rows are constants; the bodies keep no state and may run from any thread.
#pragma once

#include <string>

#include "halyn/ffi_common/method_table.hpp"

namespace halyn_ffi_common::models {

inline constexpr RowParam kModelId[] = {{.name = "model_id"}};

inline constexpr RowParam kPreflightParams[] = {
    {.name = "model_id"},
    {.name = "context_tokens", .kind = MemberKind::u64, .shown_default = "0"},
};

inline constexpr RowParam kRegisterParams[] = {
    {.name = "schema_json", .kind = MemberKind::json, .member = "schema",
     .json_error = CallErrc::invalid_model_schema_json},
};

// `use_case` and `tier` are the daemon's own enumeration values, passed on
// unchecked.
inline constexpr RowParam kAdviceParams[] = {
    {.name = "use_case"},
    {.name = "tier"},
    {.name = "cloud_ok", .kind = MemberKind::boolean},
};

inline constexpr MethodRow kMethods[] = {
    {.name = "list_models",
     .method = "models.list",
     .form = ParamsForm::fixed,
     .empty = EmptyParams::null,
     .description = "The models the daemon knows, as JSON text."},
    {.name = "list_models_unified",
     .method = "models.list_unified",
     .form = ParamsForm::fixed,
     .empty = EmptyParams::null,
     .description = "The unified registry's models, local and remote, as a JSON array."},
    {.name = "remove_model",
     .method = "models.remove",
     .form = ParamsForm::members,
     .members = kModelId,
     .route = Route::host_management,
     .description = "Remove a local model artifact that the system manages and holds a receipt for. A "
                    "host-management call: it needs the local host token and a daemon on this machine."},
    {.name = "adopt_model",
     .method = "models.adopt",
     .form = ParamsForm::members,
     .members = kModelId,
     .route = Route::host_management,
     .description = "Adopt a model found on this machine into the managed store. A host-management call."},
    {.name = "register_model",
     .method = "models.register",
     .form = ParamsForm::members,
     .members = kRegisterParams,
     .description = "Register a catalogue row given as ModelSchema JSON. The daemon keeps it in its models "
                    "file; its live registry sees the model only after a daemon restart. Raises RuntimeError "
                    "when schema_json is not JSON (nothing is sent)."},
    {.name = "model_preflight",
     .method = "models.preflight",
     .form = ParamsForm::members,
     .members = kPreflightParams,
     .description = "Whether `model_id` fits this machine with a context of `context_tokens` tokens, before it "
                    "is loaded, as JSON text."},
    {.name = "model_resource_policy_get",
     .method = "models.resource_policy.get",
     .form = ParamsForm::fixed,
     .description = "The daemon's model resource policy, as JSON text."},
    {.name = "model_resource_policy_set",
     .method = "models.resource_policy.set",
     .request_param = "policy_json",
     .request_error = CallErrc::invalid_resource_policy_json,
     .route = Route::host_management,
     .description = "Replace the daemon's model resource policy with `policy_json`, sent unchanged. A "
                    "host-management call. Raises RuntimeError when policy_json is not JSON (nothing is sent "
                    "and the host token is not read)."},
    {.name = "recommend",
     .method = "models.recommend",
     .form = ParamsForm::members,
     .members = kAdviceParams,
     .description = "The models the daemon recommends for `use_case` at `tier` on this machine, as JSON text; "
                    "`cloud_ok` lets cloud models compete with local ones."},
    {.name = "setup_plan",
     .method = "models.setup_plan",
     .form = ParamsForm::members,
     .members = kAdviceParams,
     .description = "The daemon's onboarding plan for `use_case` at `tier` on this machine, as JSON text."},
};

// Sends "models.pull" with {"name"} on the host-management route and answers
// the result's "path" when it is a JSON string, else the whole result as
// compact JSON text.
BridgeOutcome<std::string> pull_model(Client client, std::string name);

}  // namespace halyn_ffi_common::models
