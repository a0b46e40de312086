#include "halyn/auth/context_resolution.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <limits>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>

#include "halyn/auth/credential_resolution.hpp"
#include "halyn/auth/token_request.hpp"
#include "halyn/auth/work_contexts.hpp"
#include "halyn/core/channel.hpp"
#include "halyn/core/clock.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/record.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/core/saturating.hpp"
#include "halyn/core/text.hpp"
#include "halyn/http/status.hpp"
#include "refresh_lock.hpp"

namespace halyn_auth::context {

namespace saturating = halyn_core::saturating;

namespace {

namespace json = halyn_core::json;
namespace tr = halyn_auth::token_request;
using credential_read::ResolvedOstrelCredential;
using halyn_context::WorkContext;
using halyn_core::SecretText;

ContextCredentialError failed(ContextCredentialErrc kind, std::string message) {
  return halyn_core::make_error(kind, std::move(message));
}

// A kind whose text is fixed.
ContextCredentialError failed(ContextCredentialErrc kind) { return halyn_core::make_error(kind); }

// One "halyn: " line on standard error, in one write.
void halyn_line(std::string_view text) {
  std::string line = fmt::format("halyn: {}\n", text);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// One state operation under the auth-state queue and the state lock file,
// over the secret store; every failure as its text.
template <class T>
boost::asio::awaitable<halyn_core::Result<T, std::string>> locked(state::StateOperation<T> operation,
                                                                  const ContextSources& sources) {
  state::SecretAuthStateStore store(*sources.secrets, *sources.fs);
  state::detail::LockedStateOptions options;
  options.queue = &AUTH_STATE_MUTEX;
  options.store = &store;
  options.fs = sources.fs;
  options.lock_path = state::state_lock_path();
  auto outcome = co_await state::detail::with_locked_state(std::move(operation), std::move(options));
  if (!outcome) co_return std::unexpected(std::move(outcome.error().message));
  if constexpr (std::is_void_v<T>) {
    co_return halyn_core::Result<void, std::string>();
  } else {
    co_return std::move(*outcome);
  }
}

boost::asio::awaitable<halyn_core::Result<state::AuthStateV2, ContextCredentialError>> read_state(
    const ContextSources& sources) {
  state::StateOperation<state::AuthStateV2> read = [](state::StateCoordinator& coordinator) {
    return coordinator.read_snapshot();
  };
  auto snapshot = co_await locked(std::move(read), sources);
  if (!snapshot) co_return std::unexpected(failed(ContextCredentialErrc::coordinator_failed, snapshot.error()));
  co_return std::move(*snapshot);
}

// Whether the claims of `token` name the context's account and, for an
// organisation, its organisation.
bool belongs_to(const std::optional<json::Json>& claims, const WorkContext& context) {
  if (!claims || !claims->is_object()) return false;
  auto sub = claims->find("sub");
  if (sub == claims->end() || !sub->is_string() || sub->get_ref<const std::string&>() != context.account_id) {
    return false;
  }
  if (!context.organization_id) return true;
  auto org = claims->find("active_org");
  return org != claims->end() && org->is_string() && org->get_ref<const std::string&>() == *context.organization_id;
}

boost::asio::awaitable<ContextCredentialResult> apply_grant(const WorkContext& context, const state::RefreshCas& cas,
                                                            std::string_view body, const ContextSources& sources) {
  auto grant = tr::read_token_grant(body);
  if (!grant) co_return std::unexpected(failed(ContextCredentialErrc::invalid_response, "invalid organization token response"));
  // An absent bearer is the empty one, which belongs to no context.
  const SecretText access_token = grant->access_token.value_or(SecretText());
  const std::optional<json::Json> claims = tr::token_claims(access_token.reveal());
  const bool belongs = belongs_to(claims, context);
  std::uint64_t expires_at = 0;
  if (grant->expires_in) {
    expires_at = saturating::add(halyn_core::unix_seconds(*sources.wall_clock), *grant->expires_in);
  } else if (claims && claims->is_object()) {
    auto exp = claims->find("exp");
    if (exp != claims->end() && exp->is_number_unsigned()) expires_at = exp->get<std::uint64_t>();
  }
  std::optional<ContextCredential> credential;
  if (belongs) credential = ContextCredential{context, access_token, expires_at};

  state::StateOperation<state::CasOutcome> commit = [&](state::StateCoordinator& coordinator) {
    return coordinator.commit_context_refresh(cas, context, grant->refresh_token, credential);
  };
  auto outcome = co_await locked(std::move(commit), sources);
  if (!outcome) co_return std::unexpected(failed(ContextCredentialErrc::coordinator_failed, outcome.error()));
  credential_read::invalidate_access_token_cache();
  if (*outcome == state::CasOutcome::stale) co_return std::unexpected(failed(ContextCredentialErrc::account_changed));
  if (!belongs) {
    co_return std::unexpected(
        failed(ContextCredentialErrc::invalid_response, "issuer returned a bearer for a different credential context"));
  }
  ResolvedOstrelCredential resolved;
  resolved.access_token = access_token;
  resolved.api_base = context.api_base;
  resolved.expires_at = expires_at;
  co_return resolved;
}

boost::asio::awaitable<ContextCredentialResult> deny_membership(const WorkContext& context,
                                                                const ContextSources& sources) {
  state::StateOperation<void> forget = [&context](state::StateCoordinator& coordinator) {
    return coordinator.forget_context(context);
  };
  auto forgotten = co_await locked(std::move(forget), sources);
  if (!forgotten) co_return std::unexpected(failed(ContextCredentialErrc::coordinator_failed, forgotten.error()));

  work_contexts::ContextPredicate same = [&context](const WorkContext& candidate) { return candidate == context; };
  std::optional<work_contexts::WorkContextsResult<std::optional<WorkContext>>> cleared;
  std::string worker_error;
  try {
    cleared.emplace(co_await work_contexts::forget_default_after(std::move(same), *sources.fs));
  } catch (const std::exception& error) {
    worker_error = error.what();
  }
  if (!cleared) {
    halyn_line(fmt::format("could not clear the default org ({}): default org worker failed: {}", kDeniedReason,
                           worker_error));
  } else if (!*cleared) {
    halyn_line(fmt::format("could not clear the default org ({}): {}", kDeniedReason, cleared->error().message));
  } else if (**cleared) {
    halyn_line(fmt::format("cleared default org `{}` ({})", (**cleared)->organization_id.value_or(""), kDeniedReason));
  }
  co_return std::unexpected(failed(ContextCredentialErrc::membership_denied));
}

boost::asio::awaitable<ContextCredentialResult> renew(const WorkContext& context, const state::RefreshCas& cas,
                                                      const SecretText& stored_access, const ContextSources& sources) {
  const SecretText& refresh_token = *cas.refresh_token;
  std::vector<std::pair<std::string_view, std::string_view>> fields = {{"grant_type", "refresh_token"},
                                                                        {"refresh_token", refresh_token.reveal()}};
  if (context.organization_id) fields.emplace_back("organization_id", *context.organization_id);
  std::string url = context.api_base + "/connect/token";
  std::string body = tr::form_body(fields);
  std::string label(kRenewalLabel);
  auto answer =
      co_await tr::post_token_form_with_timeout(std::move(url), std::move(body), sources.renewal_timeout, std::move(label));
  if (!answer) {
    std::string message =
        tr::redact_tokens(std::move(answer.error().message), {refresh_token.reveal(), stored_access.reveal()});
    co_return std::unexpected(failed(ContextCredentialErrc::renewal_failed, std::move(message)));
  }
  if (answer->status >= 200 && answer->status <= 299) co_return co_await apply_grant(context, cas, answer->body, sources);

  auto parsed = json::parse(answer->body);
  if (parsed && parsed->is_object()) {
    auto error = parsed->find("error");
    if (error != parsed->end() && error->is_string() && error->get_ref<const std::string&>() == kMembershipDeniedCode) {
      co_return co_await deny_membership(context, sources);
    }
  }
  if (tr::refresh_token_was_rejected(static_cast<std::uint16_t>(answer->status), answer->body)) {
    co_return std::unexpected(failed(ContextCredentialErrc::sign_in_required));
  }
  co_return std::unexpected(failed(ContextCredentialErrc::renewal_failed,
                                   fmt::format("organization credential renewal returned HTTP {}",
                                               halyn_http::status_text(answer->status))));
}

boost::asio::awaitable<ContextCredentialResult> resolve_once(WorkContext context, std::optional<SecretText> rejected,
                                                             ContextSources sources) {
  std::optional<std::string_view> rejected_token;
  if (rejected) rejected_token = rejected->reveal();
  if (!rejected) {
    HALYN_CO_ASSIGN_OR_RETURN(auto snapshot, co_await read_state(sources));
    if (auto fresh = cached_from_state(snapshot, context, halyn_core::unix_seconds(*sources.wall_clock), std::nullopt)) {
      co_return std::move(*fresh);
    }
  }

  auto queued = co_await state::lock_auth_state_queue(tr::refresh_guard(), state::kLockTimeout);
  if (!queued) co_return std::unexpected(failed(ContextCredentialErrc::renewal_failed, queued.error().message));
  auto lock = co_await halyn_auth::detail::acquire_refresh_lock(*sources.fs);
  if (!lock) co_return std::unexpected(failed(ContextCredentialErrc::renewal_failed, std::move(lock.error())));
  const RefreshGuard held(std::move(*lock), std::move(*queued));

  HALYN_CO_ASSIGN_OR_RETURN(auto snapshot, co_await read_state(sources));
  const state::AuthStateV2& current = snapshot;
  if (current.tombstone) co_return std::unexpected(failed(ContextCredentialErrc::signed_out));
  auto entry = std::ranges::find_if(current.accounts, [&context](const state::ActiveCredentials& account) {
    return account.account_id == context.account_id &&
           halyn_core::without_trailing_slashes(account.api_base) == context.api_base;
  });
  if (entry == current.accounts.end()) co_return std::unexpected(failed(ContextCredentialErrc::signed_out));
  // A renewal that finished while this one waited for the guard.
  if (auto fresh = cached_from_state(current, context, halyn_core::unix_seconds(*sources.wall_clock), rejected_token)) {
    co_return std::move(*fresh);
  }
  if (!entry->refresh_token) co_return std::unexpected(failed(ContextCredentialErrc::sign_in_required));
  const state::RefreshCas cas = credential_read::refresh_cas(*entry);
  co_return co_await renew(context, cas, entry->access_token, sources);
}

}  // namespace

ContextSources system_context_sources() {
  ContextSources sources;
  sources.secrets = &halyn_secrets::system_secret_store();
  sources.fs = &halyn_core::default_file_system();
  return sources;
}

std::optional<ResolvedOstrelCredential> cached_from_state(const state::AuthStateV2& state, const WorkContext& context,
                                                         std::uint64_t now, std::optional<std::string_view> rejected) {
  if (state.tombstone) return std::nullopt;
  auto stored = std::ranges::find_if(state.contexts, [&context](const ContextCredential& c) { return c.context == context; });
  if (stored == state.contexts.end()) return std::nullopt;
  if (stored->expires_at <= saturating::add(now, kFreshnessMarginSeconds)) return std::nullopt;
  if (rejected && stored->access_token == *rejected) return std::nullopt;
  ResolvedOstrelCredential out;
  out.access_token = stored->access_token;
  out.api_base = context.api_base;
  out.expires_at = stored->expires_at;
  return out;
}

boost::asio::awaitable<ContextCredentialResult> resolve_owned(WorkContext context, std::optional<SecretText> rejected,
                                                              ContextSources sources) {
  if (auto valid = context.validate(); !valid) {
    co_return std::unexpected(failed(ContextCredentialErrc::invalid_context, valid.error().message));
  }
  // The resolution is a task of its own that reports through a channel: a
  // caller that stops waiting leaves it running to its end.
  auto [sender, receiver] = halyn_core::make_channel<ContextCredentialResult>();
  auto task = [](WorkContext context, std::optional<SecretText> rejected, ContextSources sources,
                 halyn_core::Sender<ContextCredentialResult> reply) -> boost::asio::awaitable<void> {
    std::optional<ContextCredentialResult> result;
    std::string reason;
    try {
      result.emplace(co_await resolve_once(std::move(context), std::move(rejected), sources));
    } catch (const std::exception& error) {
      reason = error.what();
    }
    if (!result) {
      result.emplace(std::unexpected(
          failed(ContextCredentialErrc::renewal_failed, fmt::format("context renewal worker failed: {}", reason))));
    }
    reply.send(std::move(*result));
  };
  boost::asio::co_spawn(halyn_core::runtime().executor(),
                        task(std::move(context), std::move(rejected), sources, std::move(sender)), boost::asio::detached);
  std::optional<ContextCredentialResult> result = co_await receiver.receive();
  if (!result) {
    co_return std::unexpected(failed(ContextCredentialErrc::renewal_failed, "context renewal worker failed: ended without a result"));
  }
  co_return std::move(*result);
}

boost::asio::awaitable<ContextCredentialResult> resolve_owned(WorkContext context, std::optional<SecretText> rejected) {
  ContextSources sources = system_context_sources();
  co_return co_await resolve_owned(std::move(context), std::move(rejected), sources);
}

boost::asio::awaitable<ContextCredentialResult> resolve_context_credential(const WorkContext& context) {
  WorkContext owned = context;
  co_return co_await resolve_owned(std::move(owned), std::nullopt);
}

}  // namespace halyn_auth::context
