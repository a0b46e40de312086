"""Type stubs of halyn_runtime, the agent runtime's Python extension module.

JSON travels as text: a parameter named ``*_json`` takes one JSON document as ``str``, and most
entries return the JSON text of one record. The docstrings here are for editors and type
checkers; the module's own ``__doc__`` texts are its signature lines.
"""

from typing import Callable, NoReturn, Optional, Sequence

# family: Module core

__version__: str

class DaemonRpcError(Exception):
    ...

class TerminalToolError(Exception):
    ...

def client_version() -> str:
    ...

def protocol_version() -> int:
    ...

def register_chat_handler(handler: Callable[[str], object]) -> None:
    ...

def register_tool_cancel_handler(handler: Callable[[str], object]) -> None:
    ...

def register_tool_handler(handler: Callable[[str], str]) -> None:
    ...

def register_voice_event_handler(handler: Callable[[str, str], object]) -> None:
    ...

def unregister_chat_handler() -> None:
    ...

def unregister_tool_cancel_handler() -> None:
    ...

def unregister_tool_handler() -> None:
    ...

# family: Proposals and checks

def analyze_concurrency(ops_json: str) -> str:
    ...

def cascade_decide(current_confidence: float, policy_json: str) -> str:
    ...

def check_information_flow(proposal_json: str, labels_json: str, policy_json: Optional[str] = None) -> str:
    ...

def check_intent(request_json: str) -> str:
    ...

def check_intent_plan(request_json: str) -> str:
    ...

def check_plan(request_json: str) -> str:
    ...

def crdt_export(snapshot_json: str, versions_json: str, replica: str) -> str:
    ...

def crdt_merge(replicas_json: str) -> str:
    ...

def crdt_merge_claims(registries_json: str) -> str:
    ...

def cwm_score(transitions_json: str, predictions_json: str) -> str:
    ...

def cwm_transitions_from_events(
    events_jsonl: str,
    initial_state_json: Optional[str] = None,
    actions_json: Optional[str] = None,
) -> str:
    ...

def diagnose_harness_interventions(events_jsonl: str, min_occurrences: int) -> str:
    ...

def enforce_information_flow(decision_json: str, approvals_json: Optional[str] = None) -> str:
    ...

def enforce_intent(decision_json: str, approvals_json: Optional[str] = None) -> str:
    ...

def equivalent(p1_json: str, p2_json: str) -> str:
    ...

def evaluate_goal(request_json: str) -> str:
    ...

def evolution_apply(
    config_json: str,
    mutation_json: str,
    decision_json: Optional[str] = None,
    human_approved: bool = False,
) -> str:
    ...

def evolution_diagnose(metrics_json: str, config_json: Optional[str] = None) -> str:
    ...

def evolution_evaluate(
    mutation_json: str,
    baseline_json: str,
    candidate_json: str,
    config_json: Optional[str] = None,
) -> str:
    ...

def execute(proposal_json: str, tool_names: Sequence[str], tool_fn: Callable[[str, str], str]) -> str:
    ...

def gate_concurrency(report_json: str, policy_json: Optional[str] = None) -> str:
    ...

def gate_information_flow(report_json: str, gate_policy_json: Optional[str] = None) -> str:
    ...

def gate_intent(report_json: str, gate_policy_json: Optional[str] = None) -> str:
    ...

def gate_skill_deployment(provenance_json: str, requested_tier: str) -> str:
    ...

def harness_metrics(events_jsonl: str) -> str:
    ...

def maintenance_decide(input_json: str) -> str:
    ...

def optimize(proposal_json: str) -> str:
    ...

def permission_classify(proposal_json: str) -> str:
    ...

def permission_evaluate(proposal_json: str, granted_tier: str, ledger_path: Optional[str] = None) -> str:
    ...

def permission_record_decision(
    action_json: str,
    approve: bool,
    reviewer: str,
    reason: str,
    ledger_path: str,
    evidence: Optional[str] = None,
) -> str:
    ...

def permission_record_for_fingerprint(
    fingerprint: str,
    required_tier: str,
    approve: bool,
    reviewer: str,
    reason: str,
    ledger_path: str,
    evidence: Optional[str] = None,
) -> str:
    ...

def plan_evolution(request_json: str) -> str:
    ...

def rank_proposals(
    candidates_json: str,
    tools: Optional[Sequence[str]] = None,
    cost_weight: Optional[float] = None,
) -> str:
    ...

def simulate(proposal_json: str, initial_state_json: Optional[str] = None) -> str:
    ...

def simulate_monte_carlo(
    proposal_json: str,
    initial_state_json: Optional[str] = None,
    tool_success_rates_json: Optional[str] = None,
    goal_json: Optional[str] = None,
    config_json: Optional[str] = None,
) -> str:
    ...

def simulate_with_predictions(
    proposal_json: str,
    predictions_json: str,
    min_accuracy: float,
    initial_state_json: Optional[str] = None,
) -> str:
    ...

