// The HalynRuntime class: one daemon client and one browser slot per
// instance, plus the methods of the files that bind them.
//
// Every instance serves the daemon's `voice.event`, `tools.cancel` and
// `agent.chat` with three drain threads of its own. Those threads, and the
// drains of the handlers registered later, end with the instance, and so
// does its connection (unless a call in progress still holds the client);
// `close` only disconnects.
//
// Thread-safety: methods may run on one instance from several Python threads
// at once; none changes the instance except the tool bridge, which installs
// itself once, and the list of drains, which has its own lock.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <mutex>
#include <vector>

#include "halyn/daemon_client/daemon_client.hpp"
#include "halyn/ffi_common/browser_slot.hpp"
#include "halyn/ffi_common/daemon_callbacks.hpp"
#include "machinery/drain.hpp"

namespace halyn_ffi_python {

struct HalynRuntime {
  // Creates the unconnected client, registers the built-in daemon handlers and
  // starts their drain threads. Needs the interpreter lock.
  HalynRuntime();

  const std::shared_ptr<halyn_daemon_client::DaemonClient> client;
  halyn_ffi_common::BrowserSessionSlot browser;
  // The `tools.execute` handler of `client`, installed by the first proposal.
  halyn_ffi_common::ToolCallBridge tools;

  // Keeps `drain` until the instance ends.
  void add_drain(DrainThread drain);

 private:
  // Declared after `client`: the drains stop before the client goes.
  std::mutex drains_mutex_;
  std::vector<DrainThread> drains_;
};

using RuntimeClass = pybind11::class_<HalynRuntime>;

// Method groups, each bound by its own file.
void bind_lifecycle_methods(RuntimeClass& cls);
void bind_daemon_call_methods(RuntimeClass& cls);
void bind_callback_methods(RuntimeClass& cls);
void bind_tool_bridge_methods(RuntimeClass& cls);
void bind_tool_policy_methods(RuntimeClass& cls);
void bind_sync_methods(RuntimeClass& cls);
void bind_proposals_methods(RuntimeClass& cls);
void bind_permissions_methods(RuntimeClass& cls);
void bind_leases_methods(RuntimeClass& cls);
void bind_host_methods(RuntimeClass& cls);
void bind_agent_runs_methods(RuntimeClass& cls);
void bind_fleet_methods(RuntimeClass& cls);
void bind_integration_methods(RuntimeClass& cls);
void bind_accounts_methods(RuntimeClass& cls);
void bind_health_methods(RuntimeClass& cls);
void bind_secret_methods(RuntimeClass& cls);
void bind_memory_methods(RuntimeClass& cls);
void bind_state_methods(RuntimeClass& cls);
void bind_event_methods(RuntimeClass& cls);
void bind_inference_methods(RuntimeClass& cls);
void bind_model_methods(RuntimeClass& cls);
void bind_skill_methods(RuntimeClass& cls);
void bind_selfheal_methods(RuntimeClass& cls);
void bind_outcome_methods(RuntimeClass& cls);
void bind_speech_methods(RuntimeClass& cls);
void bind_media_web_methods(RuntimeClass& cls);
void bind_meeting_methods(RuntimeClass& cls);
void bind_maker_methods(RuntimeClass& cls);
void bind_assistant_methods(RuntimeClass& cls);
void bind_coder_methods(RuntimeClass& cls);
void bind_projects_methods(RuntimeClass& cls);
void bind_declagents_methods(RuntimeClass& cls);
void bind_discovery_methods(RuntimeClass& cls);
void bind_browser_methods(RuntimeClass& cls);

// The built-in daemon handlers of a new client, each with its drain thread.
DrainThread start_voice_event_drain(halyn_daemon_client::DaemonClient& client);
DrainThread start_agent_chat_drain(const std::shared_ptr<halyn_daemon_client::DaemonClient>& client);
DrainThread start_tool_cancel_drain(halyn_daemon_client::DaemonClient& client);

// The process-wide sink of every runtime's `tools.execute` requests.
std::shared_ptr<halyn_ffi_common::HandlerSink<halyn_ffi_common::ForwardedRequest>> tool_call_sink();

}  // namespace halyn_ffi_python
