// The coding-agent methods: sessions (start, contract, control, review) and
// repository discussions, over the daemon's "coder.*" and "coder.discuss.*".
//
// Every session and discussion lives in the daemon; nothing is kept here.
// Each method finds its argument faults before anything is sent, makes one
// request on the runtime's own client (two for a steer or a checkout
// approval, whose "coder.get" pre-check may refuse locally) and answers the
// last reply's whole result as compact JSON text. Nothing is retried. The
// read time-out is the client's per method: "coder.start",
// "coder.confirm_contract", "coder.revise_contract", "coder.refresh_review"
// and "coder.approve_merge" wait as long as the connection lives.
//
// The notifications these calls ask for ("coder.session_changed" after
// coder_watch, "coder.discuss.event" after coder_discuss_send) arrive on the
// same connection and reach Python only through a notification handler
// registered on the same runtime; the methods never read them.
//
// Stateless; any number of calls may run at once, on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "halyn/ffi_common/method_table.hpp"

namespace halyn_ffi_common::coder {

// The keyword-only options of coder_start, in the binding's order; absent is
// the default, and a flag keeps its three states until the params are built.
// The two JSON texts come read, so that their faults are reported here, in
// this order, after every argument converted.
struct CoderStartOptions {
  std::optional<JsonArgument> contract_json;
  std::optional<std::string> contract_source;
  std::optional<bool> subscribe;
  std::optional<bool> headless;
  std::optional<std::string> engine;
  std::optional<std::uint32_t> max_iterations;
  std::optional<std::string> model;
  std::optional<std::uint32_t> repair_invokes;
  std::optional<std::uint32_t> transient_retries;
  std::optional<bool> browser;
  std::optional<JsonArgument> lattice_json;
  std::optional<bool> isolate_external_network;
  std::optional<bool> distributed;
  std::optional<std::vector<std::string>> workers;
  std::optional<std::string> discussion_id;
  std::optional<std::string> base;
  std::optional<std::string> trust_source_repo;
  std::optional<std::string> organization_id;
  std::optional<bool> personal;
};

// Sends "coder.start" with "repo" and "intent" as given, "contract" and
// "lattice" as the values their texts read as (the contract's fault first:
// "invalid contract JSON: {}", then "invalid node JSON: {}", nothing sent),
// the option texts trimmed of Unicode white space and left out when blank,
// the flags only when true, the counts whenever given (0 too) and "workers"
// unchanged unless empty.
BridgeOutcome<std::string> start(Client client, std::string repo, std::string intent, CoderStartOptions options);

// Sends "coder.respond" with {"session_id", "text", "steer"}. A steer first
// reads the session ("coder.get") and is refused unless it reports
// "steering_available" as the boolean true.
BridgeOutcome<std::string> respond_with_steering(Client client, std::string session_id, std::string text, bool steer);

// Sends "coder.approve_merge" with {"session_id", "approve"}, "delivery" when
// given and "accept_finding": true only for true. `delivery` must be exactly
// "checkout" or "branch" (else nothing is sent); an approved checkout that
// does not accept a finding first reads the session ("coder.get") and is
// refused unless it reports "checkout_delivery_available" as the boolean true.
BridgeOutcome<std::string> approve_merge_to(Client client, std::string session_id, bool approve,
                                            std::optional<bool> accept_finding, std::optional<std::string> delivery);

namespace rows {

inline constexpr RowParam kSessionId[] = {{.name = "session_id"}};
inline constexpr RowParam kConfirm[] = {{.name = "session_id"},
                                        {.name = "contract_json",
                                         .kind = MemberKind::json,
                                         .presence = Presence::when_given,
                                         .member = "contract",
                                         .json_error = CallErrc::invalid_contract_json}};
inline constexpr RowParam kRevise[] = {{.name = "session_id"}, {.name = "request"}};
inline constexpr RowParam kWatch[] = {{.name = "renew", .kind = MemberKind::boolean, .presence = Presence::only_true}};
// An empty reason is a reason: only None leaves it out.
inline constexpr RowParam kCancel[] = {{.name = "session_id"}, {.name = "reason", .presence = Presence::when_given}};
// Unlike coder_start's options, these texts go as given, blank or not.
inline constexpr RowParam kDiscussStart[] = {
    {.name = "repo"},
    {.name = "resume_id", .presence = Presence::when_given, .keyword_only = true},
    {.name = "model", .presence = Presence::when_given, .keyword_only = true},
    {.name = "organization_id", .presence = Presence::when_given, .keyword_only = true},
    {.name = "personal", .kind = MemberKind::boolean, .presence = Presence::only_true, .keyword_only = true},
};
inline constexpr RowParam kDiscussSend[] = {{.name = "discussion_id"}, {.name = "text"}};
inline constexpr RowParam kDiscussion[] = {{.name = "discussion_id"}};

}  // namespace rows

inline constexpr MethodRow kMethods[] = {
    {.name = "coder_confirm_contract",
     .method = "coder.confirm_contract",
     .form = ParamsForm::members,
     .members = rows::kConfirm,
     .description = "Confirm the session's proposed contract, or replace it with the edited contract_json, and "
                    "start the work loop. An edited check may carry \"network_approved\": true and "
                    "\"approved_credentials\", which hold only for names declared on that same check. Waits for "
                    "the reply without a read time-out."},
    {.name = "coder_revise_contract",
     .method = "coder.revise_contract",
     .form = ParamsForm::members,
     .members = rows::kRevise,
     .description = "Redraft a contract that is still proposed from a plain-language request. Read \"revised\" "
                    "before trusting \"contract\": a failed redraft returns the previous contract unchanged with a "
                    "\"message\". Waits for the reply without a read time-out."},
    {.name = "coder_get",
     .method = "coder.get",
     .form = ParamsForm::members,
     .members = rows::kSessionId,
     .description = "The full session detail, its contract and check results included, as JSON text."},
    {.name = "coder_list",
     .method = "coder.list",
     .form = ParamsForm::fixed,
     .description = "The sessions, live and persisted, newest first, as JSON text."},
    {.name = "coder_watch",
     .method = "coder.watch",
     .form = ParamsForm::members,
     .members = rows::kWatch,
     .description = "The current session list, and this runtime's connection registered for "
                    "\"coder.session_changed\" notifications (register a notification handler to receive them). "
                    "With renew=True the daemon only re-registers the connection and answers "
                    "{\"was_registered\": bool}; false there calls for a full coder_watch()."},
    {.name = "coder_unwatch",
     .method = "coder.unwatch",
     .form = ParamsForm::fixed,
     .description = "Stop the \"coder.session_changed\" notifications on this runtime's connection."},
    {.name = "coder_cancel",
     .method = "coder.cancel",
     .form = ParamsForm::members,
     .members = rows::kCancel,
     .description = "Stop the session's loop and abandon it; unfinished work is kept for recovery under "
                    "\"worktree\". Cancelling a finished session succeeds with \"already_terminal\": true. A reason "
                    "names a cause other than an operator."},
    {.name = "coder_refresh_review",
     .method = "coder.refresh_review",
     .form = ParamsForm::members,
     .members = rows::kSessionId,
     .description = "Rerun the accepted checks of a pending review against its current files and restage the "
                    "diff; it never delivers. Waits for the reply without a read time-out."},
    {.name = "coder_discuss_start",
     .method = "coder.discuss.start",
     .form = ParamsForm::members,
     .members = rows::kDiscussStart,
     .description = "Open a read-only discussion of the repository, or resume one. The texts are sent as given."},
    {.name = "coder_discuss_send",
     .method = "coder.discuss.send",
     .form = ParamsForm::members,
     .members = rows::kDiscussSend,
     .description = "Send one message to the discussion; answers {\"ok\", \"seq\"}. The reply streams afterwards "
                    "as \"coder.discuss.event\" notifications on this runtime's connection."},
    {.name = "coder_discuss_list",
     .method = "coder.discuss.list",
     .form = ParamsForm::fixed,
     .description = "The open discussions. A daemon without discussions raises RuntimeError starting with "
                    "\"-32601 \"."},
    {.name = "coder_discuss_close",
     .method = "coder.discuss.close",
     .form = ParamsForm::members,
     .members = rows::kDiscussion,
     .description = "Free the in-memory discussion."},
    {.name = "coder_discuss_promote",
     .method = "coder.discuss.promote",
     .form = ParamsForm::members,
     .members = rows::kDiscussion,
     .description = "The \"proposed_intent\" and \"constraints\" distilled from the discussion, for coder_start's "
                    "discussion_id; it starts nothing."},
};

}  // namespace halyn_ffi_common::coder