def transaction_check(
    proposal_json: str,
    versions_json: Optional[str] = None,
    state_json: Optional[str] = None,
) -> str:
    ...

def transaction_check_with_predictions(
    proposal_json: str,
    predictions_json: str,
    versions_json: Optional[str] = None,
    state_json: Optional[str] = None,
) -> str:
    ...

def utility_rank(candidates_json: str, exploration: float, utility_weight: float) -> str:
    ...

def verify(
    proposal_json: str,
    initial_state_json: Optional[str] = None,
    tool_names: Optional[Sequence[str]] = None,
    max_actions: Optional[int] = None,
    tool_schemas_json: Optional[str] = None,
) -> str:
    ...

def verify_tool_receipts(claims_json: str, receipts_json: str, window_complete: bool = True) -> str:
    ...

# family: Patterns

def register_agent_runner(agent_fn: Callable[[str, str], str]) -> None:
    ...

def run_map_reduce(
    mapper_json: str,
    reducer_json: str,
    task: str,
    items_json: str,
    agent_fn: Optional[Callable[[str,
    str],
    str]] = None,
    budget_json: Optional[str] = None,
) -> str:
    ...

def run_pipeline(
    stages_json: str,
    task: str,
    agent_fn: Optional[Callable[[str,
    str],
    str]] = None,
    budget_json: Optional[str] = None,
) -> str:
    ...

def run_subtask(
    main_json: str,
    task: str,
    agent_fn: Optional[Callable[[str,
    str],
    str]] = None,
    budget_json: Optional[str] = None,
) -> str:
    ...

def run_supervisor(
    workers_json: str,
    supervisor_json: str,
    task: str,
    max_rounds: int,
    agent_fn: Optional[Callable[[str,
    str],
    str]] = None,
    budget_json: Optional[str] = None,
) -> str:
    ...

def run_swarm(
    mode: str,
    agents_json: str,
    task: str,
    agent_fn: Optional[Callable[[str,
    str],
    str]] = None,
    synthesizer_json: Optional[str] = None,
    budget_json: Optional[str] = None,
) -> str:
    ...

def run_tournament(
    competitors_json: str,
    judge_json: str,
    task: str,
    agent_fn: Optional[Callable[[str,
    str],
    str]] = None,
    budget_json: Optional[str] = None,
) -> str:
    ...

def run_vote(
    agents_json: str,
    task: str,
    agent_fn: Optional[Callable[[str,
    str],
    str]] = None,
    synthesizer_json: Optional[str] = None,
    budget_json: Optional[str] = None,
) -> str:
    ...

# family: Workflows

def build_automation_workflow(spec_json: str) -> str:
    ...

def check_workflow_policies(graph_json: str, policies_json: str) -> str:
    ...

def list_paused_workflows(runs_dir: str) -> str:
    ...

def resume_workflow(paused_json: str, input_json: str) -> str:
    ...

def run_workflow(workflow_json: str, initial_state_json: Optional[str] = None) -> str:
    ...

def verify_workflow(workflow_json: str) -> str:
    ...

def verify_workflow_graph(graph_json: str) -> str:
    ...

def workflow_chain(workflows_json: str, initial_state_json: Optional[str] = None) -> str:
    ...

# family: Memory

def get_memory_namespace() -> Optional[str]:
    ...

def memory_system_diagnose(stats_json: str) -> str:
    ...

def plan_context_eviction(episodes_json: str, budget: int) -> str:
    ...

def set_memory_namespace(namespace: Optional[str] = None) -> Optional[str]:
    ...

# family: Scheduler

def analyze_schedule(graph_json: str) -> str:
    ...

def create_task(
    name: str,
    prompt: str,
    trigger: Optional[str] = None,
    schedule: Optional[str] = None,
    system_prompt: Optional[str] = None,
) -> str:
    ...

def ensure_dream_task() -> bool:
    ...

def install_os_schedule(task_json: str, program: str, args_json: str) -> str:
    ...

def list_os_schedules() -> str:
    ...

def list_scheduled_tasks() -> str:
    ...

def reconcile_os_schedules() -> str:
    ...

def render_os_schedule(task_json: str, program: str, args_json: str) -> str:
    ...

def run_task(task_json: str, agent_fn: Optional[Callable[[str, str], str]] = None) -> str:
    ...

def run_task_loop(
    task_json: str,
    agent_fn: Optional[Callable[[str,
    str],
    str]] = None,
    max_iterations: Optional[int] = None,
) -> str:
    ...

def schedule_task(spec_json: str) -> str:
    ...

def suggest_schedule(phrase: str, timezone: Optional[str] = None) -> str:
    ...

def uninstall_os_schedule(label_or_id: str) -> str:
    ...

def unschedule_task(id_or_label: str) -> str:
    ...

# family: Agents

def a2a_dispatch(rt: HalynRuntime, method: str, params_json: str) -> str:
    ...

def a2a_server_status(rt: HalynRuntime) -> str:
    ...

def a2ui_action(rt: HalynRuntime, action_json: str) -> str:
    ...

