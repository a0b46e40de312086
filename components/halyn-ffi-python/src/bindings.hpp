// Registration of the module's classes and functions, in import order. Each
// function is registered only once its body exists.
#pragma once

#include <pybind11/pybind11.h>

namespace halyn_ffi_python {

void bind_classes(pybind11::module_& m);
void bind_runtime_class(pybind11::module_& m);
// execute, verify, simulate, simulate_monte_carlo, optimize, equivalent,
// protocol_version, client_version: the functions that precede __version__.
void bind_functions_before_version(pybind11::module_& m);
// Every other module function, in its fixed order.
void bind_functions_after_version(pybind11::module_& m);

// execute
void bind_execute_function(pybind11::module_& m);
// verify, simulate, simulate_monte_carlo, optimize, equivalent
void bind_proposal_check_functions(pybind11::module_& m);

// Groups of the functions after __version__, each bound where its body is.
// transaction_check, transaction_check_with_predictions
void bind_transaction_functions(pybind11::module_& m);
// cwm_score
void bind_cwm_score_function(pybind11::module_& m);
// cwm_transitions_from_events, simulate_with_predictions
void bind_world_model_functions(pybind11::module_& m);
// check_plan, evaluate_goal
void bind_plan_and_goal_functions(pybind11::module_& m);
// rank_proposals
void bind_rank_function(pybind11::module_& m);
// gate_skill_deployment
void bind_skill_gate_function(pybind11::module_& m);
// check_information_flow, gate_information_flow, enforce_information_flow,
// analyze_concurrency, gate_concurrency, verify_workflow_graph,
// check_workflow_policies
void bind_flow_and_concurrency_functions(pybind11::module_& m);
// check_intent, check_intent_plan, gate_intent, enforce_intent
void bind_intent_functions(pybind11::module_& m);
// plan_context_eviction
void bind_eviction_function(pybind11::module_& m);
// crdt_merge, crdt_export, crdt_merge_claims
void bind_claim_merge_functions(pybind11::module_& m);
// utility_rank, cascade_decide, memory_system_diagnose, maintenance_decide,
// plan_evolution
void bind_memory_policy_functions(pybind11::module_& m);
// harness_metrics, verify_tool_receipts, diagnose_harness_interventions
void bind_harness_functions(pybind11::module_& m);
// evolution_diagnose, evolution_evaluate, evolution_apply
void bind_harness_evolution_functions(pybind11::module_& m);
// permission_classify, permission_evaluate, permission_record_decision,
// permission_record_for_fingerprint
void bind_permission_functions(pybind11::module_& m);
// register_agent_runner
void bind_agent_runner_function(pybind11::module_& m);
// run_swarm, run_pipeline, run_supervisor, run_map_reduce, run_vote,
// run_tournament, run_subtask
void bind_pattern_functions(pybind11::module_& m);
// suggest_schedule, create_task, render_os_schedule, analyze_schedule,
// install_os_schedule, uninstall_os_schedule, list_os_schedules,
// reconcile_os_schedules, schedule_task, list_scheduled_tasks,
// unschedule_task
void bind_task_store_functions(pybind11::module_& m);
// run_task, run_task_loop, ensure_dream_task
void bind_task_run_functions(pybind11::module_& m);
// register_voice_event_handler
void bind_voice_event_function(pybind11::module_& m);
// register_tool_handler, unregister_tool_handler,
// register_tool_cancel_handler, unregister_tool_cancel_handler
void bind_tool_handler_functions(pybind11::module_& m);
// register_chat_handler, unregister_chat_handler
void bind_chat_handler_functions(pybind11::module_& m);
// transcribe_stream, transcribe_stream_stop, transcribe_stream_push,
// tts_stream_start, tts_stream_cancel, list_tts_streams, list_voice_sessions,
// list_voice_providers, enroll_speaker, list_enrollments, remove_enrollment
void bind_voice_functions(pybind11::module_& m);
// run_workflow, workflow_chain, resume_workflow, list_paused_workflows
void bind_workflow_run_functions(pybind11::module_& m);
// verify_workflow, build_automation_workflow
void bind_workflow_check_functions(pybind11::module_& m);
// register_agent, agent_heartbeat, unregister_agent, list_agents,
// reap_stale_agents
void bind_registry_functions(pybind11::module_& m);
// start_a2a_server, stop_a2a_server, a2a_server_status, send_a2a_message
void bind_a2a_functions(pybind11::module_& m);
// agents_list, agents_health, agents_upsert, agents_install, agents_remove,
// agents_start, agents_stop, agents_restart, agents_wait, agents_tail_log
void bind_supervisor_functions(pybind11::module_& m);
// agents_list_external, agents_detect_external, agents_health_external,
// agents_invoke_external
void bind_external_agent_functions(pybind11::module_& m);
// nlp_identify_language, nlp_tokenize, nlp_extract_entities
void bind_nlp_functions(pybind11::module_& m);
// run_applescript, run_powershell, list_shortcuts, run_shortcut
void bind_automation_functions(pybind11::module_& m);
// local_notification
void bind_notification_function(pybind11::module_& m);
// vision_ocr
void bind_vision_functions(pybind11::module_& m);
// a2ui_capabilities, a2ui_apply, a2ui_ingest, a2ui_surfaces, a2ui_get,
// a2ui_reap, a2ui_action, a2ui_validate_payload
void bind_a2ui_functions(pybind11::module_& m);
// a2a_dispatch, the last function of the module
void bind_a2a_dispatch_function(pybind11::module_& m);

}  // namespace halyn_ffi_python
