#include "halyn/external_agents/runner/codex.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "../file_probe.hpp"
#include "halyn/core/atomic_file.hpp"
#include "halyn/core/env.hpp"
#include "halyn/core/json_access.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/saturating.hpp"
#include "halyn/core/text.hpp"
#include "halyn/external_agents/detection.hpp"
#include "halyn/external_agents/recursion.hpp"
#include "halyn/external_agents/runner/gemini.hpp"
#include "launch_support.hpp"

namespace halyn_external_agents {

namespace {

namespace asio = boost::asio;
using halyn_core::fail;
using halyn_core::json::Json;
using halyn_core::json::member;
using halyn_core::json::string_of;

constexpr std::string_view kCodexId = "codex";
constexpr std::string_view kCodexLogTarget = "halyn_external_agents::runner";

// The five item types that are tool calls with a mapping of their own.
constexpr std::array<std::string_view, 5> kToolItems = {"todo_list", "web_search", "file_change", "mcp_tool_call",
                                                        "command_execution"};

std::string string_or(const Json* value, std::string_view fallback) {
  return std::string(string_of(value).value_or(fallback));
}

Json copy_or_null(const Json* value) { return value ? *value : Json(nullptr); }

bool present(const Json* value) { return value != nullptr && !value->is_null(); }

bool failed_status(const Json& item) {
  auto status = string_of(member(item, "status"));
  return status == "declined" || status == "failed";
}

bool nonzero_exit(const Json* code) {
  if (code == nullptr) return false;
  if (code->is_number_unsigned()) {
    const auto value = code->get<std::uint64_t>();
    return value != 0 && value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  }
  return code->is_number_integer() && code->get<std::int64_t>() != 0;
}

// The whole content of a regular file, and its mode; links are not followed.
struct FileBytes {
  std::string bytes;
  mode_t mode = 0;
};

halyn_core::FsResult<FileBytes> read_file(halyn_core::FileSystem& fs, const std::filesystem::path& path, int flags) {
  HALYN_ASSIGN_OR_RETURN(halyn_core::UniqueFd fd,
                         halyn_core::open_regular_file(fs, halyn_core::kWorkingDirectory, path, O_RDONLY | O_CLOEXEC | flags));
  HALYN_ASSIGN_OR_RETURN(struct stat st, fs.stat(fd.get()));
  HALYN_ASSIGN_OR_RETURN(std::string bytes, halyn_core::read_to_end(fs, fd.get()));
  return FileBytes{.bytes = std::move(bytes), .mode = static_cast<mode_t>(st.st_mode & 07777)};
}

bool non_empty_env(const char* name) {
  std::optional<std::string> value = halyn_core::env_value(name);
  return value && !value->empty();
}

Json tool_use_block(const CodexToolCall& call) {
  Json block = Json::object();
  block["type"] = "tool_use";
  block["id"] = call.id;
  block["name"] = call.name;
  block["input"] = call.input;
  return block;
}

StreamEvent system_event(std::string_view subtype, std::string_view session_id, Json extra) {
  stream_event::System event;
  event.data.subtype = std::string(subtype);
  event.data.session_id = std::string(session_id);
  event.data.extra = std::move(extra);
  return event;
}

void emit(const EventEmitter& emitter, StreamEvent event) {
  if (emitter && *emitter) (*emitter)(std::move(event));
}

// A tool item's events go out before its request is kept.
void report_tool_call(InvokeResult& result, const EventEmitter& emitter, CodexToolCall call) {
  result.tool_calls = halyn_core::saturating::add(result.tool_calls, 1u);
  halyn_core::log::info(kCodexLogTarget, "external agent emitted tool_use (observation-only)",
                        {{"adapter", Json(std::string(kCodexId))}, {"tool_name", Json(call.name)}});
  const std::string session = result.session_id.value_or("");
  emit(emitter, synth_assistant_event(session, tool_use_block(call)));
  if (call.result) {
    emit(emitter, synth_tool_result_event(session, call.id, std::move(call.result->content), call.result->is_error));
  }
  result.tool_uses.push_back(ToolUseRequest{.id = std::move(call.id), .name = std::move(call.name),
                                            .input = std::move(call.input)});
}

void apply_item(InvokeResult& result, std::string& answer, const EventEmitter& emitter, const Json& item) {
  const std::string type = string_or(member(item, "type"), "");
  const std::string session = result.session_id.value_or("");
  if (type == "agent_message") {
    auto text = string_of(member(item, "text"));
    if (!text) return;
    emit(emitter, synth_assistant_event(session, text_block(*text)));
    answer += *text;
  } else if (type == "error") {
    Json extra = Json::object();
    extra["message"] = copy_or_null(member(item, "message"));
    emit(emitter, system_event("error", session, std::move(extra)));
  } else if (std::ranges::find(kToolItems, type) != kToolItems.end()) {
    report_tool_call(result, emitter, codex_item_call(type, item));
  } else if (type.find("tool") != std::string::npos || type.find("call") != std::string::npos) {
    CodexToolCall call{.id = string_or(member(item, "id"), ""), .name = string_or(member(item, "name"), type)};
    if (const Json* arguments = member(item, "arguments")) {
      call.input = *arguments;
    } else {
      call.input = copy_or_null(member(item, "input"));
    }
    report_tool_call(result, emitter, std::move(call));
  }
}

}  // namespace

std::vector<std::string> codex_personal_features_off() {
  std::vector<std::string> args;
  args.reserve(kCodexPersonalFeatures.size() * 2);
  for (std::string_view feature : kCodexPersonalFeatures) {
    args.emplace_back("-c");
    args.push_back(fmt::format("features.{}=false", feature));
  }
  return args;
}

std::vector<std::string> build_codex_args(const InvokeOptions& options, const std::optional<std::string>& mcp_endpoint) {
  std::vector<std::string> args = {"exec", "--json", "--skip-git-repo-check", "--ephemeral", "--sandbox", "workspace-write"};
  const bool isolated = options.isolate_network || options.isolate_config;
  if (options.isolate_network) {
    args.insert(args.end(), {"--ignore-user-config", "-c", R"(web_search="disabled")", "-c",
                             "sandbox_workspace_write.network_access=false"});
  } else if (options.isolate_config) {
    args.insert(args.end(), {"--ignore-user-config", "-c", R"(web_search="live")"});
  }
  if (isolated) {
    for (std::string& argument : codex_personal_features_off()) args.push_back(std::move(argument));
  }
  if (options.model && !halyn_core::trim_whitespace(*options.model).empty()) {
    args.insert(args.end(), {"-m", *options.model});
  }
  if (options.cwd) args.insert(args.end(), {"--cd", launch_support::path_text(*options.cwd)});
  if (mcp_endpoint && !mcp_endpoint->empty() && !isolated) {
    std::string url = halyn_core::replace_all(launch_support::mcp_server_url(*mcp_endpoint), "\\", "\\\\");
    url = halyn_core::replace_all(url, "\"", "\\\"");
    args.insert(args.end(), {"-c", fmt::format(R"(mcp_servers.halyn={{type="http",url="{}"}})", url)});
  }
  for (const ImageAttachment& attachment : options.attachments) {
    if (image_within_size_cap(attachment.path)) args.insert(args.end(), {"--image", launch_support::path_text(attachment.path)});
  }
  args.emplace_back("-");
  return args;
}

halyn_core::FsResult<void> carry_codex_auth(const std::filesystem::path& source_path,
                                            const std::filesystem::path& link_path, halyn_core::FileSystem& fs) {
  return fs.make_symbolic_link(source_path, halyn_core::kWorkingDirectory, link_path);
}

halyn_core::Result<IsolatedCodexHome, InvokeError> IsolatedCodexHome::prepare(
    const std::optional<std::filesystem::path>& home, halyn_core::FileSystem& fs) {
  auto made = halyn_core::ScratchDirectory::create_with_alphanumerics("halyn-codex-home-", launch_support::kRandomNameChars, std::nullopt, fs);
  if (!made) return fail(InvokeErrc::setup, fmt::format(codex_text::kHome, halyn_core::os_reason(made.error())));
  // Removed with the directory on every return below that fails.
  IsolatedCodexHome isolated(fs, std::move(*made));
  if (non_empty_env("CODEX_API_KEY")) return isolated;

  std::filesystem::path codex_home;
  if (std::optional<std::string> value = halyn_core::env_value("CODEX_HOME"); value && !value->empty()) {
    codex_home = *value;
  } else if (home) {
    codex_home = *home / ".codex";
  } else {
    return fail(InvokeErrc::setup, codex_text::kNoLogin);
  }
  std::filesystem::path login = codex_home / "auth.json";
  std::error_code error;
  if (std::filesystem::path absolute = std::filesystem::absolute(login, error); !error) login = std::move(absolute);
  auto st = file_probe::metadata(login);
  if (!st || !S_ISREG(st->st_mode)) return fail(InvokeErrc::setup, codex_text::kNoLogin);
  auto bytes = read_file(fs, login, 0);
  if (!bytes) {
    return fail(InvokeErrc::setup, fmt::format(codex_text::kReadLogin, launch_support::path_text(login), halyn_core::os_reason(bytes.error())));
  }
  if (auto carried = carry_codex_auth(login, isolated.path() / "auth.json", fs); !carried) {
    return fail(InvokeErrc::setup, fmt::format(codex_text::kCarry, halyn_core::os_reason(carried.error())));
  }
  isolated.carried_ = CarriedCodexAuth{.source_path = std::move(login), .initial_bytes = std::move(bytes->bytes)};
  return isolated;
}

IsolatedCodexHome::~IsolatedCodexHome() {
  if (!dir_.path().empty()) return_refreshed_login();
}

void IsolatedCodexHome::return_refreshed_login() const {
  if (!carried_) return;
  const std::filesystem::path link = dir_.path() / "auth.json";
  // Still the link: the tool left the login alone or wrote through it.
  auto st = fs_->stat_at(halyn_core::kWorkingDirectory, link);
  if (!st || S_ISLNK(st->st_mode)) return;
  auto refreshed = read_file(*fs_, link, O_NOFOLLOW);
  if (!refreshed || refreshed->bytes == carried_->initial_bytes) return;

  const Json path = Json(launch_support::path_text(carried_->source_path));
  // The file a link at the user's login names is the one rewritten; the
  // link stays.
  const std::filesystem::path target = file_probe::canonical(carried_->source_path).value_or(carried_->source_path);
  auto user = read_file(*fs_, target, O_NOFOLLOW);
  if (!user || user->bytes != carried_->initial_bytes) {
    halyn_core::log::warn(kCodexLogTarget, codex_text::kUserLoginChanged, {{"path", path}});
    return;
  }
  auto written = halyn_core::write_file_atomically(
      *fs_, target, refreshed->bytes, halyn_core::AtomicWriteOptions{.permissions = user->mode, .exact_permissions = true});
  if (!written) {
    halyn_core::log::warn(kCodexLogTarget, codex_text::kWriteBackFailed,
                          {{"path", path}, {"error", Json(written.error().message)}});
  }
}

CodexToolCall codex_item_call(std::string_view item_type, const Json& item) {
  CodexToolCall call{.id = string_or(member(item, "id"), "")};
  const bool failed = failed_status(item);
  if (item_type == "mcp_tool_call") {
    call.name = string_or(member(item, "server"), "mcp") + "." + string_or(member(item, "tool"), "call");
    call.input = copy_or_null(member(item, "arguments"));
    const Json* error = member(item, "error");
    const Json* result = member(item, "result");
    std::string content;
    if (present(error)) {
      content = halyn_core::json::write(*error);
    } else if (present(result)) {
      content = halyn_core::json::write(*result);
    } else {
      content = string_or(member(item, "status"), "");
    }
    call.result = CodexToolCall::Outcome{.content = cap_tail(content), .is_error = present(error) || failed};
  } else if (item_type == "command_execution") {
    call.name = "command_execution";
    call.input = Json::object();
    call.input["command"] = copy_or_null(member(item, "command"));
    call.result = CodexToolCall::Outcome{.content = cap_tail(string_or(member(item, "aggregated_output"), "")),
                                         .is_error = nonzero_exit(member(item, "exit_code")) || failed};
  } else if (item_type == "file_change") {
    call.name = "file_change";
    call.input = Json::object();
    call.input["changes"] = copy_or_null(member(item, "changes"));
    call.result = CodexToolCall::Outcome{.content = string_or(member(item, "status"), ""), .is_error = failed};
  } else {
    call.name = std::string(item_type);
    call.input = item;
    if (call.input.is_object()) {
      call.input.erase("id");
      call.input.erase("type");
    }
  }
  return call;
}

StreamEvent synth_tool_result_event(std::string_view session_id, std::string_view tool_use_id, std::string content,
                                    bool is_error) {
  Json block = Json::object();
  block["type"] = "tool_result";
  block["tool_use_id"] = std::string(tool_use_id);
  block["content"] = std::move(content);
  block["is_error"] = is_error;
  Json message = Json::object();
  message["role"] = "user";
  message["content"] = Json::array({std::move(block)});
  stream_event::User event;
  event.data.message = std::move(message);
  event.data.session_id = std::string(session_id);
  return event;
}

boost::asio::awaitable<InvokeOutcome> process_codex_stream(halyn_core::ChildProcess& child,
                                                           const EventEmitter& emitter,
                                                           halyn_core::MonotonicClock& clock) {
  const auto started = clock.now();
  InvokeResult result;
  std::string answer;
  for (;;) {
    auto line = co_await child.read_line(halyn_core::OutputStream::standard_output);
    if (!line) {
      const std::string reason = halyn_core::start_failure_text(line.error());
      co_return fail(InvokeErrc::io, fmt::format(invoke_text::kStdoutRead, reason));
    }
    if (!*line) break;
    const std::string_view text = halyn_core::trim_whitespace(**line);
    if (text.empty()) continue;
    auto parsed = halyn_core::json::parse(text);
    if (!parsed) continue;
    const std::string type = string_or(member(*parsed, "type"), "");
    if (type == "turn.started") {
      result.turns = halyn_core::saturating::add(result.turns, 1u);
    } else if (type == "thread.started") {
      if (auto thread = string_of(member(*parsed, "thread_id")); thread && !result.session_id) {
        result.session_id = std::string(*thread);
      }
      emit(emitter, system_event("init", result.session_id.value_or(""), Json::object()));
    } else if (type == "item.completed") {
      if (const Json* item = member(*parsed, "item")) apply_item(result, answer, emitter, *item);
    }
  }
  result.answer = std::move(answer);
  result.duration_ms = launch_support::elapsed_ms(clock, started);
  if (result.answer.empty() && !result.error) {
    result.is_error = true;
    result.error = std::string(codex_text::kNoAgentMessage);
  }
  co_return result;
}

boost::asio::awaitable<InvokeOutcome> invoke_codex(std::filesystem::path binary_path, std::string task,
                                                   InvokeOptions options, EventEmitter emitter, CancelFlag cancel,
                                                   InvokeServices services) {
  log_invocation_started(kCodexId, binary_path, task);
  // Declared first so that it goes last, after the child: its release may
  // write the refreshed login back.
  std::optional<IsolatedCodexHome> home;
  if (options.isolate_network || options.isolate_config) {
    HALYN_CO_ASSIGN_OR_RETURN(IsolatedCodexHome prepared, IsolatedCodexHome::prepare(home_dir(), *services.files));
    home.emplace(std::move(prepared));
  }
  const std::optional<std::uint64_t> timeout = resolved_timeout_secs(options.timeout_secs);
  std::vector<std::string> args = build_codex_args(options, options.mcp_endpoint);
  const auto images = static_cast<std::size_t>(std::ranges::count(args, std::string_view("--image")));
  const auto dropped = static_cast<std::uint32_t>(std::min<std::size_t>(
      options.attachments.size() - std::min(images, options.attachments.size()), std::numeric_limits<std::uint32_t>::max()));

  halyn_core::ProcessSpec command = base_command(binary_path);
  stamp_child(command, kCodexId);
  for (std::string& argument : args) command.argv.push_back(std::move(argument));
  if (home) command.environment.set["CODEX_HOME"] = home->path().string();
  command.working_directory = options.cwd;
  HALYN_CO_ASSIGN_OR_RETURN(std::shared_ptr<halyn_core::ChildProcess> child, start_stream_child(command));

  StreamReader read = [clock = services.clock](halyn_core::ChildProcess& child, const EventEmitter& emitter) {
    return process_codex_stream(child, emitter, *clock);
  };
  auto run = run_stream_child(std::move(child), std::move(task), std::move(read), std::move(emitter), dropped);
  co_return co_await await_invocation(std::move(run), timeout, std::move(cancel), *services.clock);
}

}  // namespace halyn_external_agents