def a2ui_apply(rt: HalynRuntime, envelope_json: str) -> str:
    ...

def a2ui_capabilities(rt: HalynRuntime) -> str:
    ...

def a2ui_get(rt: HalynRuntime, surface_id: str) -> str:
    ...

def a2ui_ingest(rt: HalynRuntime, payload_json: str) -> str:
    ...

def a2ui_reap(rt: HalynRuntime) -> str:
    ...

def a2ui_surfaces(rt: HalynRuntime) -> str:
    ...

def a2ui_validate_payload(value_json: str) -> str:
    ...

def agent_heartbeat(name: str, registry_path: Optional[str] = None) -> str:
    ...

def agents_detect_external(include_health: bool = False) -> str:
    ...

def agents_health() -> str:
    ...

def agents_health_external(id: Optional[str] = None, force: bool = False) -> str:
    ...

def agents_install(manifest_json: str) -> str:
    ...

def agents_invoke_external(id: str, task: str, options_json: Optional[str] = None) -> str:
    ...

def agents_list() -> str:
    ...

def agents_list_external(include_health: bool = False) -> str:
    ...

def agents_remove(id: str) -> str:
    ...

def agents_restart(id: str) -> str:
    ...

def agents_start(id: str) -> str:
    ...

def agents_stop(id: str, signal: Optional[str] = None) -> str:
    ...

def agents_tail_log(
    id: str,
    n: Optional[int] = None,
    stream: Optional[str] = None,
    offset: Optional[int] = None,
) -> str:
    ...

def agents_upsert(spec_json: str) -> str:
    ...

def agents_wait(
    id: str,
    targets_json: Optional[str] = None,
    timeout_secs: Optional[float] = None,
    poll_ms: Optional[float] = None,
) -> str:
    ...

def list_agents(registry_path: Optional[str] = None) -> str:
    ...

def reap_stale_agents(max_age_secs: int, registry_path: Optional[str] = None) -> str:
    ...

def register_agent(entry_json: str, registry_path: Optional[str] = None) -> str:
    ...

def send_a2a_message(rt: HalynRuntime, params_json: str) -> str:
    ...

def start_a2a_server(rt: HalynRuntime, params_json: str) -> str:
    ...

def stop_a2a_server(rt: HalynRuntime) -> str:
    ...

def unregister_agent(name: str, registry_path: Optional[str] = None) -> str:
    ...

# family: Integrations

def enroll_speaker(label: str, audio_json: str) -> str:
    ...

def list_enrollments() -> str:
    ...

def list_shortcuts(args_json: str) -> str:
    ...

def list_tts_streams() -> str:
    ...

def list_voice_providers() -> str:
    ...

def list_voice_sessions() -> str:
    ...

def local_notification(args_json: str) -> str:
    ...

def nlp_extract_entities(text: str) -> str:
    ...

def nlp_identify_language(text: str) -> str:
    ...

def nlp_tokenize(text: str) -> str:
    ...

def remove_enrollment(label: str) -> str:
    ...

def run_applescript(args_json: str) -> str:
    ...

def run_powershell(args_json: str) -> NoReturn:
    ...

def run_shortcut(args_json: str) -> str:
    ...

def transcribe_stream(
    session_id: str,
    audio_source_json: str,
    options_json: Optional[str] = None,
) -> NoReturn:
    ...

def transcribe_stream_push(session_id: str, pcm_frame: bytes) -> str:
    ...

def transcribe_stream_stop(session_id: str) -> str:
    ...

def tts_stream_cancel(stream_id: str) -> str:
    ...

def tts_stream_start(stream_id: str, text: str, options_json: Optional[str] = None) -> NoReturn:
    ...

def vision_ocr(args_json: str) -> str:
    ...

# family: Module core

class HalynRuntime:
    ...

    def __init__(self) -> None:
        ...

    # family: Module core

    def chat_event(self, session_id: str, kind: str, delta: Optional[str] = None) -> None:
        ...

    def close(self) -> None:
        ...

    def daemon_call(self, method: str, params_json: str) -> str:
        ...

    def daemon_call_host_management(self, method: str, params_json: str) -> str:
        ...

    def disconnect(self) -> None:
        ...

    def register_daemon_handler(self, method: str, handler: Callable[[str], str]) -> None:
        ...

    def register_daemon_notification_handler(self, method: str, handler: Callable[[str], object]) -> None:
        ...

    @staticmethod
    def with_scoped_consumer(
        daemon_url: str,
        issuance_receipt_json: str,
        expected_parent_agent_id: str,
        expected_resource_key: str,
        expected_work_context_json: str,
    ) -> ScopedInferenceRuntime:
        ...

    # family: Proposals and checks

    def close_session(self, _session_id: str) -> NoReturn:
        ...

    def execute_proposal(
        self,
        proposal_json: str,
        tool_fn: Callable[[str],
        str],
        session_id: Optional[str] = None,
        scope_json: Optional[str] = None,
    ) -> str:
        ...

    def list_policies(self) -> str:
        ...

    def list_tools(self) -> str:
        ...

    def open_session(self) -> NoReturn:
        ...

    def register_agent_basics(self) -> None:
        ...

    def register_policy(
        self,
        name: str,
        rule: str,
        target: Optional[str] = None,
        key: Optional[str] = None,
        pattern: Optional[str] = None,
        value_json: Optional[str] = None,
        session_id: Optional[str] = None,
    ) -> None:
        ...

    def register_tool(self, name: str) -> None:
        ...

    def register_tool_schema(self, schema_json: str) -> None:
        ...

    def set_replan_config(
        self,
        max_replans: int,
        delay_ms: Optional[int] = None,
        replan_on_rejected: Optional[bool] = None,
    ) -> None:
        ...

    def submit_proposal(
        self,
        proposal_json: str,
        session_id: Optional[str] = None,
        scope_json: Optional[str] = None,
    ) -> str:
        ...

    def tool_cancel(self, handle: str) -> bool:
        ...

    def tool_poll(self, handle: str) -> Optional[str]:
        ...

    def unregister_policy(self, name: str) -> int:
        ...

    def unregister_tool(self, name: str) -> int:
        ...

    def verify_proposal(self, proposal_json: str) -> str:
        ...

    # family: Workflows

    def build_workflow(self, request_json: str) -> str:
        ...

    # family: Memory

    def add_fact(
        self,
        subject: str,
        body: str,
        kind: str,
        confidence: Optional[float] = None,
        fact_id: Optional[str] = None,
        tags: Optional[Sequence[str]] = None,
        source: Optional[str] = None,
    ) -> int:
        ...

    def build_context(self, query: str, model_context_window: Optional[int] = None) -> str:
        ...

    def build_context_fast(self, query: str, model_context_window: Optional[int] = None) -> str:
        ...

    def consolidate(self) -> str:
        ...

    def fact_count(self) -> int:
        ...

    def load_memory(self, path: str) -> int:
        ...

    def memory_admission_table(self, request_json: str) -> str:
        ...

    def memory_delete(self, params_json: str) -> str:
        ...

    def memory_evaluate(self, params_json: str) -> str:
        ...

    def memory_intervene(self, params_json: str) -> str:
        ...

    def memory_maintain(self, params_json: str) -> str:
        ...

    def memory_save_knowledge(self, params_json: str) -> str:
        ...

    def memory_save_procedural(self, params_json: str) -> str:
        ...

    def memory_set_admission_table(self, request_json: str) -> str:
        ...

    def memory_update_status(self, params_json: str) -> str:
        ...

    def persist_memory(self, path: str) -> int:
        ...

    def query_facts(self, query: str, k: Optional[int] = None) -> str:
        ...

    def set_utility_retrieval(
        self,
        utility_weight: float,
        utility_exploration: Optional[float] = None,
    ) -> str:
        ...

    def utility_retrieval(self) -> str:
        ...

    # family: Agents

    def agent_permissions_list_grants(self, params_json: str) -> str:
        ...

    def agent_permissions_revoke_grant(self, params_json: str) -> str:
        ...

    def agents_message(self, request_json: str) -> str:
        ...

    def agents_message_approve(self, request_json: str) -> str:
        ...

    def agents_message_pending(self, request_json: str) -> str:
        ...

    def agents_peers(self, request_json: str) -> str:
        ...

    def coder_approve_merge(
        self,
        session_id: str,
        approve: bool,
        accept_finding: Optional[bool] = None,
        delivery: Optional[str] = None,
    ) -> str:
        ...

    def coder_cancel(self, session_id: str, reason: Optional[str] = None) -> str:
        ...

    def coder_confirm_contract(self, session_id: str, contract_json: Optional[str] = None) -> str:
        ...

    def coder_discuss_close(self, discussion_id: str) -> str:
        ...

    def coder_discuss_list(self) -> str:
        ...

    def coder_discuss_promote(self, discussion_id: str) -> str:
        ...

    def coder_discuss_send(self, discussion_id: str, text: str) -> str:
        ...

    def coder_discuss_start(
        self,
        repo: str,
        *,
        resume_id: Optional[str] = None,
        model: Optional[str] = None,
        organization_id: Optional[str] = None,
        personal: Optional[bool] = None,
    ) -> str:
        ...

    def coder_get(self, session_id: str) -> str:
        ...

    def coder_list(self) -> str:
        ...

    def coder_refresh_review(self, session_id: str) -> str:
        ...

    def coder_respond(self, session_id: str, text: str, steer: bool = False) -> str:
        ...

    def coder_revise_contract(self, session_id: str, request: str) -> str:
        ...

    def coder_start(
        self,
        repo: str,
        intent: str,
        *,
        contract_json: Optional[str] = None,
        contract_source: Optional[str] = None,
        subscribe: Optional[bool] = None,
        headless: Optional[bool] = None,
        engine: Optional[str] = None,
        max_iterations: Optional[int] = None,
        model: Optional[str] = None,
        repair_invokes: Optional[int] = None,
        transient_retries: Optional[int] = None,
        browser: Optional[bool] = None,
        lattice_json: Optional[str] = None,
        isolate_external_network: Optional[bool] = None,
        distributed: Optional[bool] = None,
        workers: Optional[Sequence[str]] = None,
        discussion_id: Optional[str] = None,
        base: Optional[str] = None,
        trust_source_repo: Optional[str] = None,
        organization_id: Optional[str] = None,
        personal: Optional[bool] = None,
    ) -> str:
        ...

    def coder_unwatch(self) -> str:
        ...

    def coder_watch(self, renew: Optional[bool] = None) -> str:
        ...

    def declagent_get(self, id: str) -> str:
        ...

    def declagent_invoke(self, id: str, input: str) -> str:
        ...

    def declagent_list(self) -> str:
        ...

    def declagent_remove(self, id: str) -> str:
        ...

    def declagent_revert(self, id: str) -> str:
        ...

    def declagent_route(self, need: str, invoke: bool) -> str:
        ...

    def declagent_route_split(
        self,
        need: str,
        invoke: bool,
        max_subtasks: Optional[int] = None,
        decomposition_mode: Optional[str] = None,
        sad_hints: Optional[int] = None,
        sad_iterations: Optional[int] = None,
        sad_convergence_jaccard: Optional[float] = None,
    ) -> str:
        ...

    def declagent_routing_stats(self) -> str:
        ...

    def declagent_run_scenarios(self, id: str) -> str:
        ...

    def declagent_set_enabled(self, id: str, enabled: bool) -> str:
        ...

    def fleet_composite(self, include_remote: Optional[bool] = None, timeout_ms: Optional[int] = None) -> str:
        ...

    def fleet_inventory(self) -> str:
        ...

    def fleet_worker_get(self) -> str:
        ...

    def fleet_worker_set(
        self,
        accepts_work: Optional[bool] = None,
        repos: Optional[Sequence[str]] = None,
        max_parallel: Optional[int] = None,
        local_parallel: Optional[int] = None,
        dispatches_per_hour: Optional[int] = None,
        max_subtask_secs: Optional[int] = None,
        allowed_tools: Optional[Sequence[str]] = None,
        fetch_missing_base: Optional[bool] = None,
        fetch_remote: Optional[str] = None,
    ) -> str:
        ...

    def foreman_plan(self, goal: str, repo: Optional[str] = None, max_attempts: Optional[int] = None) -> str:
        ...

    def foreman_run(
        self,
        goal: str,
        repo: Optional[str] = None,
        adapter: Optional[str] = None,
        verify_command: Optional[Sequence[str]] = None,
        union_verify_command: Optional[Sequence[str]] = None,
        max_attempts: Optional[int] = None,
        distributed: Optional[bool] = None,
        workers: Optional[Sequence[str]] = None,
    ) -> str:
        ...

    def host_agents(self) -> str:
        ...

    def host_approvals(self) -> str:
        ...

    def host_devices(self) -> str:
        ...

    def host_events(self, limit: Optional[int] = None) -> str:
        ...

    def host_notify(self, request_json: str) -> str:
        ...

    def host_register_agent(self, request_json: str) -> str:
        ...

    def host_register_device(self, request_json: str) -> str:
        ...

    def host_request_approval(self, request_json: str) -> str:
        ...

    def host_resolve_approval(self, request_json: str) -> str:
        ...

    def host_set_status(self, request_json: str) -> str:
        ...

    def host_unregister_agent(self, request_json: str) -> str:
        ...

    def host_update_device(self, request_json: str) -> str:
        ...

    def lease_acquire(self, request_json: str) -> str:
        ...

    def lease_release(self, request_json: str) -> str:
        ...

    def lease_renew(self, request_json: str) -> str:
        ...

    def lease_status(self, request_json: str) -> str:
        ...

    def project_create(
        self,
        name: str,
        kind: Optional[str] = None,
        *,
        existing_agent_id: Optional[str] = None,
        builder_draft_json: Optional[str] = None,
    ) -> str:
        ...

    def project_get(self, slug: str) -> str:
        ...

    def project_list(self) -> str:
        ...

    def runs_complete(self, params_json: str) -> str:
        ...

    def runs_record_model_turn(self, params_json: str) -> str:
        ...

    def runs_start(self, params_json: str) -> str:
        ...

    def supervision_decide(self, request_json: str) -> str:
        ...

    def supervision_pending(self, request_json: str) -> str:
        ...

    def supervision_subscribe(self, request_json: str) -> str:
        ...

    def supervision_unsubscribe(self, request_json: str) -> str:
        ...

    # family: Browser

    def browser_close(self) -> None:
        ...

    def browser_run(
        self,
        script_json: str,
        width: Optional[int] = None,
        height: Optional[int] = None,
        headed: Optional[bool] = None,
        extra_args: Optional[Sequence[str]] = None,
    ) -> str:
        ...

    # family: Integrations

    def accounts_list(self) -> str:
        ...

    def accounts_open(self, account_id: Optional[str] = None) -> str:
        ...

    def bookmarks_list(self, limit: int = 100) -> str:
        ...

    def calendar_create_event(self, input_json: str) -> str:
        ...

    def calendar_delete_event(self, event_id: str) -> str:
        ...

    def calendar_events(
        self,
        start_rfc3339: str,
        end_rfc3339: str,
        calendar_ids: Optional[Sequence[str]] = None,
    ) -> str:
        ...

    def calendar_list(self) -> str:
        ...

    def calendar_update_event(self, input_json: str) -> str:
        ...

    def contacts_containers(self) -> str:
        ...

    def contacts_find(
        self,
        query: str,
        limit: int = 50,
        container_ids: Optional[Sequence[str]] = None,
    ) -> str:
        ...

    def files_locations(self) -> str:
        ...

    def health_activity(self, start_ymd: str, end_ymd: str) -> str:
        ...

    def health_sleep(self, start_rfc3339: str, end_rfc3339: str) -> str:
        ...

    def health_status(self) -> str:
        ...

    def health_workouts(self, start_rfc3339: str, end_rfc3339: str) -> str:
        ...

    def keychain_status(self) -> str:
        ...

    def mail_accounts(self) -> str:
        ...

    def mail_inbox(self, account_ids: Optional[Sequence[str]] = None) -> str:
        ...

    def mail_mailboxes(self, account_ids: Optional[Sequence[str]] = None) -> str:
        ...

    def mail_message_body(self, message_id: str) -> str:
        ...

    def mail_messages(self, query_json: str) -> str:
        ...

    def mail_send(self, send_request_json: str) -> str:
        ...

    def messages_chats(self, limit: int = 50) -> str:
        ...

    def messages_read(self, query_json: str) -> str:
        ...

    def messages_send(self, send_request_json: str) -> str:
        ...

    def messages_services(self) -> str:
        ...

    def notes_accounts(self) -> str:
        ...

    def notes_find(self, query: str, limit: int = 50) -> str:
        ...

    def photos_albums(self) -> str:
        ...

    def reminders_items(self, limit: int = 50) -> str:
        ...

    def reminders_lists(self) -> str:
        ...

    # family: Daemon methods

    def adopt_model(self, model_id: str) -> str:
        ...

    def adopt_skill_pack(self, request_json: str) -> str:
        ...

    def assistant_identity_get(self) -> str:
        ...

    def assistant_identity_set(self, request_json: str) -> str:
        ...

    def cancel_voice_turn(self) -> None:
        ...

    def cascade_run(self, request_json: str) -> str:
        ...

    def check_upgrade_nudge(self, inference_active: bool) -> str:
        ...

    def classify(self, text: str, labels: Sequence[str], model: Optional[str] = None) -> str:
        ...

    def detect_upgrades(self) -> str:
        ...

    def detokenize(self, model: str, tokens: Sequence[int]) -> str:
        ...

    def discovery_report(self, identifier: str, outcome: str) -> str:
        ...

    def discovery_resolve(self, need: str, limit: Optional[int] = None) -> str:
        ...

    def discovery_route_compose(
        self,
        need: str,
        max_subtasks: Optional[int] = None,
        decomposition_mode: Optional[str] = None,
        sad_hints: Optional[int] = None,
        sad_iterations: Optional[int] = None,
        sad_convergence_jaccard: Optional[float] = None,
        candidates_per_step: Optional[int] = None,
        rerank: bool = False,
    ) -> str:
        ...

    def dismiss_upgrade(self, dismiss_key: str) -> str:
        ...

    def dispatch_voice_turn(self, _request_json: str) -> NoReturn:
        ...

    def distill_skills(self, events_json: str) -> str:
        ...

    def domains_needing_evolution(self, threshold: Optional[float] = None) -> list[str]:
        ...

    def embed(self, texts: Sequence[str], model: Optional[str] = None) -> str:
        ...

    def enable_event_log_hash_chaining(self) -> None:
        ...

    def enforce_skill_deployment_live(self, request_json: str) -> str:
        ...

    def event_cost_by_agent(self) -> str:
        ...

    def event_count(self) -> int:
        ...

    def event_query(self, query_json: str) -> str:
        ...

    def event_retention(self, policy_json: Optional[str] = None) -> str:
        ...

    def evolve_skills(self, events_json: str, domain: str) -> str:
        ...

    def export_skill(self, key: str) -> Optional[str]:
        ...

    def find_skill(self, persona: str, url: str, task: str, max_results: Optional[int] = None) -> str:
        ...

    def gate_skill_candidates(self) -> str:
        ...

    def gate_skill_deployment_live(self, request_json: str) -> str:
        ...

    def generate_image(self, request_json: str) -> str:
        ...

    def generate_video(self, request_json: str) -> str:
        ...

    def get_meeting(self, meeting_id: str, root_override: Optional[str] = None) -> str:
        ...

    def heal_run(self) -> str:
        ...

    def heal_status(self) -> str:
        ...

    def import_skill(self, markdown: str) -> bool:
        ...

    def infer(
        self,
        prompt: str,
        model: Optional[str] = None,
        max_tokens: Optional[int] = None,
        intent_json: Optional[str] = None,
    ) -> str:
        ...

    def infer_stream(
        self,
        _prompt: str,
        _on_event: Callable[[str],
        object],
        _model: Optional[str] = None,
        _max_tokens: Optional[int] = None,
        _context: Optional[str] = None,
        _tools_json: Optional[str] = None,
        _tool_choice: Optional[str] = None,
        _parallel_tool_calls: Optional[bool] = None,
        _intent_json: Optional[str] = None,
    ) -> NoReturn:
        ...

    def infer_tracked(
        self,
        prompt: str,
        model: Optional[str] = None,
        max_tokens: Optional[int] = None,
        context: Optional[str] = None,
        tools_json: Optional[str] = None,
        messages_json: Optional[str] = None,
        tool_choice: Optional[str] = None,
        parallel_tool_calls: Optional[bool] = None,
        intent_json: Optional[str] = None,
        images_json: Optional[str] = None,
    ) -> str:
        ...

    def infer_tracked_with_request(self, request_json: str) -> str:
        ...

    def infer_with_context(
        self,
        prompt: str,
        model: Optional[str] = None,
        max_tokens: Optional[int] = None,
        intent_json: Optional[str] = None,
    ) -> str:
        ...

    def infer_with_context_tracked(
        self,
        prompt: str,
        model: Optional[str] = None,
        max_tokens: Optional[int] = None,
        intent_json: Optional[str] = None,
    ) -> str:
        ...

    def ingest_distilled_skills(self, skills_json: str) -> int:
        ...

    def ingest_provisional_skills(self, skills_json: str, tenant: Optional[str] = None) -> int:
        ...

    def ingest_skill(
        self,
        name: str,
        code: str,
        platform: str,
        persona: str,
        url_pattern: str,
        task_keywords: Sequence[str],
        description: str,
        supersedes: Optional[str] = None,
    ) -> int:
        ...

    def ingest_skill_governed(self, request_json: str) -> str:
        ...

    def list_meetings(self, root_override: Optional[str] = None) -> str:
        ...

    def list_models(self) -> str:
        ...

    def list_models_unified(self) -> str:
        ...

    def list_skills(self, domain: Optional[str] = None) -> str:
        ...

    def messaging_config_get(self, request_json: Optional[str] = None) -> str:
        ...

    def messaging_config_set(self, request_json: str) -> str:
        ...

    def messaging_pairing_start(self, request_json: Optional[str] = None) -> str:
        ...

    def messaging_pairing_status(self, request_json: Optional[str] = None) -> str:
        ...

    def messaging_status(self, request_json: Optional[str] = None) -> str:
        ...

    def messaging_test_send(self, request_json: Optional[str] = None) -> str:
        ...

    def metrics_alerts(self, thresholds_json: Optional[str] = None) -> str:
        ...

    def metrics_summary(self) -> str:
        ...

    def model_preflight(self, model_id: str, context_tokens: int = 0) -> str:
        ...

    def model_resource_policy_get(self) -> str:
        ...

    def model_resource_policy_set(self, policy_json: str) -> str:
        ...

    def model_stats(self) -> str:
        ...

    def ostrel_capabilities(self) -> str:
        ...

    def ostrel_m365_generate_document(
        self,
        content_brief: str,
        output_file_path: str,
        document_type: Optional[str] = None,
        title: Optional[str] = None,
        author: Optional[str] = None,
    ) -> str:
        ...

    def outcome_scoreboard(self) -> str:
        ...

    def permission_domains(self) -> str:
        ...

    def permission_explain(self, domain: str, target_bundle_id: Optional[str] = None) -> str:
        ...

    def permission_get_tier(self) -> str:
        ...

    def permission_request(self, domain: str, target_bundle_id: Optional[str] = None) -> str:
        ...

    def permission_set_tier(self, tier: str) -> str:
        ...

    def permission_status(self, domain: str, target_bundle_id: Optional[str] = None) -> str:
        ...

    def plan_evolution_live(self, request_json: str) -> str:
        ...

    def prepare_diarizer(self) -> str:
        ...

    def prepare_parakeet(self) -> str:
        ...

    def prepare_speech_runtime(self) -> str:
        ...

    def prewarm_voice_turn(self) -> None:
        ...

    def pull_model(self, name: str) -> str:
        ...

    def recommend(self, use_case: str, tier: str, cloud_ok: bool) -> str:
        ...

    def register_model(self, schema_json: str) -> str:
        ...

    def remove_model(self, model_id: str) -> str:
        ...

    def repair_skill(self, skill_name: str) -> Optional[str]:
        ...

    def report_outcome(self, skill_name: str, outcome: str) -> str:
        ...

    def rerank(
        self,
        query: str,
        documents: Sequence[str],
        model: Optional[str] = None,
        top_n: Optional[int] = None,
        instruction: Optional[str] = None,
    ) -> str:
        ...

    def route_model(self, prompt: str, intent_json: Optional[str] = None) -> str:
        ...

    def run_evolution_cycle_live(self, request_json: str) -> str:
        ...

    def search(self, query: str, max_results: Optional[int] = None) -> str:
        ...

    def secret_available(self) -> str:
        ...

    def secret_delete(self, key: str, service: Optional[str] = None) -> str:
        ...

    def secret_get(self, key: str, service: Optional[str] = None) -> str:
        ...

    def secret_list(self) -> str:
        ...

    def secret_put(self, key: str, value: str, service: Optional[str] = None) -> str:
        ...

    def secret_status(self, key: str, service: Optional[str] = None) -> str:
        ...

    def selfheal_detections(self, query_json: Optional[str] = None) -> str:
        ...

    def selfheal_dismiss(self, dedup_key: str) -> str:
        ...

    def selfheal_fix(self, dedup_key: str) -> str:
        ...

    def selfheal_run(self) -> str:
        ...

    def selfheal_status(self) -> str:
        ...

    def server_schema(self) -> str:
        ...

    def setup_plan(self, use_case: str, tier: str, cloud_ok: bool) -> str:
        ...

    def skill_meta(self, key: str) -> str:
        ...

    def start_meeting(self, request_json: str) -> str:
        ...

    def state_exists(self, key: str, tenant: Optional[str] = None) -> bool:
        ...

    def state_get(self, key: str, tenant: Optional[str] = None) -> str:
        ...

    def state_keys(self, tenant: Optional[str] = None) -> list[str]:
        ...

    def state_set(self, key: str, value_json: str, tenant: Optional[str] = None) -> None:
        ...

    def state_snapshot(self, tenant: Optional[str] = None) -> str:
        ...

    def stop_meeting(self, meeting_id: str, summarize: bool = True) -> str:
        ...

    def sync_append(self, request_json: str) -> str:
        ...

    def sync_assistant_action_get(self, request_json: str) -> str:
        ...

    def sync_assistant_action_put(self, request_json: str) -> str:
        ...

    def sync_assistant_checkpoint_get(self, request_json: str) -> str:
        ...

    def sync_assistant_checkpoint_put(self, request_json: str) -> str:
        ...

    def sync_checkpoint(self, request_json: str) -> str:
        ...

    def sync_fence_check(self, request_json: str) -> str:
        ...

    def sync_pump(self, request_json: str) -> str:
        ...

    def sync_rebase(self, request_json: str) -> str:
        ...

    def sync_record_intent(self, request_json: str) -> str:
        ...

    def sync_record_turn(self, request_json: str) -> str:
        ...

    def sync_resume(self, request_json: str) -> str:
        ...

    def sync_status(self, request_json: str) -> str:
        ...

    def sync_transcript(self, request_json: str) -> str:
        ...

    def synthesize(
        self,
        text: str,
        model: Optional[str] = None,
        voice: Optional[str] = None,
        language: Optional[str] = None,
        speed: Optional[float] = None,
        output_path: Optional[str] = None,
        format: Optional[str] = None,
        reference_audio_path: Optional[str] = None,
        reference_text: Optional[str] = None,
        voice_instruction: Optional[str] = None,
    ) -> str:
        ...

    def tokenize(self, model: str, text: str) -> str:
        ...

    def transcribe(
        self,
        audio_path: str,
        model: Optional[str] = None,
        language: Optional[str] = None,
        prompt: Optional[str] = None,
        timestamps: Optional[bool] = None,
    ) -> str:
        ...

    def update_prefs_get(self) -> str:
        ...

    def update_prefs_set(self, prefs_json: str) -> str:
        ...

    def verify_event_log_chain(self) -> str:
        ...

    def web_fetch(self, url: str) -> str:
        ...

# family: Module core

class ScopedInferenceRuntime:
    ...

    def __init__(self, *args: object, **kwargs: object) -> None:
        ...

    def classify(self, text: str, labels: Sequence[str], model: Optional[str] = None) -> str:
        ...

    def close(self) -> None:
        ...

    def daemon_call(self, method: str, params_json: str) -> str:
        ...

    def daemon_call_host_management(self, method: str, params_json: str) -> str:
        ...

    def disconnect(self) -> None:
        ...

    def infer(
        self,
        prompt: str,
        model: Optional[str] = None,
        max_tokens: Optional[int] = None,
        intent_json: Optional[str] = None,
    ) -> str:
        ...

    def infer_tracked(
        self,
        prompt: str,
        model: Optional[str] = None,
        max_tokens: Optional[int] = None,
        context: Optional[str] = None,
        tools_json: Optional[str] = None,
        messages_json: Optional[str] = None,
        tool_choice: Optional[str] = None,
        parallel_tool_calls: Optional[bool] = None,
        intent_json: Optional[str] = None,
        images_json: Optional[str] = None,
    ) -> str:
        ...

    def infer_tracked_with_request(self, request_json: str) -> str:
        ...

    def route_model(self, prompt: str, intent_json: Optional[str] = None) -> str:
        ...
