"""Type stubs of halyn_runtime, the agent runtime's Python extension module.

JSON travels as text: a parameter named ``*_json`` takes one JSON document as ``str``, and most
entries return the JSON text of one record. The docstrings here are for editors and type
checkers; the module's own ``__doc__`` texts are its signature lines.
"""

from typing import Callable, NoReturn, Optional, Sequence

# family: Module core

__version__: str

class DaemonRpcError(Exception):
    """An error answered by the daemon to a request made through HalynRuntime.daemon_call and its kin.
    The instance carries code (the JSON-RPC error code), message and, only when the daemon sent it,
    data; str() shows the code and the message.
    """

class TerminalToolError(Exception):
    """Raised by a Python tool to mark its failure terminal: the executor does not retry the action
    and, under the proposal's failure rules, aborts the run.
    """

def client_version() -> str:
    """The version of this client, the same text as __version__. Returns "0.57.1-nightly.20261009"."""

def protocol_version() -> int:
    """The daemon wire protocol version this client speaks. Returns 3."""

def register_chat_handler(handler: Callable[[str], object]) -> None:
    """Serve the daemon's agent.chat turns: handler(params_json) runs each turn and streams it back
    with HalynRuntime.chat_event. While no handler is registered, chat turns are refused. Returns
    None.
    """

def register_tool_cancel_handler(handler: Callable[[str], object]) -> None:
    """Call handler(request_id) when the daemon reaps a tool callback that exceeded its budget, so that
    the work started under that id can stop. Process-wide; the result is ignored. Returns None.
    """

def register_tool_handler(handler: Callable[[str], str]) -> None:
    """Set the tool handler of daemon-run proposals: handler(call_json) -> str receives {action_id,
    attempt, params, request_id, session_id, timeout_ms, tool} and returns the tool's result as JSON
    text. An exception fails the tool call and the daemon rejects the proposal; TerminalToolError
    also halts the daemon session after rollback. The handler is process-wide: one handler serves
    every HalynRuntime of the process, including proposals already running (each request uses the
    handler registered when it is dispatched).
    """

def register_voice_event_handler(handler: Callable[[str, str], object]) -> None:
    """Call handler(session_id, event_json) for every voice.event the daemon sends to any runtime of
    this process. Returns None.
    """

def unregister_chat_handler() -> None:
    """Stop serving agent.chat turns; later ones are refused. Returns None."""

def unregister_tool_cancel_handler() -> None:
    """Remove the process-wide tool-cancel handler. Returns None."""

def unregister_tool_handler() -> None:
    """Remove the process-wide tool handler; tool requests still queued then fail. Returns None."""

# family: Proposals and checks

def analyze_concurrency(ops_json: str) -> str:
    """Analyse a list of concurrent operations for anomalies and the consistency level they reach.
    Returns the ConcurrencyReport as JSON text (keys: level, serializable, anomalies). Raises
    ValueError when the operations do not read.
    """

def cascade_decide(current_confidence: float, policy_json: str) -> str:
    """Decide the next step of a model cascade from the current confidence and a policy. Returns the
    CascadeOutcome as JSON text. Raises ValueError when the policy does not read. CascadeOutcome
    keys: decision, already_confident, confidence, accept, tier, cost_spent, exhausted, best_tier.
    """

def check_information_flow(proposal_json: str, labels_json: str, policy_json: Optional[str] = None) -> str:
    """Analyse the information flow of a proposal: data from sensitive sources reaching sinks, under
    the given labels and an optional policy. Returns the FlowReport as JSON text (keys: safe,
    violations). Raises ValueError for an argument that does not read.
    """

def check_intent(request_json: str) -> str:
    """Check a request's actions against the declared intent (intent drift). Returns the IntentReport
    as JSON text (keys: safe, commit_blocked, violations). Raises ValueError when the request does
    not read.
    """

def check_intent_plan(request_json: str) -> str:
    """Check a whole plan against the declared intent (intent drift). Returns the IntentReport as JSON
    text (keys: safe, commit_blocked, violations). Raises ValueError when the request does not read.
    """

def check_plan(request_json: str) -> str:
    """Check a plan (PlanCheckRequest: initial, steps, goal) step by step. Returns the PlanCheckReport
    as JSON text (keys: valid, defects, final_state). Raises ValueError when the request does not
    read.
    """

def crdt_export(snapshot_json: str, versions_json: str, replica: str) -> str:
    """Export a state snapshot with its versions as the register map of one replica. Returns the
    register map as JSON text. Raises ValueError for an argument that does not read.
    """

def crdt_merge(replicas_json: str) -> str:
    """Merge replicas of last-writer-wins register maps. Returns a JSON object with the keys registers
    (the merged map) and state. Raises ValueError when the replicas do not read.
    """

def crdt_merge_claims(registries_json: str) -> str:
    """Merge claim registries of several replicas. Returns a JSON object with the keys owners and
    registry. Raises ValueError when the registries do not read.
    """

def cwm_score(transitions_json: str, predictions_json: str) -> str:
    """Score an effect model's predicted transitions against the observed ones. Returns the ScoreReport
    as JSON text (keys: total, correct, errored, accuracy, failures). Raises ValueError when the
    transitions or predictions do not read, or when their counts differ.
    """

def cwm_transitions_from_events(
    events_jsonl: str,
    initial_state_json: Optional[str] = None,
    actions_json: Optional[str] = None,
) -> str:
    """Build state transitions (state_before, action, state_after) from an event log, with an optional
    initial state and action list. Returns a JSON array of Transition records. Raises ValueError
    when the initial state or the actions do not read.
    """

def diagnose_harness_interventions(events_jsonl: str, min_occurrences: int) -> str:
    """Diagnose which harness layers need intervention from a trajectory report, at most the given
    number. Returns the AdaptationReport as JSON text. AdaptationReport keys: interventions,
    parse_errors.
    """

def enforce_information_flow(decision_json: str, approvals_json: Optional[str] = None) -> str:
    """Apply an information-flow gate decision, given optional approvals. Returns the FlowEnforcement
    as JSON text (keys: allow, blocked, pending, reason). Raises ValueError for an argument that
    does not read.
    """

def enforce_intent(decision_json: str, approvals_json: Optional[str] = None) -> str:
    """Apply an intent gate decision, given optional approvals. Returns the IntentEnforcement as JSON
    text (keys: commit, blocked, pending). Raises ValueError for an argument that does not read.
    """

def equivalent(p1_json: str, p2_json: str) -> bool:
    """Whether two ActionProposals have the same effect. Returns a bool. Raises ValueError when either
    proposal does not read.
    """

def evaluate_goal(request_json: str) -> str:
    """Evaluate a goal condition over the given inputs (a request with condition and inputs). Returns
    the GoalVerdict as JSON text (keys: met, grounded, reason). Raises ValueError when the request
    does not read.
    """

def evolution_apply(
    config_json: str,
    mutation_json: str,
    decision_json: Optional[str] = None,
    human_approved: bool = False,
) -> str:
    """Apply a harness mutation to a configuration, or only show it with dry_run. Returns a JSON object
    with the keys config and rollback. Raises ValueError when the configuration or mutation does not
    read.
    """

def evolution_diagnose(metrics_json: str, config_json: Optional[str] = None) -> str:
    """Propose harness mutations from harness metrics and an optional evolution configuration. Returns
    a JSON array of HarnessMutation. Raises ValueError when the metrics or configuration do not
    read. HarnessMutation keys: id, contract, rationale, patch.
    """

def evolution_evaluate(
    mutation_json: str,
    baseline_json: str,
    candidate_json: str,
    config_json: Optional[str] = None,
) -> str:
    """Decide whether a harness mutation is promoted, from the metrics before and after it and an
    optional configuration. Returns the PromotionDecision as JSON text. Raises ValueError for an
    argument that does not read. PromotionDecision keys: decision, reason.
    """

def execute(proposal_json: str, tool_names: Sequence[str], tool_fn: Callable[[str, str], str]) -> str:
    """Run one action proposal to completion in this process: a fresh proposal executor runs it under
    policy, verification, retries and time-outs, and calls tool_fn(tool_name, params_json) (two str,
    returning JSON text) for every tool call whose tool is in tool_names. Failed actions do not
    raise: they are recorded in the result; raising TerminalToolError from tool_fn marks the failure
    terminal (no retry). Returns the ProposalResult as compact JSON text (keys: proposal_id,
    original_proposal_id, final_proposal, replan_lineage, accepted_proposal_preimages, results,
    cost). Raises ValueError or RuntimeError for a proposal that does not read.
    """

def gate_concurrency(report_json: str, policy_json: Optional[str] = None) -> str:
    """Turn a concurrency report into a gate decision (abort, approval or automatic remediation) under
    an optional policy. Returns the ConcurrencyGate as JSON text. Raises ValueError for an argument
    that does not read. ConcurrencyGate keys: safe, level, abort, remediations.
    """

def gate_information_flow(report_json: str, gate_policy_json: Optional[str] = None) -> str:
    """Turn an information-flow report into a gate decision under an optional gate policy. Returns the
    FlowGateDecision as JSON text (keys: action, blocked, needs_approval, reason). Raises ValueError
    for an argument that does not read.
    """

def gate_intent(report_json: str, gate_policy_json: Optional[str] = None) -> str:
    """Turn an intent report into a gate decision under an optional gate policy. Returns the
    IntentGateDecision as JSON text (keys: action, blocked, needs_approval, reason). Raises
    ValueError for an argument that does not read.
    """

def gate_skill_deployment(provenance_json: str, requested_tier: str) -> str:
    """Decide the permission tier a skill may be deployed with, from its provenance and the requested
    tier (read_only, ...). Returns the SkillDeploymentDecision as JSON text. Raises ValueError when
    the provenance does not read or the requested tier is unknown. SkillDeploymentDecision keys:
    trust, ceiling, granted, outcome, reason.
    """

def harness_metrics(events_jsonl: str) -> str:
    """Compute the harness metrics of a trajectory (efficiency, attempts, failures, tokens, cost).
    Returns the HarnessMetrics as JSON text. HarnessMetrics keys: trajectory_efficiency,
    verification_strength, recovery, state_consistency, safety, replayability, parse_errors,
    task_pass_rate, task_pass_denominator, tasks_unrunnable.
    """

def maintenance_decide(input_json: str) -> str:
    """Choose between no maintenance, a localized and a global maintenance pass from their costs and
    values. Returns the MaintenanceDecision as JSON text. Raises ValueError when the input does not
    read. MaintenanceDecision keys: strategy, localized_cost, global_cost, global_extra_value,
    global_net_advantage, rationale.
    """

def optimize(proposal_json: str) -> str:
    """Rewrite an ActionProposal into an equivalent, cheaper one. Returns the optimised ActionProposal
    as JSON text. Raises ValueError when the proposal does not read. ActionProposal keys: id,
    source, actions, timestamp, context.
    """

def permission_classify(proposal_json: str) -> str:
    """Classify each action of a proposal by the permission tier it needs. Returns a JSON array of
    classification rows, one per action. Raises ValueError when the proposal does not read.
    """

def permission_evaluate(proposal_json: str, granted_tier: str, ledger_path: Optional[str] = None) -> str:
    """Evaluate a proposal's actions against the granted tier and an optional approval ledger. Returns
    a JSON array of evaluation rows, one per action. Raises ValueError for an argument that does not
    read.
    """

def permission_record_decision(
    action_json: str,
    approve: bool,
    reviewer: str,
    reason: str,
    ledger_path: str,
    evidence: Optional[str] = None,
) -> str:
    """Record a reviewer's approval or denial of an action in the approval ledger. Returns the stored
    ApprovalRecord as JSON text (keys: fingerprint, required_tier, decision, reviewer, reason,
    evidence, decided_at). Raises ValueError when the action or the tier does not read or the ledger
    cannot be written.
    """

def permission_record_for_fingerprint(
    fingerprint: str,
    required_tier: str,
    approve: bool,
    reviewer: str,
    reason: str,
    ledger_path: str,
    evidence: Optional[str] = None,
) -> str:
    """Record a reviewer's approval or denial for an action fingerprint and its required tier in the
    approval ledger. Returns the stored ApprovalRecord as JSON text (keys: fingerprint,
    required_tier, decision, reviewer, reason, evidence, decided_at). Raises ValueError for a tier
    that does not read or a ledger that cannot be written.
    """

def plan_evolution(request_json: str) -> str:
    """Plan which components to evolve now and which to defer, within a budget. Returns the
    EvolutionPlan as JSON text (keys: decisions, spent, evolve_now). Raises ValueError when the
    request does not read.
    """

def rank_proposals(
    candidates_json: str,
    tools: Optional[Sequence[str]] = None,
    cost_weight: Optional[float] = None,
) -> str:
    """Score and rank candidate proposals (standalone): each is checked by the verifier and measured
    for cost, with an optional tool list and cost weight. Returns a JSON array of ScoredProposal.
    Raises ValueError for an argument that does not read. ScoredProposal keys: index, score,
    validity, cost_efficiency, error_count, warning_count, action_count, tool_call_count,
    parallelism_levels, valid, state_keys_written, has_write_conflicts, historical_confidence,
    token_estimate, quality_per_token, outcome_value.
    """

def simulate(proposal_json: str, initial_state_json: Optional[str] = None) -> str:
    """Predict the final state of an ActionProposal run from an optional initial state (empty when not
    given), without running anything. Returns a JSON object of state key to predicted value. Raises
    ValueError for an argument that does not read. ActionProposal keys: id, source, actions,
    timestamp, context.
    """

def simulate_monte_carlo(
    proposal_json: str,
    initial_state_json: Optional[str] = None,
    tool_success_rates_json: Optional[str] = None,
    goal_json: Optional[str] = None,
    config_json: Optional[str] = None,
) -> str:
    """Run Monte-Carlo rollouts of an ActionProposal from an optional initial state, with optional
    per-tool success rates, a goal and a rollout configuration. Returns the MonteCarloResult as JSON
    text. Raises ValueError for an argument that does not read. ActionProposal keys: id, source,
    actions, timestamp, context. MonteCarloResult keys: trials, seed, p_goal_reached,
    goal_underivable_conditions, p_all_effects_landed, tool_calls, actions_executed,
    state_distribution, action_outcomes.
    """

def simulate_with_predictions(
    proposal_json: str,
    predictions_json: str,
    min_accuracy: float,
    initial_state_json: Optional[str] = None,
) -> str:
    """Simulate an ActionProposal with an effect model's predictions, used only where the model's
    accuracy reaches the given threshold. Returns a JSON object of state key to value: the simulated
    final state. Raises ValueError when the proposal, the initial state or the predictions do not
    read. ActionProposal keys: id, source, actions, timestamp, context.
    """

def transaction_check(
    proposal_json: str,
    versions_json: Optional[str] = None,
    state_json: Optional[str] = None,
) -> str:
    """Check an ActionProposal for transaction conflicts against optional state versions (key to 64-bit
    version) and an optional state. Returns the TransactionReport as JSON text (keys: consistent,
    conflicts). Raises ValueError for an argument that does not read. ActionProposal keys: id,
    source, actions, timestamp, context.
    """

def transaction_check_with_predictions(
    proposal_json: str,
    predictions_json: str,
    versions_json: Optional[str] = None,
    state_json: Optional[str] = None,
) -> str:
    """Check an ActionProposal for transaction conflicts against state versions, an optional state and
    optional predicted effects. Returns the TransactionReport as JSON text (keys: consistent,
    conflicts). Raises ValueError for an argument that does not read. ActionProposal keys: id,
    source, actions, timestamp, context.
    """

def utility_rank(candidates_json: str, exploration: float, utility_weight: float) -> str:
    """Rank candidates by relevance and utility under the two weights. Returns a JSON array of
    ScoredCandidate (keys: id, score, relevance, utility). Raises ValueError when the candidates do
    not read.
    """

def verify(
    proposal_json: str,
    initial_state_json: Optional[str] = None,
    tool_names: Optional[Sequence[str]] = None,
    max_actions: Optional[int] = None,
    tool_schemas_json: Optional[str] = None,
) -> str:
    """Check an ActionProposal statically before it runs, against an optional initial state (object of
    key to JSON value), the names of the tools available, an action limit (30 when not given) and
    optional tool schemas. Returns the verification report as JSON text. Raises ValueError with the
    parse error of the argument that does not read (proposal, state or tool schemas). ActionProposal
    keys: id, source, actions, timestamp, context.
    """

def verify_tool_receipts(claims_json: str, receipts_json: str, window_complete: bool = True) -> str:
    """Check an answer's claims about tool calls against the tool receipts (fabricated references,
    miscounts, false absences). Returns the ReceiptReport as JSON text. Raises ValueError when the
    claims or receipts do not read. ReceiptReport keys: grounded, hallucinations, ungroundable.
    """

# family: Patterns

def register_agent_runner(agent_fn: Callable[[str, str], str]) -> None:
    """Set the process-wide agent runner: agent_fn(spec_json, task) is called with an AgentSpec as JSON
    text and the task, and returns one AgentOutput as JSON text. Patterns, workflows and scheduled
    tasks that are given no agent_fn use it. Returns None.
    """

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
    """Run the mapper over every item of items_json, at most five at once, then the reducer over their
    answers. Agents are played by agent_fn(spec_json, task) or the registered agent runner. Returns
    the MapReduceResult as JSON text (keys: task, map_outputs, reduced_answer). Raises RuntimeError
    for an argument that does not read or a run that fails as a whole.
    """

def run_pipeline(
    stages_json: str,
    task: str,
    agent_fn: Optional[Callable[[str,
    str],
    str]] = None,
    budget_json: Optional[str] = None,
) -> str:
    """Run the stages of stages_json in order, each seeing the earlier answers; the last usable answer
    is the final one. Agents are played by agent_fn(spec_json, task) or the registered agent runner.
    Returns the PipelineResult as JSON text (keys: task, stages, final_answer). Raises RuntimeError
    for an argument that does not read ("invalid stages JSON: ..."), without agent_fn or a
    registered runner, or for a pipeline that fails as a whole.
    """

def run_subtask(
    main_json: str,
    task: str,
    agent_fn: Optional[Callable[[str,
    str],
    str]] = None,
    budget_json: Optional[str] = None,
) -> str:
    """Run the main agent with the spawn_subtask tool (a Python agent calls no tools, so it spawns
    nothing). The agent is played by agent_fn(spec_json, task) or the registered agent runner.
    Returns the SpawnSubtaskResult as JSON text (keys: task, final_answer, subtasks; each subtask
    with name, task, tools, result, success). Raises RuntimeError for an argument that does not read
    or a run that fails as a whole.
    """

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
    """Run rounds of workers reviewed by a supervisor until it approves or max_rounds rounds ran.
    Agents are played by agent_fn(spec_json, task) or the registered agent runner. Returns the
    SupervisorResult as JSON text (keys: task, rounds, supervisor_feedback, final_answer, approved).
    Raises RuntimeError for an argument that does not read or "supervisor error: ...".
    """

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
    """Run the agents of agents_json as a swarm in mode "parallel", "sequential" or "debate", each
    played by agent_fn(spec_json, task) (or the registered agent runner), with an optional
    synthesizer and coordination budget. An agent that fails is reported in its output, not raised.
    Returns the SwarmResult as JSON text (keys: task, outputs, final_summary). Raises RuntimeError
    for an argument that does not read ("invalid agents JSON: ...", "invalid mode '...': ...") or a
    swarm that fails as a whole.
    """

def run_tournament(
    competitors_json: str,
    judge_json: str,
    task: str,
    agent_fn: Optional[Callable[[str,
    str],
    str]] = None,
    budget_json: Optional[str] = None,
) -> str:
    """Run a single-elimination bracket of the competitors, the judge comparing two answers at a time.
    Agents are played by agent_fn(spec_json, task) or the registered agent runner. Returns the
    TournamentResult as JSON text (keys: task, candidates, matches, winner_name, winner_answer,
    ranking). Raises RuntimeError for an argument that does not read or a tournament that fails as a
    whole.
    """

def run_vote(
    agents_json: str,
    task: str,
    agent_fn: Optional[Callable[[str,
    str],
    str]] = None,
    synthesizer_json: Optional[str] = None,
    budget_json: Optional[str] = None,
) -> str:
    """Ask every agent and pick the most frequent normalised answer, or the synthesizer's pick. Agents
    are played by agent_fn(spec_json, task) or the registered agent runner. Returns the VoteResult
    as JSON text (keys: task, votes, winner, agreement_ratio). Raises RuntimeError for an argument
    that does not read or a vote that fails as a whole.
    """

# family: Workflows

def build_automation_workflow(spec_json: str) -> str:
    """Expand a short automation recipe (AutomationSpec) into a runnable Workflow document, which
    run_workflow takes unchanged. Returns the Workflow as JSON text (keys: id, name, start, goal,
    stages, edges, max_iterations, metadata). Raises RuntimeError when the recipe does not read.
    """

def check_workflow_policies(graph_json: str, policies_json: str) -> str:
    """Check a workflow graph against temporal policies. Returns the PolicyReport as JSON text (keys:
    compliant, violations). Raises ValueError for an argument that does not read.
    """

def list_paused_workflows(runs_dir: str) -> str:
    """List the checkpoints of paused runs saved as <run_id>.json files in runs_dir. Returns a JSON
    array of CheckpointSummary (run_id, paused_stage_id, prompt, ...).
    """

def resume_workflow(paused_json: str, input_json: str) -> str:
    """Continue a paused run from its PausedWorkflow checkpoint (the paused member of an earlier
    result) with the human's answer input_json. Returns the WorkflowResult of the continued run as
    JSON text (keys: workflow_id, workflow_name, status, stages, compensations, duration_ms,
    timestamp, final_state, paused). Raises RuntimeError "workflow resume error: ...".
    PausedWorkflow keys: run_id, workflow, paused_stage_id, prompt, fields, output_key, wf_state,
    stage_results, completed_stage_ids, iterations, prior_duration_ms, created_at.
    """

def run_workflow(workflow_json: str, initial_state_json: Optional[str] = None) -> str:
    """Run one Workflow document in this process, its agents played by the registered agent runner,
    from an optional initial state (one JSON object). A run that reaches an approval gate ends
    paused and carries its checkpoint in paused. Returns the WorkflowResult as JSON text (keys:
    workflow_id, workflow_name, status, stages, compensations, duration_ms, timestamp, final_state,
    paused). Raises RuntimeError "workflow error: ..." when the engine fails.
    """

def verify_workflow(workflow_json: str) -> str:
    """Check a Workflow document before it runs. Returns the check report as JSON text (valid, and the
    problems found). Raises RuntimeError when the workflow does not read.
    """

def verify_workflow_graph(graph_json: str) -> str:
    """Check a workflow graph for soundness (unreachable stages, dead ends, missing starts and the
    like). Returns the WorkflowVerifyReport as JSON text (keys: sound, defects). Raises ValueError
    when the graph does not read.
    """

def workflow_chain(workflows_json: str, initial_state_json: Optional[str] = None) -> str:
    """Run a JSON array of Workflow documents one after another, each starting from the previous one's
    final state, and stop after the first that does not complete. Returns the chain result as JSON
    text (keys: results, status, and paused_at_index, failed_at_index and error when they apply).
    Raises RuntimeError for an argument that does not read.
    """

# family: Memory

def get_memory_namespace() -> Optional[str]:
    """The memory namespace in effect: the override set by set_memory_namespace, else the trimmed
    non-empty HALYN_MEMORY_NAMESPACE, else None. Returns that namespace, or None.
    """

def memory_system_diagnose(stats_json: str) -> str:
    """Diagnose a memory system from its statistics. Returns the MemorySystemReport as JSON text.
    Raises ValueError when the statistics do not read. MemorySystemReport keys:
    representation_fidelity, retrieval_precision, update_correctness, long_horizon_stability,
    overall, recommendation, evaluated.
    """

def plan_context_eviction(episodes_json: str, budget: int) -> str:
    """Plan which context episodes to evict to fit the token budget. Returns the EvictionPlan as JSON
    text (keys: evicted, retained_tokens, pinned_tokens, within_budget). Raises ValueError when the
    episodes do not read.
    """

def set_memory_namespace(namespace: Optional[str] = None) -> Optional[str]:
    """Set the memory namespace sent when the next daemon connection authenticates. The name is
    trimmed; None or a blank name clears the override. Returns the namespace now in effect, or None.
    """

# family: Scheduler

def analyze_schedule(graph_json: str) -> str:
    """Analyse a schedule graph: levels, cycles, critical path and makespan. Returns the
    ScheduleAnalysis as JSON text (keys: has_cycle, critical_path, makespan, max_parallelism,
    levels, serial). Raises ValueError when the graph does not read.
    """

def create_task(
    name: str,
    prompt: str,
    trigger: Optional[str] = None,
    schedule: Optional[str] = None,
    system_prompt: Optional[str] = None,
) -> str:
    """Make a new Task from a name and prompt, with an optional trigger ("once", "cron", "interval" or
    "file_watch"), schedule and system prompt; nothing is stored. Returns the Task as JSON text.
    Raises RuntimeError when it fails.
    """

def ensure_dream_task() -> bool:
    """Create the built-in hourly memory-consolidation task in the task store unless it exists. Returns
    True when it was created, False when it already existed.
    """

def install_os_schedule(task_json: str, program: str, args_json: str) -> str:
    """Save a task in the task store and install its operating-system schedule (a LaunchAgent on
    macOS). Returns the InstalledSchedule as JSON text (keys: label, backend, detail,
    conflict_preserved). Raises RuntimeError when the task cannot be rendered, stored or installed.
    """

def list_os_schedules() -> str:
    """List the installed operating-system schedules of tasks. Returns a JSON array of their labels.
    Raises RuntimeError when they cannot be listed.
    """

def list_scheduled_tasks() -> str:
    """List the stored tasks that run a command, with their arguments and whether an operating-system
    schedule is installed. Returns a JSON array with one object per task. Raises RuntimeError when
    the task store cannot be read.
    """

def reconcile_os_schedules() -> str:
    """Remove installed schedules whose task is no longer in the task store. Returns the
    ReconcileReport as JSON text (keys: removed, kept, errors). Raises RuntimeError when the task
    store cannot be read.
    """

def render_os_schedule(task_json: str, program: str, args_json: str) -> str:
    """Render the operating-system schedules of a task: LaunchAgent plist, crontab line and Task
    Scheduler XML. Returns a JSON object with launchd_plist or launchd_error, crontab_line or
    crontab_error, schtasks_xml or schtasks_error. Raises RuntimeError when the task or arguments do
    not read.
    """

def run_task(task_json: str, agent_fn: Optional[Callable[[str, str], str]] = None) -> str:
    """Run one Task now, its agent played by agent_fn(spec_json, task) or the registered agent runner.
    Returns the TaskExecution as JSON text (keys: execution_id, started_at, finished_at, status,
    answer, error, duration_ms). Raises RuntimeError when the task does not read.
    """

def run_task_loop(
    task_json: str,
    agent_fn: Optional[Callable[[str,
    str],
    str]] = None,
    max_iterations: Optional[int] = None,
) -> str:
    """Run a Task's occurrences (interval or file-watch loop), at most max_iterations of them, each
    agent played by agent_fn(spec_json, task) or the registered agent runner. Returns a JSON array
    of TaskExecution in the order they ran. Raises RuntimeError when the task does not read.
    TaskExecution keys: execution_id, started_at, finished_at, status, answer, error, duration_ms.
    """

def schedule_task(spec_json: str) -> str:
    """Store a command task (name, program, args, env, working_dir, a cadence of interval_secs or cron,
    timeout_secs) and, with durable true, install its operating-system schedule; a cron cadence
    needs durable. Returns a JSON object with the keys backend, durable, id and task. Raises
    RuntimeError "invalid schedule JSON: ...", a cadence error, "could not persist scheduled task:
    ..." or the scheduling error's text.
    """

def suggest_schedule(phrase: str, timezone: Optional[str] = None) -> str:
    """Read a short English phrase as a cadence (interval, cron or manual). Returns the
    ScheduleSuggestion as JSON text (keys: cadence, reason); cadence is null for a phrase outside
    the supported forms. Raises RuntimeError when it fails.
    """

def uninstall_os_schedule(label_or_id: str) -> str:
    """Remove the operating-system schedule of a task, given its label or task id. Returns a JSON
    object with the keys label and removed. Raises RuntimeError with the scheduling error's text.
    """

def unschedule_task(id_or_label: str) -> str:
    """Uninstall the schedule of a task given its id or label, then delete the task. Returns a JSON
    object with the keys deleted, id and os_removed. Raises RuntimeError with the scheduling error's
    text when the uninstall fails (the task is then kept).
    """

# family: Agents

def a2a_dispatch(rt: HalynRuntime, method: str, params_json: str) -> str:
    """Sends the daemon request the caller's method text with params params_json read as JSON. Returns
    the daemon's result as compact JSON. Raises ValueError with the text "invalid a2a.dispatch
    params JSON: ..." (or the underlying error text).
    """

def a2a_server_status(rt: HalynRuntime) -> str:
    """Sends the daemon request "a2a.status" with params null. Returns the daemon's result as compact
    JSON. Raises RuntimeError with the text "serialize a2a.status result: ..." (or the underlying
    error text).
    """

def a2ui_action(rt: HalynRuntime, action_json: str) -> str:
    """Forward a user action (a button click, a form submit) from the renderer to the agent that owns
    the surface. The action object holds surface_id, name, source_component_id and optional fields;
    the reply is an object with event and route, saying how the action was dispatched. Raises
    RuntimeError with the error text when the daemon request fails.
    """

def a2ui_apply(rt: HalynRuntime, envelope_json: str) -> str:
    """Sends the daemon request "a2ui.apply" with params envelope_json read as JSON. Raises
    RuntimeError with the error text when the daemon request fails.
    """

def a2ui_capabilities(rt: HalynRuntime) -> str:
    """Sends the daemon request "a2ui.capabilities" with params null. Raises RuntimeError with the
    error text when the daemon request fails.
    """

def a2ui_get(rt: HalynRuntime, surface_id: str) -> str:
    """Sends the daemon request "a2ui.get" with params object {"surface_id": surface_id} (the argument
    as a JSON string). Raises RuntimeError with the error text when the daemon request fails.
    """

def a2ui_ingest(rt: HalynRuntime, payload_json: str) -> str:
    """Sends the daemon request "a2ui.ingest" with params payload_json read as JSON. Raises
    RuntimeError with the error text when the daemon request fails.
    """

def a2ui_reap(rt: HalynRuntime) -> str:
    """Sends the daemon request "a2ui.reap" with params null. Raises RuntimeError with the error text
    when the daemon request fails.
    """

def a2ui_surfaces(rt: HalynRuntime) -> str:
    """Sends the daemon request "a2ui.surfaces" with params null. Raises RuntimeError with the error
    text when the daemon request fails.
    """

def a2ui_validate_payload(value_json: str) -> str:
    """Check the size of an agent-to-UI payload: one JSON value of at most 512 KiB written compactly.
    Nothing else about it is examined. Returns the text "null". Raises RuntimeError "invalid JSON
    payload: ..." or "A2UI limit exceeded: ...".
    """

def agent_heartbeat(name: str, registry_path: Optional[str] = None) -> str:
    """Renew an agent registry entry: its last_heartbeat_at becomes now. Returns a JSON object with the
    one key refreshed (false when there is no such entry).
    """

def agents_detect_external(include_health: bool = False) -> str:
    """Detect the coding-agent command-line tools afresh and replace the detection cache. Returns a
    JSON array of ExternalAgentSpec. ExternalAgentSpec keys: id, display_name, binary_path, version,
    auth_kind, capabilities, detected_at, health, execution.
    """

def agents_health() -> str:
    """The health of every managed agent. Returns a JSON array of AgentHealth. Raises RuntimeError with
    the error text when the daemon request fails. AgentHealth keys: id, command, ok, reason.
    """

def agents_health_external(id: Optional[str] = None, force: bool = False) -> str:
    """The readiness of the coding-agent tools, or of the one named by id. Returns a JSON array of
    ExternalAgentHealth, or one ExternalAgentHealth object when id is given. ExternalAgentHealth
    keys: id, status, details, reason, checked_at.
    """

def agents_install(manifest_json: str) -> str:
    """Install a managed agent from its manifest after checking it against the host's version and
    capabilities. Returns the install result as JSON text. Raises RuntimeError when the manifest
    does not read or is refused.
    """

def agents_invoke_external(id: str, task: str, options_json: Optional[str] = None) -> str:
    """Run one coding-agent tool on a request given as JSON. Returns the InvokeResult as JSON text
    (keys: answer, session_id, turns, tool_calls, total_cost_usd, dropped_attachments, is_error,
    error). Raises RuntimeError when the request does not read or the tool cannot run.
    """

def agents_list() -> str:
    """List the managed agents, through the daemon or, without one, from their manifests. Returns a
    JSON array of ManagedAgent. Raises RuntimeError with the error text when the daemon request
    fails. ManagedAgent keys: work_context, id, name, command, args, cwd, env, restart,
    max_restarts, backoff_secs, auto_start, token, method_allowlist, capabilities, status, pid,
    last_exit_code, restart_count, started_at, blocked_by_pid.
    """

def agents_list_external(include_health: bool = False) -> str:
    """List the coding-agent command-line tools found on this machine (from the detection cache, filled
    when empty). Returns a JSON array of ExternalAgentSpec. ExternalAgentSpec keys: id,
    display_name, binary_path, version, auth_kind, capabilities, detected_at, health, execution.
    """

def agents_remove(id: str) -> str:
    """Remove a managed agent. Returns the remove result as JSON text. Raises RuntimeError when it
    fails.
    """

def agents_restart(id: str) -> str:
    """Stop, then start a managed agent. Returns the ManagedAgent returned by the start as JSON text.
    Raises RuntimeError when it fails. ManagedAgent keys: work_context, id, name, command, args,
    cwd, env, restart, max_restarts, backoff_secs, auto_start, token, method_allowlist,
    capabilities, status, pid, last_exit_code, restart_count, started_at, blocked_by_pid.
    """

def agents_start(id: str) -> str:
    """Start a managed agent. Returns the ManagedAgent as JSON text. Raises RuntimeError when it fails.
    ManagedAgent keys: work_context, id, name, command, args, cwd, env, restart, max_restarts,
    backoff_secs, auto_start, token, method_allowlist, capabilities, status, pid, last_exit_code,
    restart_count, started_at, blocked_by_pid.
    """

def agents_stop(id: str, signal: Optional[str] = None) -> str:
    """Stop a managed agent, with an optional signal. Returns the ManagedAgent as JSON text. Raises
    RuntimeError when it fails. ManagedAgent keys: work_context, id, name, command, args, cwd, env,
    restart, max_restarts, backoff_secs, auto_start, token, method_allowlist, capabilities, status,
    pid, last_exit_code, restart_count, started_at, blocked_by_pid.
    """

def agents_tail_log(
    id: str,
    n: Optional[int] = None,
    stream: Optional[str] = None,
    offset: Optional[int] = None,
) -> str:
    """The last n lines of a managed agent's log stream, from an offset. Returns the log tail as JSON
    text. Raises RuntimeError when it fails.
    """

def agents_upsert(spec_json: str) -> str:
    """Create or replace a managed agent from its JSON definition. Returns the ManagedAgent as JSON
    text. Raises RuntimeError when the definition does not read or is refused. ManagedAgent keys:
    work_context, id, name, command, args, cwd, env, restart, max_restarts, backoff_secs,
    auto_start, token, method_allowlist, capabilities, status, pid, last_exit_code, restart_count,
    started_at, blocked_by_pid.
    """

def agents_wait(
    id: str,
    targets_json: Optional[str] = None,
    timeout_secs: Optional[float] = None,
    poll_ms: Optional[float] = None,
) -> str:
    """Wait until a managed agent reaches one of the target states, polling every poll_ms, for at most
    timeout_secs. Returns the ManagedAgent as JSON text. Raises RuntimeError when the targets do not
    read or the wait fails. ManagedAgent keys: work_context, id, name, command, args, cwd, env,
    restart, max_restarts, backoff_secs, auto_start, token, method_allowlist, capabilities, status,
    pid, last_exit_code, restart_count, started_at, blocked_by_pid.
    """

def list_agents(registry_path: Optional[str] = None) -> str:
    """List every agent registry entry. Returns a JSON array of AgentEntry, sorted by name. AgentEntry
    keys: name, dashboard_url, status, display_name, capability, port, pid, registered_at,
    last_heartbeat_at.
    """

def reap_stale_agents(max_age_secs: int, registry_path: Optional[str] = None) -> str:
    """Delete the registry entries whose last heartbeat is older than max_age_secs. Returns a JSON
    array of the names removed.
    """

def register_agent(entry_json: str, registry_path: Optional[str] = None) -> str:
    """Write an AgentEntry to the agent registry (an optional registry path replaces the default).
    Returns the text "null". Raises RuntimeError when the entry does not read or cannot be written.
    AgentEntry keys: name, dashboard_url, status, display_name, capability, port, pid,
    registered_at, last_heartbeat_at.
    """

def send_a2a_message(rt: HalynRuntime, params_json: str) -> str:
    """Send a message to a remote A2A peer through the daemon. The params object holds endpoint and
    message, and optionally blocking, ingest_a2ui, route_auth and allow_untrusted_endpoint; it is
    passed to the daemon as given. Returns the daemon's answer as JSON. Raises RuntimeError "invalid
    a2a.send params JSON: ..." for params that are not JSON, or with the error text when the daemon
    request fails.
    """

def start_a2a_server(rt: HalynRuntime, params_json: str) -> str:
    """Sends the daemon request "a2a.start" with params params_json read as JSON. Returns the daemon's
    result as compact JSON. Raises RuntimeError "invalid a2a.start params JSON: ..." for params that
    are not JSON, or with the error text when the daemon request fails.
    """

def stop_a2a_server(rt: HalynRuntime) -> str:
    """Sends the daemon request "a2a.stop" with params null. Returns the daemon's result as compact
    JSON. Raises RuntimeError with the text "serialize a2a.stop result: ..." (or the underlying
    error text).
    """

def unregister_agent(name: str, registry_path: Optional[str] = None) -> str:
    """Delete an agent registry entry if present. Returns the text "null", also when there was no
    entry.
    """

# family: Integrations

def enroll_speaker(label: str, audio_json: str) -> str:
    """Compute a voiceprint from audio_json ({"kind":"pcm","data_b64","sample_rate","channels"} of
    16-bit little-endian samples, or {"kind":"wav","path"}) and save it under label; returns
    {"label","model_id","path"}.
    """

def list_enrollments() -> str:
    """The enrolled speakers of the voiceprint store. Returns the enrollments object as JSON text."""

def list_shortcuts(args_json: str) -> str:
    """List the user's Shortcuts (optionally of one "folder", "with_identifiers") with each one's tool
    slug, description and parameter schema. Returns a JSON array of ShortcutJson records as JSON
    text (keys: name, identifier, tool_slug, tool_description, parameters_schema).
    """

def list_tts_streams() -> str:
    """The ids of this process's text-to-speech streams: {"streams":[...]}. Returns the streams object."""

def list_voice_providers() -> str:
    """The table of built-in speech providers. Returns a JSON array of VoiceProviderInfo (keys: id,
    kind, stt, tts, available, description).
    """

def list_voice_sessions() -> str:
    """The ids of this process's voice sessions: {"sessions":[...]}. Returns the sessions object."""

def local_notification(args_json: str) -> str:
    """Post a user notification with "title", "body" and optional "subtitle" and "sound". Returns the
    LocalNotificationResult record as JSON text.
    """

def nlp_extract_entities(text: str) -> str:
    """The personal, organisation and place names of `text` with their byte ranges. Returns the
    entities object text.
    """

def nlp_identify_language(text: str) -> str:
    """The dominant language's code of `text`, or null. Returns the language object text."""

def nlp_tokenize(text: str) -> str:
    """The word tokens of `text` in order. Returns the tokens object text."""

def remove_enrollment(label: str) -> str:
    """Remove a speaker's voiceprint from the store. Returns the removal result as JSON text."""

def run_applescript(args_json: str) -> str:
    """Run an AppleScript (or, with "language" "jxa" or "javascript", JavaScript for Automation)
    through osascript with its "args" and optional "timeout_ms"; returns
    {"stdout","stderr","exit_code"}.
    """

def run_powershell(args_json: str) -> NoReturn:
    """Refused on this platform once its arguments read. Always raises RuntimeError: this entry is not
    available here.
    """

def run_shortcut(args_json: str) -> str:
    """Run one Shortcut by "name_or_id" with optional "input" text, "output_type" and "timeout_ms";
    returns {"stdout","stderr","exit_code"}.
    """

def transcribe_stream(
    session_id: str,
    audio_source_json: str,
    options_json: Optional[str] = None,
) -> NoReturn:
    """Always raises RuntimeError: streaming transcription is served by the daemon's WebSocket."""

def transcribe_stream_push(session_id: str, pcm_frame: bytes) -> str:
    """Queue one frame of bytes, unchanged, for the pcm_push session session_id, waiting while its
    queue is full; returns {"accepted":true}.
    """

def transcribe_stream_stop(session_id: str) -> str:
    """Stop the voice session session_id, dropping its push handle first; returns
    {"session_id","stopped":true}.
    """

def tts_stream_cancel(stream_id: str) -> str:
    """Cancel the text-to-speech stream stream_id without waiting for it; returns
    {"cancelled","stream_id"}, cancelled false when no such stream runs.
    """

def tts_stream_start(stream_id: str, text: str, options_json: Optional[str] = None) -> NoReturn:
    """Always raises RuntimeError: text-to-speech streams are served by the daemon's WebSocket."""

def vision_ocr(args_json: str) -> str:
    """Recognise the text of the image at "image_path"; returns {"available","observations"},
    "available" false where the platform's recogniser cannot be used.
    """

# family: Module core

class HalynRuntime:
    """The client of the local daemon (WebSocket JSON-RPC 2.0, HALYN_DAEMON_URL or ws://127.0.0.1:9100)
    and the home of the engines that run in this process. Every call is synchronous; the connection
    is made on first use and remade after close() or a lost link. Most methods send one daemon
    request and return its result as JSON text; they raise RuntimeError with the error text when the
    request fails.
    """

    def __init__(self) -> None:
        """Create a runtime for the daemon at HALYN_DAEMON_URL (default ws://127.0.0.1:9100). Nothing
        is sent until the first daemon-backed call.
        """

    # family: Module core

    def chat_event(self, session_id: str, kind: str, delta: Optional[str] = None) -> None:
        """Stream one event of a chat turn to the daemon (notification agent.chat.event). A chat
        handler sends any number of "token" and "tool_call" events and ends the turn with "done" or
        "error". Returns None.
        """

    def close(self) -> None:
        """Close the in-process browser session, if one is open, and drop the daemon connection.
        Registered handlers stay; the next daemon-backed call reconnects. Closing twice does nothing
        more. Raises RuntimeError only when the browser fails to shut down. Returns None.
        """

    def daemon_call(self, method: str, params_json: str) -> str:
        """Send the daemon method `method` with the params given as JSON text and return its result as
        compact JSON text. Raises ValueError for params that are not JSON (nothing is sent),
        DaemonRpcError (attributes code, message and, when the daemon sent it, data) for an error
        answered by the daemon, and RuntimeError for any other failure.
        """

    def daemon_call_host_management(self, method: str, params_json: str) -> str:
        """daemon_call for the host-management methods: the request travels on a short-lived connection
        authenticated with the host-management token. Methods outside the host-management list are
        refused before the token is read. Raises ValueError or DaemonRpcError or RuntimeError with
        the text "invalid params JSON for daemon_call_host_management: ..." (or the underlying error
        text).
        """

    def disconnect(self) -> None:
        """The same as close(). Returns None."""

    def register_daemon_handler(self, method: str, handler: Callable[[str], str]) -> None:
        """Serve daemon-to-client requests for `method` with `handler(params_json) -> str`, which must
        return JSON text; it runs on a thread of its own, one request at a time. An exception, a
        non-str result or text that is not JSON is answered to the daemon as an error. Replaces any
        earlier handler of the method on this runtime, built-in ones included. Raises TypeError when
        it fails.
        """

    def register_daemon_notification_handler(self, method: str, handler: Callable[[str], object]) -> None:
        """Call `handler(params_json)` for every daemon notification `method`, on a thread of its own;
        its result is ignored and its exceptions are logged. Replaces any earlier handler of the
        method on this runtime. Returns None.
        """

    @staticmethod
    def with_scoped_consumer(
        daemon_url: str,
        issuance_receipt_json: str,
        expected_parent_agent_id: str,
        expected_resource_key: str,
        expected_work_context_json: str,
    ) -> ScopedInferenceRuntime:
        """Validate an issuance receipt against the launcher's ownership expectations (parent agent id,
        resource key, work context), build a client that authenticates as that scoped consumer on a
        loopback daemon URL, and connect it at once. Returns the connected ScopedInferenceRuntime.
        Raises ValueError for a receipt or work context that does not read or does not match, or a
        daemon URL that is not loopback; RuntimeError when the connection, authentication or
        handshake fails.
        """

    # family: Proposals and checks

    def close_session(self, _session_id: str) -> NoReturn:
        """Not available here: always raises RuntimeError. Use the daemon's session.close method."""

    def execute_proposal(
        self,
        proposal_json: str,
        tool_fn: Callable[[str],
        str],
        session_id: Optional[str] = None,
        scope_json: Optional[str] = None,
    ) -> str:
        """register_tool_handler(tool_fn) followed by submit_proposal(...). tool_fn stays the
        process-wide tool handler afterwards, for every runtime, until it is replaced or
        unregistered.
        """

    def list_policies(self) -> str:
        """The global policies in force as a JSON array of {name, description}. Returns the member
        policies of the result (an array of {name, description}, the global policies in force) as
        compact JSON text; "[]" when missing. Raises RuntimeError with the error text when the
        daemon request fails.
        """

    def list_tools(self) -> str:
        """The daemon's registered tool schemas as a JSON array, sorted by name. Returns a JSON array
        of ToolSchema records as JSON text (keys: name, source, description, parameters, returns,
        idempotent, cache_ttl_secs, rate_limit). Raises RuntimeError with the error text when the
        daemon request fails.
        """

    def open_session(self) -> NoReturn:
        """Not available here: always raises RuntimeError. Use the daemon's session.open method."""

    def register_agent_basics(self) -> None:
        """Have the daemon register its basic agent tools. Returns None. Raises RuntimeError with the
        error text when the daemon request fails.
        """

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
        """Register a global policy: rule "deny_tool", "deny_tool_param" or "require_state" with its
        target, key, pattern and value (JSON text). Raises ValueError when value_json is not JSON.
        Session-scoped policies (session_id) exist only over the daemon's own interface: giving one
        raises RuntimeError. Returns None.
        """

    def register_tool(self, name: str) -> None:
        """Register a tool by name only; without a schema its parameters are not type-checked by the
        verifier. Returns None. Raises RuntimeError with the error text when the daemon request
        fails.
        """

    def register_tool_schema(self, schema_json: str) -> None:
        """Register a tool from its schema JSON: name, description, parameters, returns, idempotent,
        cache_ttl_secs and rate_limit {max_calls, interval_secs}. The daemon sets the source to
        user_defined. Raises RuntimeError with the text "invalid ToolSchema JSON: ..." (or the
        underlying error text).
        """

    def set_replan_config(
        self,
        max_replans: int,
        delay_ms: Optional[int] = None,
        replan_on_rejected: Optional[bool] = None,
    ) -> None:
        """Set the daemon executor's replanning: at most max_replans replans (0 turns replanning off),
        delay_ms between them, and whether validator, policy and capability rejections also trigger
        rollback and replanning. Returns None. Raises RuntimeError with the error text when the
        daemon request fails.
        """

    def submit_proposal(
        self,
        proposal_json: str,
        session_id: Optional[str] = None,
        scope_json: Optional[str] = None,
    ) -> str:
        """Have the daemon execute an action proposal and return its ProposalResult as JSON text.
        Host-tool actions come back to the process-wide tool handler, so one must be registered
        first (else RuntimeError). session_id scopes per-action policy validation to a session
        opened with the daemon; scope_json is a RuntimeScope {callerId, tenantId, claims}. Raises
        ValueError for malformed proposal or scope JSON.
        """

    def tool_cancel(self, handle: str) -> bool:
        """Cancel a detached tool invocation. True when the daemon knew the handle (the invocation is
        sealed cancelled unless it had already finished), False otherwise. Returns the boolean
        member cancelled of the result (true: the handle was known and the invocation is sealed
        cancelled unless already finished; false: unknown handle); any other result shape fails with
        "tools.cancel returned unexpected shape: {result}", {result} being the compact JSON of the
        result. Raises RuntimeError with the text "tools.cancel returned unexpected shape: ..." (or
        the underlying error text).
        """

    def tool_poll(self, handle: str) -> Optional[str]:
        """Poll a detached (streaming or long-running) tool invocation: its status, chunks and, once
        finished, result or error as JSON text; None for a handle the daemon does not know or has
        fully handed out. Returns None when the result is null (unknown or fully consumed handle),
        else the result as compact JSON text (a ToolPollResult: handle, tool, action_id, status,
        chunks, optional result and error); a result that cannot be written fails with "serialize
        tools.poll result: ...". Raises RuntimeError with the text "serialize tools.poll result:
        ..." (or the underlying error text).
        """

    def unregister_policy(self, name: str) -> int:
        """Remove a global policy; returns how many were removed (0 is not an error). Raises
        RuntimeError with the error text when the daemon request fails.
        """

    def unregister_tool(self, name: str) -> int:
        """Remove a tool; returns how many entries were removed (0 is not an error). Raises
        RuntimeError with the error text when the daemon request fails.
        """

    def verify_proposal(self, proposal_json: str) -> str:
        """Have the daemon verify an action proposal against its current state and registered tools
        without running it; returns {valid, issues, simulated_state, execution_levels, conflicts,
        evidence} as JSON text. Raises ValueError for malformed proposal JSON.
        """

    # family: Workflows

    def build_workflow(self, request_json: str) -> str:
        """Have the daemon's builder turn a request {goal, existing?, max_attempts?} into a runnable
        workflow checked against its catalog of tools and models; returns {valid, workflow, issues,
        warnings, attempts} as JSON text. Raises RuntimeError with the text "invalid builder.build
        request JSON: ..." (or the underlying error text).
        """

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
        """Add a fact to the daemon's memory and return its id. subject, body and kind are sent as
        given; confidence (a NaN or infinite value is sent as null), fact_id, tags and source only
        when given. Raises RuntimeError with the text "memory.add_fact returned non-u64: ..." (or
        the underlying error text).
        """

    def build_context(self, query: str, model_context_window: Optional[int] = None) -> str:
        """The full four-layer context text for the query. model_context_window is checked but not
        sent: the daemon sizes the full context itself. "" when the daemon answers anything but a
        text.
        """

    def build_context_fast(self, query: str, model_context_window: Optional[int] = None) -> str:
        """The latency-sensitive context text for voice and real-time paths: identity, constraints,
        facts in creation order, conversation and environment, without the embedding flush, skill
        lookup, graph-walk scoring and known unknowns. "" when the daemon answers anything but a
        text.
        """

    def consolidate(self) -> str:
        """Run the memory consolidation (dream) pass; its report as JSON text. Returns the
        consolidation report as compact JSON text. Raises RuntimeError with the text "serialize
        consolidate result: ..." (or the underlying error text).
        """

    def fact_count(self) -> int:
        """How many facts the daemon's memory holds. Returns an int (low 32 bits). Raises RuntimeError
        with the text "memory.fact_count returned non-u64: ..." (or the underlying error text).
        """

    def load_memory(self, path: str) -> int:
        """Load the daemon's memory from the file at path; returns the daemon's count. Raises
        RuntimeError with the text "memory.load returned non-numeric: ..." (or the underlying error
        text).
        """

    def memory_admission_table(self, request_json: str) -> str:
        """The admission gate of externally authored facts: {enabled, table, ungated_surfaces} as JSON
        text. The request is the empty object {}. Raises RuntimeError with the text "invalid
        memory.admission_table request: ..."; "serialize memory.admission_table result: ..." (or the
        underlying error text).
        """

    def memory_delete(self, params_json: str) -> str:
        """Delete from the daemon's memory and return its answer as JSON text."""

    def memory_evaluate(self, params_json: str) -> str:
        """Run a memory evaluation and return the daemon's answer as JSON text."""

    def memory_intervene(self, params_json: str) -> str:
        """Send a memory intervention and return the daemon's answer as JSON text."""

    def memory_maintain(self, params_json: str) -> str:
        """Run a memory maintenance request and return the daemon's answer as JSON text."""

    def memory_save_knowledge(self, params_json: str) -> str:
        """Save knowledge into the daemon's memory and return its answer as JSON text."""

    def memory_save_procedural(self, params_json: str) -> str:
        """Save procedural memory and return the daemon's answer as JSON text."""

    def memory_set_admission_table(self, request_json: str) -> str:
        """Install the admission table {"table": OwnershipTable or null}; a null or absent table turns
        the gate off (the default), while an empty table refuses every externally authored fact.
        Returns {enabled, ungated_surfaces} as JSON text. Raises RuntimeError with the text "invalid
        memory.set_admission_table request: ..."; "serialize memory.set_admission_table result: ..."
        (or the underlying error text).
        """

    def memory_update_status(self, params_json: str) -> str:
        """Send a memory status update (any JSON value) and return the daemon's answer as JSON text."""

    def persist_memory(self, path: str) -> int:
        """Write the daemon's memory to the file at path; returns the daemon's count. Raises
        RuntimeError with the text "memory.persist returned non-numeric: ..." (or the underlying
        error text).
        """

    def query_facts(self, query: str, k: Optional[int] = None) -> str:
        """Search the daemon's facts for the query, at most k of them when k is given; the matches as
        JSON text. Returns the daemon's result as compact JSON text. Raises RuntimeError with the
        text "serialize memory.query result: ..." (or the underlying error text).
        """

    def set_utility_retrieval(
        self,
        utility_weight: float,
        utility_exploration: Optional[float] = None,
    ) -> str:
        """Set the retrieval blend: utility_weight 0 ranks by relevance alone; utility_exploration
        scales the uncertainty term and, when left out, keeps the daemon's current value. Takes
        effect at the next context build; returns the applied blend as JSON text. Raises
        RuntimeError with the text "serialize utility_set result: ..." (or the underlying error
        text).
        """

    def utility_retrieval(self) -> str:
        """The retrieval blend in force, {utility_weight, utility_exploration}, as JSON text. Returns
        the current blend as compact JSON text. Raises RuntimeError with the text "serialize
        utility_get result: ..." (or the underlying error text).
        """

    # family: Agents

    def agent_permissions_list_grants(self, params_json: str) -> str:
        """The daemon's durable permission grants, through daemon_call_host_management. Raises
        ValueError for params that are not JSON, DaemonRpcError for a daemon rejection. Returns the
        daemon's result as compact JSON text.
        """

    def agent_permissions_revoke_grant(self, params_json: str) -> str:
        """Revoke one exactly scoped durable permission grant, through daemon_call_host_management.
        Raises ValueError for params that are not JSON, DaemonRpcError for a daemon rejection.
        Returns the daemon's result as compact JSON text.
        """

    def agents_message(self, request_json: str) -> str:
        """Send one peer a message {to, body, summary?}; the sender is the agent bound to this
        connection. Raises RuntimeError with the error text when the daemon request fails.
        """

    def agents_message_approve(self, request_json: str) -> str:
        """Release or drop one held peer message. Raises RuntimeError with the error text when the
        daemon request fails.
        """

    def agents_message_pending(self, request_json: str) -> str:
        """The peer messages held for an operator's decision (answered to the host only). A blank
        request sends {}. Raises RuntimeError with the error text when the daemon request fails.
        """

    def agents_peers(self, request_json: str) -> str:
        """The peers visible to this connection's agent, each telling whether its kind can receive
        messages (can_receive) apart from whether delivery would succeed now (reachable). A blank
        request sends {}. Raises RuntimeError with the error text when the daemon request fails.
        """

    def coder_approve_merge(
        self,
        session_id: str,
        approve: bool,
        accept_finding: Optional[bool] = None,
        delivery: Optional[str] = None,
    ) -> str:
        """Approve (publishing the branch "halyn/coder/<id>") or deny a session that awaits merge
        approval. delivery is "checkout" or "branch", exactly; an approved checkout reads the
        session first and raises RuntimeError when the daemon cannot deliver it so. A no-change
        finding is accepted only with accept_finding=True. Waits for the reply without a read
        time-out.
        """

    def coder_cancel(self, session_id: str, reason: Optional[str] = None) -> str:
        """Stop the session's loop and abandon it; unfinished work is kept for recovery under
        "worktree". Cancelling a finished session succeeds with "already_terminal": true. A reason
        names a cause other than an operator. Raises RuntimeError with the error text when the
        daemon request fails.
        """

    def coder_confirm_contract(self, session_id: str, contract_json: Optional[str] = None) -> str:
        """Confirm the session's proposed contract, or replace it with the edited contract_json, and
        start the work loop. An edited check may carry "network_approved": true and
        "approved_credentials", which hold only for names declared on that same check. Waits for the
        reply without a read time-out. Returns the daemon's result as JSON text. Raises RuntimeError
        with the text "invalid contract JSON: ..." (or the underlying error text).
        """

    def coder_discuss_close(self, discussion_id: str) -> str:
        """Free the in-memory discussion. Raises RuntimeError with the error text when the daemon
        request fails.
        """

    def coder_discuss_list(self) -> str:
        """The open discussions. A daemon without discussions raises RuntimeError starting with "-32601
        ".
        """

    def coder_discuss_promote(self, discussion_id: str) -> str:
        """The "proposed_intent" and "constraints" distilled from the discussion, for coder_start's
        discussion_id; it starts nothing. Raises RuntimeError with the error text when the daemon
        request fails.
        """

    def coder_discuss_send(self, discussion_id: str, text: str) -> str:
        """Send one message to the discussion; answers {"ok", "seq"}. The reply streams afterwards as
        "coder.discuss.event" notifications on this runtime's connection. Raises RuntimeError with
        the error text when the daemon request fails.
        """

    def coder_discuss_start(
        self,
        repo: str,
        *,
        resume_id: Optional[str] = None,
        model: Optional[str] = None,
        organization_id: Optional[str] = None,
        personal: Optional[bool] = None,
    ) -> str:
        """Open a read-only discussion of the repository, or resume one. The texts are sent as given.
        Raises RuntimeError with the error text when the daemon request fails.
        """

    def coder_get(self, session_id: str) -> str:
        """The full session detail, its contract and check results included, as JSON text. Raises
        RuntimeError with the error text when the daemon request fails.
        """

    def coder_list(self) -> str:
        """The sessions, live and persisted, newest first, as JSON text. Raises RuntimeError with the
        error text when the daemon request fails.
        """

    def coder_refresh_review(self, session_id: str) -> str:
        """Rerun the accepted checks of a pending review against its current files and restage the
        diff; it never delivers. Waits for the reply without a read time-out. Raises RuntimeError
        with the error text when the daemon request fails.
        """

    def coder_respond(self, session_id: str, text: str, steer: bool = False) -> str:
        """Answer the session's pending question, or with steer=True queue guidance for a running
        native task. A steer reads the session first and raises RuntimeError, sending nothing more,
        when the daemon does not offer steering for it.
        """

    def coder_revise_contract(self, session_id: str, request: str) -> str:
        """Redraft a contract that is still proposed from a plain-language request. Read "revised"
        before trusting "contract": a failed redraft returns the previous contract unchanged with a
        "message". Waits for the reply without a read time-out. Raises RuntimeError when it fails.
        """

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
        """Start a coding-agent session: the daemon provisions an isolated git worktree of repo and
        derives a verifiable outcome contract from intent, or takes contract_json. Option texts are
        trimmed and left out when blank, flags are sent only when True. Raises RuntimeError "invalid
        contract JSON: ..." or "invalid node JSON: ..." (lattice_json) with nothing sent. Waits for
        the reply without a read time-out. Returns the daemon's result as JSON text.
        """

    def coder_unwatch(self) -> str:
        """Stop the "coder.session_changed" notifications on this runtime's connection. Raises
        RuntimeError with the error text when the daemon request fails.
        """

    def coder_watch(self, renew: Optional[bool] = None) -> str:
        """The current session list, and this runtime's connection registered for
        "coder.session_changed" notifications (register a notification handler to receive them).
        With renew=True the daemon only re-registers the connection and answers {"was_registered":
        bool}; false there calls for a full coder_watch(). Raises RuntimeError with the error text
        when the daemon request fails.
        """

    def declagent_get(self, id: str) -> str:
        """Sends the daemon request "declagents.get" with params {"id": id}. Raises RuntimeError with
        the error text when the daemon request fails.
        """

    def declagent_invoke(self, id: str, input: str) -> str:
        """Run the declarative agent with the inference selection saved with it. Answers an object with
        "output", "turns" and "tool_calls", and "model_served" and "error" when present. Raises
        RuntimeError with the error text when the daemon request fails.
        """

    def declagent_list(self) -> str:
        """Sends the daemon request "declagents.list" with params .... Returns the result as JSON text.
        Raises RuntimeError when it fails.
        """

    def declagent_remove(self, id: str) -> str:
        """Sends the daemon request "declagents.remove" with params {"id": id}. Raises RuntimeError
        with the error text when the daemon request fails.
        """

    def declagent_revert(self, id: str) -> str:
        """Sends the daemon request "declagents.revert" with params {"id": id}. Raises RuntimeError
        with the error text when the daemon request fails.
        """

    def declagent_route(self, need: str, invoke: bool) -> str:
        """Route the need to the best-matching declarative agent by capability similarity; with
        invoke=True the daemon also runs it. Answers "chosen", "candidates" (id, name, score),
        "invoked" and, when an agent ran, "result". Raises RuntimeError with the error text when the
        daemon request fails.
        """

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
        """Split a composite need into subtasks and route each to its best-matching agent. The daemon
        clamps max_subtasks to 1..10 (5 when left out). Answers "subtasks", "count" and "invoked".
        Raises RuntimeError with the error text when the daemon request fails.
        """

    def declagent_routing_stats(self) -> str:
        """The routing the daemon has learned, read-only: "agents" (per-agent success statistics) and
        "edges" (weights of the learned agent-to-agent edges). Returns the result as JSON text.
        Raises RuntimeError with the error text when the daemon request fails.
        """

    def declagent_run_scenarios(self, id: str) -> str:
        """Sends the daemon request "declagents.run_scenarios" with params {"id": id}. Raises
        RuntimeError with the error text when the daemon request fails.
        """

    def declagent_set_enabled(self, id: str, enabled: bool) -> str:
        """Sends the daemon request "declagents.set_enabled" with params {"id": id, "enabled":
        enabled}. Raises RuntimeError with the error text when the daemon request fails.
        """

    def fleet_composite(self, include_remote: Optional[bool] = None, timeout_ms: Optional[int] = None) -> str:
        """The combined inventory over every reachable instance, one row per offering; `timeout_ms`
        bounds each peer's answer separately, and a peer that does not answer in time shows as an
        unreachable row. Returns the result as JSON text. Raises RuntimeError with the error text
        when the daemon request fails.
        """

    def fleet_inventory(self) -> str:
        """This instance's agents, capabilities and models, as JSON text. Returns the result as JSON
        text. Raises RuntimeError with the error text when the daemon request fails.
        """

    def fleet_worker_get(self) -> str:
        """Whether this instance takes farmed-out coding work and under which limits: {config, profile}
        as JSON text. Returns the result as JSON text. Raises RuntimeError with the error text when
        the daemon request fails.
        """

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
        """Change this instance's fleet-worker enrolment; only the settings given change (none given
        changes nothing). For the operator: enrolment lets trusted peers run coding tools on this
        machine. Returns the result as JSON text. Raises RuntimeError with the error text when the
        daemon request fails.
        """

    def foreman_plan(self, goal: str, repo: Optional[str] = None, max_attempts: Optional[int] = None) -> str:
        """Plan a coding goal as scheduled subtasks annotated with their footprints; without `repo` the
        daemon uses its own working directory. Returns the plan report as JSON text. Raises
        RuntimeError with the error text when the daemon request fails.
        """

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
        """Plan a coding goal and run it: each subtask goes to an external coding-agent tool
        (`adapter`) in an isolated worktree gated by `verify_command`, the integrated union by
        `union_verify_command`; `distributed` spreads subtasks over enrolled fleet workers,
        `workers` narrows the placement. Spends the coding agents' real usage quota. Returns {plan,
        ran, run?, placements?} as JSON text. Raises RuntimeError with the error text when the
        daemon request fails.
        """

    def host_agents(self) -> str:
        """The current snapshot of the host's agent registry, as JSON text. Raises RuntimeError with
        the error text when the daemon request fails.
        """

    def host_approvals(self) -> str:
        """The host approvals still pending, as JSON text. Raises RuntimeError with the error text when
        the daemon request fails.
        """

    def host_devices(self) -> str:
        """The current snapshot of the host's device registry, as JSON text. Raises RuntimeError with
        the error text when the daemon request fails.
        """

    def host_events(self, limit: Optional[int] = None) -> str:
        """Recent host events, the newest last; at most `limit` when given, else as many as the daemon
        keeps. Raises RuntimeError with the error text when the daemon request fails.
        """

    def host_notify(self, request_json: str) -> str:
        """Emit a notification to the user. Raises RuntimeError with the error text when the daemon
        request fails.
        """

    def host_register_agent(self, request_json: str) -> str:
        """Register an agent on this connection. Raises RuntimeError with the error text when the
        daemon request fails.
        """

    def host_register_device(self, request_json: str) -> str:
        """Register a device on this connection. Raises RuntimeError with the error text when the
        daemon request fails.
        """

    def host_request_approval(self, request_json: str) -> str:
        """Ask the host for approval of a gated action. Raises RuntimeError with the error text when
        the daemon request fails.
        """

    def host_resolve_approval(self, request_json: str) -> str:
        """Resolve one pending host approval. Raises RuntimeError with the error text when the daemon
        request fails.
        """

    def host_set_status(self, request_json: str) -> str:
        """Publish the status of an agent that this connection registered. Raises RuntimeError with the
        error text when the daemon request fails.
        """

    def host_unregister_agent(self, request_json: str) -> str:
        """Unregister an agent that this connection registered. Raises RuntimeError with the error text
        when the daemon request fails.
        """

    def host_update_device(self, request_json: str) -> str:
        """Update a device that this connection registered. Raises RuntimeError with the error text
        when the daemon request fails.
        """

    def lease_acquire(self, request_json: str) -> str:
        """Acquire an agent's execution lease by compare-and-set; the lease epoch rises on every grant.
        Raises RuntimeError with the error text when the daemon request fails.
        """

    def lease_release(self, request_json: str) -> str:
        """Release the lease, so that the next acquisition does not wait out its time-to-live. Raises
        RuntimeError with the error text when the daemon request fails.
        """

    def lease_renew(self, request_json: str) -> str:
        """Renew the lease while the caller still holds it; the epoch does not change. Raises
        RuntimeError with the error text when the daemon request fails.
        """

    def lease_status(self, request_json: str) -> str:
        """The agent's current lease as JSON text, or null when there is none. Raises RuntimeError with
        the error text when the daemon request fails.
        """

    def project_create(
        self,
        name: str,
        kind: Optional[str] = None,
        *,
        existing_agent_id: Optional[str] = None,
        builder_draft_json: Optional[str] = None,
    ) -> str:
        """Create a coding project from a name and, optionally, a kind, the id of an existing agent and
        a builder draft (JSON text, sent as the value it reads as). A draft that is not JSON raises
        RuntimeError and sends nothing. Returns the result as JSON text.
        """

    def project_get(self, slug: str) -> str:
        """The project named by its slug, as JSON text. Returns the result as JSON text. Raises
        RuntimeError when it fails.
        """

    def project_list(self) -> str:
        """The coding projects, as JSON text. Returns the result as JSON text. Raises RuntimeError with
        the error text when the daemon request fails.
        """

    def runs_complete(self, params_json: str) -> str:
        """Record a run's terminal outcome {run_id, outcome}; returns {run_id, ok}. A run whose
        connection closes first is recorded as incomplete. Raises RuntimeError with the error text
        when the daemon request fails.
        """

    def runs_record_model_turn(self, params_json: str) -> str:
        """Append one completed model inference to the run's trace. Returns the result as JSON text.
        Raises RuntimeError with the error text when the daemon request fails.
        """

    def runs_start(self, params_json: str) -> str:
        """Start a traced run {intent, agent_id?, agent_name?, outcome_description?, idempotency_key?}
        and make it this connection's current run; returns {run_id, agent_id}. Wait for it before
        submitting the run's proposals. Raises RuntimeError with the error text when the daemon
        request fails.
        """

    def supervision_decide(self, request_json: str) -> str:
        """Answer one intent: {intent_id, decision: {kind, reason?}}. Raises RuntimeError with the
        error text when the daemon request fails.
        """

    def supervision_pending(self, request_json: str) -> str:
        """Every intent currently held for a verdict, as JSON text. Raises RuntimeError with the error
        text when the daemon request fails.
        """

    def supervision_subscribe(self, request_json: str) -> str:
        """Make this connection a supervisor of the daemon's admission gate, with an optional filter
        {tools?, sessions?, min_reversibility?}. Intents arrive as supervision.intent notifications;
        register a notification handler to receive them. A subscription is not renewed after the
        connection is closed. Raises RuntimeError with the error text when the daemon request fails.
        """

    def supervision_unsubscribe(self, request_json: str) -> str:
        """Stop supervising; intents already held run out their time-out and fail closed. Raises
        RuntimeError with the error text when the daemon request fails.
        """

    # family: Browser

    def browser_close(self) -> None:
        """Shut this runtime's browser down, if one is open. Raises RuntimeError when its shutdown
        fails; the session is gone either way. Returns None.
        """

    def browser_run(
        self,
        script_json: str,
        width: Optional[int] = None,
        height: Optional[int] = None,
        headed: Optional[bool] = None,
        extra_args: Optional[Sequence[str]] = None,
    ) -> str:
        """Run a JSON browser script on this runtime's own Chromium, launched on first use (1280 x 720
        and headless unless given; the options count only for that launch) and kept until
        browser_close(). Returns {"steps": [...]} as JSON text, one step per operation run; the
        first failed operation ends the run as a step with "status" "error". Raises RuntimeError
        when Chromium cannot be launched, the script does not read or its session_ref cannot be
        expanded.
        """

    # family: Integrations

    def accounts_list(self) -> str:
        """The operating system's internet accounts: an AccountListing as compact JSON text, its source
        named in "provider". Raises RuntimeError with the error object's JSON text. Returns the
        AccountListing as JSON text (keys: available, provider, accounts, reason).
        """

    def accounts_open(self, account_id: Optional[str] = None) -> str:
        """Open the operating system's internet-accounts settings and wait for the opener to finish:
        {"opened":true}. `account_id` is checked to be text or None and then not used: no account is
        preselected. Returns {"opened": true}.
        """

    def bookmarks_list(self, limit: int = 100) -> str:
        """Up to `limit` Safari bookmarks: a BookmarkListing. Returns the BookmarkListing as JSON text
        (keys: available, backend, reason, bookmarks).
        """

    def calendar_create_event(self, input_json: str) -> str:
        """Create the event of the EventCreateInput JSON text: an EventMutationResult, whose "ok" is
        false with a reason when the store refuses. Returns the EventMutationResult as JSON text
        (keys: ok, event, reason).
        """

    def calendar_delete_event(self, event_id: str) -> str:
        """Delete the event with this id: an EventMutationResult. Returns the EventMutationResult as
        JSON text (keys: ok, event, reason).
        """

    def calendar_events(
        self,
        start_rfc3339: str,
        end_rfc3339: str,
        calendar_ids: Optional[Sequence[str]] = None,
    ) -> str:
        """The events between two RFC 3339 date-times with offset, of the given calendars (None or
        empty: all): an EventListing. A bound that does not read raises ValueError "parse start:
        ..." or "parse end: ..." before anything runs; the bounds are not compared. Returns the
        EventListing as JSON text (keys: available, backend, reason, events).
        """

    def calendar_list(self) -> str:
        """The calendars: a CalendarListing. Returns the CalendarListing as JSON text (keys: available,
        backend, reason, calendars).
        """

    def calendar_update_event(self, input_json: str) -> str:
        """Change the event of the EventUpdateInput JSON text: an EventMutationResult. Returns the
        EventMutationResult as JSON text (keys: ok, event, reason).
        """

    def contacts_containers(self) -> str:
        """The contact containers: a ContainerListing. Returns the ContainerListing as JSON text (keys:
        available, backend, reason, containers).
        """

    def contacts_find(
        self,
        query: str,
        limit: int = 50,
        container_ids: Optional[Sequence[str]] = None,
    ) -> str:
        """Up to `limit` contacts matching `query` (passed on unchanged, an empty one too) in the given
        containers (None or empty: all): a ContactListing. Returns the ContactListing as JSON text
        (keys: available, backend, reason, contacts, total).
        """

    def files_locations(self) -> str:
        """The standard locations iCloud Drive, Desktop and Documents under the home directory, each
        with whether it exists: a FileLocationListing. Returns the FileLocationListing as JSON text
        (keys: available, backend, reason, locations).
        """

    def health_activity(self, start_ymd: str, end_ymd: str) -> str:
        """One activity summary per day between two calendar dates written "%Y-%m-%d": an
        ActivityListing. A bound that does not read raises ValueError "parse start: ..." or "parse
        end: ...". Returns the ActivityListing as JSON text (keys: available, backend, reason,
        days).
        """

    def health_sleep(self, start_rfc3339: str, end_rfc3339: str) -> str:
        """The sleep windows between two RFC 3339 date-times with offset: a SleepListing. A bound that
        does not read raises ValueError "parse start: ..." or "parse end: ..."; the bounds are not
        compared. Returns the SleepListing as JSON text (keys: available, backend, reason, windows).
        """

    def health_status(self) -> str:
        """Whether health data can be read in this user session: a HealthStatus as compact JSON text,
        with guidance on what the host application must provide. Raises RuntimeError with the error
        object's JSON text. Returns the HealthStatus as JSON text (keys: available, backend, reason,
        paired, guidance).
        """

    def health_workouts(self, start_rfc3339: str, end_rfc3339: str) -> str:
        """The workouts between two RFC 3339 date-times with offset: a WorkoutListing. The bounds are
        read as by health_sleep; no source of workouts exists, so the listing is the unavailable
        one. Returns the WorkoutListing as JSON text (keys: available, backend, reason, workouts).
        """

    def keychain_status(self) -> str:
        """Whether the secret store can use its keychain backend (the store's own test): a
        KeychainStatus. Never raises for an unusable keychain. Returns the KeychainStatus as JSON
        text (keys: available, backend, reason).
        """

    def mail_accounts(self) -> str:
        """The Mail app's accounts (the system's internet accounts when it lists none): an
        AccountListing as compact JSON text. Raises RuntimeError with the error object's JSON text.
        Returns the AccountListing as JSON text (keys: available, backend, reason, accounts).
        """

    def mail_inbox(self, account_ids: Optional[Sequence[str]] = None) -> str:
        """Inbox summaries of the given accounts (None or empty: all of them): an InboxListing. Returns
        the InboxListing as JSON text (keys: available, backend, reason, summaries).
        """

    def mail_mailboxes(self, account_ids: Optional[Sequence[str]] = None) -> str:
        """The mailboxes of the given accounts (None or empty: all of them): a MailboxListing. Returns
        the MailboxListing as JSON text (keys: available, backend, reason, mailboxes).
        """

    def mail_message_body(self, message_id: str) -> str:
        """The body of the message with this system's message id: a MessageBodyResult. Returns the
        MessageBodyResult as JSON text (keys: available, backend, reason, id, content_type, body,
        truncated).
        """

    def mail_messages(self, query_json: str) -> str:
        """Messages matching the MessageQuery JSON text (passed on unchanged): a MessageListing. A
        limit above 500 raises RuntimeError with a plain text; other failures with the error
        object's JSON. Returns the MessageListing as JSON text (keys: available, backend, reason,
        messages).
        """

    def mail_send(self, send_request_json: str) -> str:
        """Send the mail SendRequest JSON text through the Mail app, or save it as a draft when
        "draft_only" is true: a SendResult. Nothing is retried. Returns the SendResult as JSON text
        (keys: available, backend, reason, sent, message_id).
        """

    def messages_chats(self, limit: int = 50) -> str:
        """Up to `limit` chats of the Messages app: a ChatListing. Returns the ChatListing as JSON text
        (keys: available, backend, reason, chats).
        """

    def messages_read(self, query_json: str) -> str:
        """The newest messages matching the MessagesReadQuery JSON text, from the chat database
        read-only: a MessageReadListing. A limit above 500 raises RuntimeError with a plain text.
        Returns the MessageReadListing as JSON text (keys: available, backend, reason, messages).
        """

    def messages_send(self, send_request_json: str) -> str:
        """Send the Messages SendRequest JSON text: a SendResult. Nothing is retried. Returns the
        SendResult as JSON text (keys: available, backend, reason, sent).
        """

    def messages_services(self) -> str:
        """The Messages app's services: a ServiceListing. Returns the ServiceListing as JSON text
        (keys: available, backend, reason, services).
        """

    def notes_accounts(self) -> str:
        """The Notes app's accounts: a NotesAccountListing. Returns the NotesAccountListing as JSON
        text (keys: available, backend, reason, accounts).
        """

    def notes_find(self, query: str, limit: int = 50) -> str:
        """Up to `limit` notes matching `query`: a NotesListing. Returns the NotesListing as JSON text
        (keys: available, backend, reason, notes).
        """

    def photos_albums(self) -> str:
        """The Photos app's albums: a PhotoAlbumListing. Returns the PhotoAlbumListing as JSON text
        (keys: available, backend, reason, albums).
        """

    def reminders_items(self, limit: int = 50) -> str:
        """Up to `limit` reminders: a ReminderItemListing. Returns the ReminderItemListing as JSON text
        (keys: available, backend, reason, reminders).
        """

    def reminders_lists(self) -> str:
        """The Reminders app's lists: a ReminderListListing. Returns the ReminderListListing as JSON
        text (keys: available, backend, reason, lists).
        """

    # family: Daemon methods

    def adopt_model(self, model_id: str) -> str:
        """Adopt a model found on this machine into the managed store. A host-management call. Returns
        the result as JSON text. Raises RuntimeError with the error text when the daemon request
        fails.
        """

    def adopt_skill_pack(self, request_json: str) -> str:
        """Adopt a skill pack: {pack, requested_tier?}. Returns the adoption receipt (loaded, pending,
        refused, requested_tier, provenance, trusted_signers) as JSON text; a pending review is
        decided with the daemon's permission.approve or permission.reject and its fingerprint.
        Raises RuntimeError with the text "invalid skill.adopt_pack request: ..." (or the underlying
        error text).
        """

    def assistant_identity_get(self) -> str:
        """The assistant's identity as JSON text: name, spellings, voice aliases, the user's profile
        (user_name, role, focus_areas, apps), brand and updated_at_unix. Raises RuntimeError with
        the error text when the daemon request fails.
        """

    def assistant_identity_set(self, request_json: str) -> str:
        """Change the assistant's identity: {name?, spellings?, user_name?, role?, focus_areas?,
        apps?}; absent fields are kept, a profile field given as null is cleared. Returns the
        identity as JSON text. Raises RuntimeError with the text "invalid assistant.identity.set
        JSON: ..." (or the underlying error text).
        """

    def cancel_voice_turn(self) -> None:
        """Does nothing; voice turns are handled by the daemon. Returns None."""

    def cascade_run(self, request_json: str) -> str:
        """Run one escalation walk of the knowledge cascade: {current_confidence, policy, observed,
        claim?}, sent unchanged. Returns {run, pending_approval?} as JSON text. Raises RuntimeError
        with the text "invalid cascade.run request: ..." (or the underlying error text).
        """

    def check_upgrade_nudge(self, inference_active: bool) -> str:
        """The current proactive upgrade decision as JSON text, given whether inference is running.
        Raises RuntimeError with the error text when the daemon request fails.
        """

    def classify(self, text: str, labels: Sequence[str], model: Optional[str] = None) -> str:
        """Score `text` against `labels` (daemon method classify) and return the result as JSON text.
        Raises RuntimeError with the text "invalid labels JSON: ..."; "serialize classify result:
        ..." (or the underlying error text).
        """

    def detect_upgrades(self) -> str:
        """The model upgrades available on the update channel, curated and upstream, as JSON text.
        Raises RuntimeError with the error text when the daemon request fails.
        """

    def detokenize(self, model: str, tokens: Sequence[int]) -> str:
        """The text of `tokens` (ids from 0 to 2**32 - 1) in the tokenizer of the local model `model`,
        exactly as the daemon gives it; "" when it gives none. Returns "text" or the empty string.
        Raises RuntimeError with the text "serialize detokenize result: ..." (or the underlying
        error text).
        """

    def discovery_report(self, identifier: str, outcome: str) -> str:
        """Record the outcome ("success" or "failure") of a run that discovery routed, for the service
        named by identifier; the success prior of discovery_resolve learns from it. Sending it again
        may count it twice. Returns the result as JSON text. Raises RuntimeError with the error text
        when the daemon request fails.
        """

    def discovery_resolve(self, need: str, limit: Optional[int] = None) -> str:
        """Resolve the need into ranked services local to the system: "services" (each named by its
        service identifier) and "count". The daemon clamps limit to 1..50 (5 when left out). Returns
        the result as JSON text. Raises RuntimeError with the error text when the daemon request
        fails.
        """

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
        """Compose a decompose, retrieve and plan route over all discoverable services: "plan",
        "decomposition", "candidates" and "metadata". Returns the result as JSON text. Raises
        RuntimeError with the error text when the daemon request fails.
        """

    def dismiss_upgrade(self, dismiss_key: str) -> str:
        """Dismiss an upgrade nudge for good; returns the daemon's answer as JSON text. Raises
        RuntimeError with the error text when the daemon request fails.
        """

    def dispatch_voice_turn(self, _request_json: str) -> NoReturn:
        """Not available here: always raises RuntimeError. Voice turns go through the daemon's
        WebSocket.
        """

    def distill_skills(self, events_json: str) -> str:
        """Distil skills from execution-trace events (JSON text) and return them as JSON text. Raises
        RuntimeError with the text "invalid events JSON: ..." (or the underlying error text).
        """

    def domains_needing_evolution(self, threshold: Optional[float] = None) -> list[str]:
        """The domains whose skills need evolving, those above `threshold` when given. Never raises
        once its argument is converted: any failure answers [].
        """

    def embed(self, texts: Sequence[str], model: Optional[str] = None) -> str:
        """Embed `texts` (a list of str, in order) with the daemon's embedding model, or `model` when
        given, and return the result as JSON text. Raises RuntimeError with the text "invalid texts
        JSON: ..."; "serialize embed result: ..." (or the underlying error text).
        """

    def enable_event_log_hash_chaining(self) -> None:
        """Switch on the tamper-evident hash chain of the session's event log; calling it again changes
        nothing. Returns None.
        """

    def enforce_skill_deployment_live(self, request_json: str) -> str:
        """Gate a skill's deployment and enforce the decision against the session's approval ledger:
        {skill_name, provenance, requested_tier}. Returns {decision, enforcement, pending_approval?}
        as JSON text. Raises RuntimeError with the text "invalid skill.enforce_deployment request:
        ..." (or the underlying error text).
        """

    def event_cost_by_agent(self) -> str:
        """The session's metered inference (tokens and cost) folded per agent, as a JSON array. Returns
        the cost report as compact JSON text. Raises RuntimeError with the text "serialize
        events.cost_by_agent result: ..." (or the underlying error text).
        """

    def event_count(self) -> int:
        """How many events the session's event log holds. Returns the number of events in the log (low
        32 bits). Raises RuntimeError with the text "events.count returned non-u64: ..." (or the
        underlying error text).
        """

    def event_query(self, query_json: str) -> str:
        """Run a structured audit query (EventQuery) over the session's event log; {count, events} as
        JSON text. Failed and succeeded actions carry a digest of their parameters, never the
        parameters themselves. Returns the audit result as compact JSON text. Raises RuntimeError
        with the text "invalid events.query JSON: ..."; "serialize events.query result: ..." (or the
        underlying error text).
        """

    def event_retention(self, policy_json: Optional[str] = None) -> str:
        """Without a policy, the retention policy in force; with policy_json {max_events,
        max_age_secs}, install it (the JSON null too, which differs from leaving it out). The
        daemon's answer as JSON text. Returns the daemon's answer as compact JSON text. Raises
        RuntimeError with the text "invalid retention policy JSON: ..."; "serialize events.retention
        result: ..." (or the underlying error text).
        """

    def evolve_skills(self, events_json: str, domain: str) -> str:
        """Evolve the skills of `domain` from failed execution-trace events (JSON text) and return the
        evolved skills as JSON text. Raises RuntimeError with the text "invalid events JSON: ..."
        (or the underlying error text).
        """

    def export_skill(self, key: str) -> Optional[str]:
        """A skill as a portable markdown document, or None when the key is unknown or the skill is not
        exportable (only active, healthy skills are). Returns the markdown text, or None. Raises
        RuntimeError with the text "skill.export returned unexpected shape: ..." (or the underlying
        error text).
        """

    def find_skill(self, persona: str, url: str, task: str, max_results: Optional[int] = None) -> str:
        """Look up the skills for a persona, a page URL and a task, at most max_results of them, as
        JSON text. Never raises once its arguments are converted: any failure answers "null", like a
        daemon that found nothing.
        """

    def gate_skill_candidates(self) -> str:
        """Run the skill promotion gate over the provisional candidates; returns {promoted, rejected}
        as JSON text. Raises RuntimeError when it fails.
        """

    def gate_skill_deployment_live(self, request_json: str) -> str:
        """Decide a skill's deployment tier from its provenance and live track record: {skill_name,
        provenance, requested_tier}. Returns the decision as JSON text. Raises RuntimeError with the
        text "invalid skill.gate_deployment request: ..." (or the underlying error text).
        """

    def generate_image(self, request_json: str) -> str:
        """Generate an image with the daemon's installed models: {prompt, model?, width?, height?,
        steps?, guidance?, seed?, output_path?, ...}. Returns the generation result as JSON text.
        Raises RuntimeError with the text "invalid GenerateImageRequest JSON: ..."; "serialize image
        result: ..." (or the underlying error text).
        """

    def generate_video(self, request_json: str) -> str:
        """Generate a video from a text or image prompt with the daemon's installed models. Returns the
        generation result as JSON text. Raises RuntimeError with the text "invalid
        GenerateVideoRequest JSON: ..."; "serialize video result: ..." (or the underlying error
        text).
        """

    def get_meeting(self, meeting_id: str, root_override: Optional[str] = None) -> str:
        """One stored meeting as JSON text, looked up under root_override when given. Returns the
        result as JSON text. Raises RuntimeError with the error text when the daemon request fails.
        """

    def heal_run(self) -> str:
        """Run one repair sweep: at most one item per configured target. It may run a coding-agent
        session that opens a pull request, never merges, and stands down while another sweep runs.
        Returns the sweep as JSON text. A call that gives up after the read time-out leaves the work
        running in the daemon. Raises RuntimeError with the text "serialize heal.run: ..." (or the
        underlying error text).
        """

    def heal_status(self) -> str:
        """The repair loop's status as JSON text: whether it is enabled (and why not), its cadence, the
        configured and rejected targets, the review panel and the engine. Returns compact JSON text.
        Raises RuntimeError with the text "serialize heal.status: ..." (or the underlying error
        text).
        """

    def import_skill(self, markdown: str) -> bool:
        """Import a skill from its markdown document; True when it was imported. A document that awaits
        the original receiver's review raises RuntimeError holding the receipt;
        daemon_call("skill.import", ...) gives the whole review receipt. Returns True or False.
        """

    def infer(
        self,
        prompt: str,
        model: Optional[str] = None,
        max_tokens: Optional[int] = None,
        intent_json: Optional[str] = None,
    ) -> str:
        """Generate text for `prompt` (daemon method infer) and return the result's text, or "" when it
        has none. max_tokens defaults to 4096; intent_json is a routing hint (an IntentHint object
        such as {"task": ..., "prefer_local": ...}), passed on unchecked. Raises ValueError when
        intent_json is not JSON (nothing is sent). IntentHint keys: task, require, exclude_models,
        strict_exclusions, prefer_local, prefer_fast, prefer_quality, high_stakes, require_ready.
        """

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
        """Not offered here: always raises RuntimeError. Streaming is the daemon's own infer_stream
        method on its WebSocket (see docs/websocket-protocol.md); `_on_event` is never called.
        """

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
        """Generate with a context, tools, a message history and images (daemon method infer) and
        return the whole result (text, tool calls, usage, metadata) as JSON text. images_json is a
        list of image blocks ({"type": "image_base64", "data", "media_type"} or {"type":
        "image_url", "url", "detail"}). Raises ValueError when tools_json, messages_json,
        images_json or intent_json is not JSON, reported in that order (nothing is sent).
        """

    def infer_tracked_with_request(self, request_json: str) -> str:
        """Send the given generation request unchanged (daemon method infer) and return the whole
        result as JSON text. Raises RuntimeError when request_json is not JSON (nothing is sent).
        """

    def infer_with_context(
        self,
        prompt: str,
        model: Optional[str] = None,
        max_tokens: Optional[int] = None,
        intent_json: Optional[str] = None,
    ) -> str:
        """infer, grounded in the memory the daemon keeps for this client's session: the request
        carries the prompt again as its context query. Returns the result's text, or "" when it has
        none. Raises ValueError for an argument that does not read, and RuntimeError with the error
        text when the daemon request fails.
        """

    def infer_with_context_tracked(
        self,
        prompt: str,
        model: Optional[str] = None,
        max_tokens: Optional[int] = None,
        intent_json: Optional[str] = None,
    ) -> str:
        """infer_with_context returning the whole result (text, tool calls, usage, metadata) as JSON
        text. Returns the result as JSON text. Raises ValueError for an argument that does not read,
        and RuntimeError with the error text when the daemon request fails.
        """

    def ingest_distilled_skills(self, skills_json: str) -> int:
        """Ingest distilled skills (JSON text), trusted at once; returns how many were ingested. Raises
        RuntimeError with the text "invalid skills JSON: ..."; "ingest_distilled returned unexpected
        shape: ..." (or the underlying error text).
        """

    def ingest_provisional_skills(self, skills_json: str, tenant: Optional[str] = None) -> int:
        """Ingest skills (JSON text) as provisional candidates on trial, for `tenant` when given;
        returns how many were ingested. Raises RuntimeError with the text "invalid skills JSON:
        ..."; "ingest_provisional returned unexpected shape: ..." (or the underlying error text).
        """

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
        """Add a skill to the daemon's store directly; supersedes names the skill it replaces. Returns
        the number the daemon answers, which must be a non-negative integer. Raises RuntimeError
        with the text "ingest_skill returned non-numeric: ..."; "parse ingest_skill response: ...";
        "serialize ingest_skill params: ..." (or the underlying error text).
        """

    def ingest_skill_governed(self, request_json: str) -> str:
        """Add a skill through the daemon's deployment gate: the skill fields, the optional provenance
        and the requested tier. Returns the receipt (ingested, decision, enforcement, node,
        pending_approval) as JSON text. Raises RuntimeError with the text "invalid
        skill.ingest_governed request: ..." (or the underlying error text).
        """

    def list_meetings(self, root_override: Optional[str] = None) -> str:
        """The stored meetings as JSON text, under root_override when given, else under the daemon's
        own meetings directory. Returns the result as JSON text. Raises RuntimeError with the error
        text when the daemon request fails.
        """

    def list_models(self) -> str:
        """The models the daemon knows, as JSON text. Returns the result as JSON text. Raises
        RuntimeError with the error text when the daemon request fails.
        """

    def list_models_unified(self) -> str:
        """The unified registry's models, local and remote, as a JSON array. Returns the result as JSON
        text (a JSON array of the unified registry's models). Raises RuntimeError with the error
        text when the daemon request fails.
        """

    def list_skills(self, domain: Optional[str] = None) -> str:
        """The stored skills as JSON text, those of `domain` only when one is given. Returns the reply
        as JSON text. Raises RuntimeError when it fails.
        """

    def messaging_config_get(self, request_json: Optional[str] = None) -> str:
        """The messaging channel's configuration as JSON text. request_json selects the channel:
        {"channel": "imessage" or "slack"}, iMessage by default. Raises ValueError with the text
        "invalid messaging channel JSON: ..." (or the underlying error text).
        """

    def messaging_config_set(self, request_json: str) -> str:
        """Change a messaging channel's configuration: {channel?, enabled?, allowlisted_handles?,
        add_handles?, remove_handles?, bot_token?, app_token?}. Slack tokens go to the system
        keychain; only a reference to them is kept. Returns the configuration as JSON text. Raises
        RuntimeError with the text "invalid messaging.config.set JSON: ..." (or the underlying error
        text).
        """

    def messaging_pairing_start(self, request_json: Optional[str] = None) -> str:
        """Start pairing a device with the messaging channel; returns {pairing_code, config} as JSON
        text. Show the code only locally. Raises ValueError with the text "invalid messaging channel
        JSON: ..." (or the underlying error text).
        """

    def messaging_pairing_status(self, request_json: Optional[str] = None) -> str:
        """Whether a pairing is in flight (and, for a host-authenticated client, its code), as JSON
        text. Raises ValueError with the text "invalid messaging channel JSON: ..." (or the
        underlying error text).
        """

    def messaging_status(self, request_json: Optional[str] = None) -> str:
        """The messaging channel's readiness (enabled, watcher running, disk access, paired) with the
        last delivery and the last error, as JSON text. Raises ValueError with the text "invalid
        messaging channel JSON: ..." (or the underlying error text).
        """

    def messaging_test_send(self, request_json: Optional[str] = None) -> str:
        """Send a labelled self-test message to the channel's paired handle; returns {ok, error} as
        JSON text once the send has finished. Raises ValueError with the text "invalid messaging
        channel JSON: ..." (or the underlying error text).
        """

    def metrics_alerts(self, thresholds_json: Optional[str] = None) -> str:
        """Evaluate the metrics against alert thresholds (AlertThresholds; None uses the daemon's
        defaults); {summary, alerts} as JSON text. Returns the alert result as compact JSON text.
        Raises RuntimeError with the text "invalid metrics.alerts thresholds JSON: ..."; "serialize
        metrics.alerts result: ..." (or the underlying error text).
        """

    def metrics_summary(self) -> str:
        """The daemon's live operational roll-up as JSON text. Returns the live operational roll-up as
        compact JSON text. Raises RuntimeError with the text "serialize metrics.summary result: ..."
        (or the underlying error text).
        """

    def model_preflight(self, model_id: str, context_tokens: int = 0) -> str:
        """Whether `model_id` fits this machine with a context of `context_tokens` tokens, before it is
        loaded, as JSON text. Returns the result as JSON text. Raises RuntimeError with the error
        text when the daemon request fails.
        """

    def model_resource_policy_get(self) -> str:
        """The daemon's model resource policy, as JSON text. Returns the result as JSON text. Raises
        RuntimeError with the error text when the daemon request fails.
        """

    def model_resource_policy_set(self, policy_json: str) -> str:
        """Replace the daemon's model resource policy with `policy_json`, sent unchanged. A
        host-management call. Raises RuntimeError when policy_json is not JSON (nothing is sent and
        the host token is not read). Returns the result as JSON text.
        """

    def model_stats(self) -> str:
        """The daemon's live per-model performance profiles as JSON text. Returns the result as JSON
        text. Raises RuntimeError with the error text when the daemon request fails.
        """

    def ostrel_capabilities(self) -> str:
        """What the signed-in account can do, as JSON text: its identity, its Microsoft 365
        entitlements and whether the hosted services are reachable. Returns the result as compact
        JSON text. Raises RuntimeError when it fails.
        """

    def ostrel_m365_generate_document(
        self,
        content_brief: str,
        output_file_path: str,
        document_type: Optional[str] = None,
        title: Optional[str] = None,
        author: Optional[str] = None,
    ) -> str:
        """Have the hosted service write a Word document from a brief and save it at output_file_path
        in the connected drive (document_type defaults to "Report" there). Returns {file_id,
        web_url, ...} as JSON text. Raises RuntimeError when it fails.
        """

    def outcome_scoreboard(self) -> str:
        """The durable scoreboard folded from the outcome ledger, as JSON text: per model the cost and
        tokens per success and the success rate, and overall_usd_per_success. Returns the result as
        JSON text. Raises RuntimeError with the error text when the daemon request fails.
        """

    def permission_domains(self) -> str:
        """The ten privacy-permission domains, in their fixed order: {"domains": [...]}. Returns
        {"domains": [...]}.
        """

    def permission_explain(self, domain: str, target_bundle_id: Optional[str] = None) -> str:
        """The status of `domain` with its explanation and remediation: {"domain", "fix", "message",
        "status", "target_bundle_id"}, "fix" null when there is none. Raises like permission_status.
        Returns the explanation object.
        """

    def permission_get_tier(self) -> str:
        """The permission tier the daemon grants this connection (read_only, sandbox_edit or
        full_access), as the bare word. Returns the tier name: the member "granted_tier". Raises
        RuntimeError with the text "<method> response missing 'granted_tier': ..." (or the
        underlying error text).
        """

    def permission_request(self, domain: str, target_bundle_id: Optional[str] = None) -> str:
        """As permission_status, with every domain (the calendar too) asked of the platform's
        permission facility. Returns the status object.
        """

    def permission_set_tier(self, tier: str) -> str:
        """Ask the daemon to hold `tier` for this connection and return the tier it now holds. The word
        is sent as given; the daemon decides whether it is accepted (raising the tier is gated to
        the host), and a refusal raises RuntimeError.
        """

    def permission_status(self, domain: str, target_bundle_id: Optional[str] = None) -> str:
        """The host process's privacy permission for `domain` (one of permission_domains(), matched
        exactly): {"domain", "status", "target_bundle_id"} as compact JSON text, "target_bundle_id"
        null when not given. Never prompts. Raises RuntimeError with the structured permission
        error's JSON text. Returns the status object.
        """

    def plan_evolution_live(self, request_json: str) -> str:
        """Plan a self-evolution cycle over the daemon's live signals: {policy?: {pressure_threshold?,
        budget?}}. Returns the plan (decisions, spent, evolve_now) as JSON text. Raises RuntimeError
        with the text "invalid evolution.plan request: ..." (or the underlying error text).
        """

    def prepare_diarizer(self) -> str:
        """Have the daemon download and load its speaker diarizer (about 28 MB) ahead of use; repeating
        it is harmless. Returns the daemon's answer as JSON text. Raises RuntimeError with the error
        text when the daemon request fails.
        """

    def prepare_parakeet(self) -> str:
        """Have the daemon download and load the Parakeet speech-to-text model (about 600 MB) ahead of
        use; repeating it is harmless. Returns the daemon's answer as JSON text. Raises RuntimeError
        with the error text when the daemon request fails.
        """

    def prepare_speech_runtime(self) -> str:
        """Have the daemon provision its managed speech runtime and return the runtime's root
        directory, or "" when the daemon names none. The daemon's speech health report tells whether
        it works. Raises RuntimeError with the text "serialize speech.prepare result: ..." (or the
        underlying error text).
        """

    def prewarm_voice_turn(self) -> None:
        """Does nothing; voice turns are handled by the daemon. Returns None."""

    def pull_model(self, name: str) -> str:
        """Download the model `name` into the local store. A host-management call: it needs the local
        host token and a daemon on this machine. Returns the path the daemon reports for the pulled
        model, or its whole receipt as JSON text when it reports none. Raises RuntimeError with the
        error text when the daemon request fails.
        """

    def recommend(self, use_case: str, tier: str, cloud_ok: bool) -> str:
        """The models the daemon recommends for `use_case` at `tier` on this machine, as JSON text;
        `cloud_ok` lets cloud models compete with local ones. Returns the result as JSON text (the
        recommendation set). Raises RuntimeError with the error text when the daemon request fails.
        """

    def register_model(self, schema_json: str) -> str:
        """Register a catalogue row given as ModelSchema JSON. The daemon keeps it in its models file;
        its live registry sees the model only after a daemon restart. Raises RuntimeError when
        schema_json is not JSON (nothing is sent). Returns the result as JSON text. ModelSchema
        keys: id, name, provider, family, version, capabilities, context_length, max_output_tokens,
        param_count, quantization, performance, cost, source, tags, supported_params,
        public_benchmarks, trust_tier, deprecated.
        """

    def remove_model(self, model_id: str) -> str:
        """Remove a local model artifact that the system manages and holds a receipt for. A
        host-management call: it needs the local host token and a daemon on this machine. Returns
        the result as JSON text. Raises RuntimeError with the error text when the daemon request
        fails.
        """

    def repair_skill(self, skill_name: str) -> Optional[str]:
        """Have the daemon repair a degraded skill; the repaired code, or None when there is nothing to
        repair, the repair failed or the answer holds no code. Returns the repaired code, or None.
        Raises RuntimeError when it fails.
        """

    def report_outcome(self, skill_name: str, outcome: str) -> str:
        """Report the outcome of one skill run; both texts are sent as given. Returns the daemon's
        answer as JSON text. Raises RuntimeError with the error text when the daemon request fails.
        """

    def rerank(
        self,
        query: str,
        documents: Sequence[str],
        model: Optional[str] = None,
        top_n: Optional[int] = None,
        instruction: Optional[str] = None,
    ) -> str:
        """Order `documents` by their relevance to `query` and return the daemon's ranking as JSON
        text. `top_n` keeps only the best ones; `instruction` steers models that take one. Raises
        RuntimeError with the text "invalid RerankRequest JSON: ..."; "serialize rerank result: ..."
        (or the underlying error text).
        """

    def route_model(self, prompt: str, intent_json: Optional[str] = None) -> str:
        """The model the daemon would route `prompt` to (daemon method models.route), as JSON text;
        intent_json may exclude models ("exclude_models", "strict_exclusions"). Raises ValueError
        when intent_json is not JSON. Returns the routing decision as JSON text.
        """

    def run_evolution_cycle_live(self, request_json: str) -> str:
        """Run one self-evolution cycle: {policy?, dry_run?, harness_baseline_metrics?,
        harness_candidate_metrics?, harness_measure?, context_measure?}. Returns the cycle record
        (plan, steps, evolved, out_of_scope, pending_approvals?, measurement?) as JSON text. Waits
        under the default read time-out only; nothing stops the cycle in the daemon. Raises
        RuntimeError with the text "invalid evolution.run request: ..." (or the underlying error
        text).
        """

    def search(self, query: str, max_results: Optional[int] = None) -> str:
        """Search the web with the daemon's search backend; returns {query, source, results} as JSON
        text. Raises RuntimeError with the text "invalid SearchRequest JSON: ..."; "serialize search
        result: ..." (or the underlying error text).
        """

    def secret_available(self) -> str:
        """Whether a usable secret store exists on this host: {"available", "reason"?} as compact JSON
        text. Never raises. Returns a JSON text (a str, not a bool).
        """

    def secret_delete(self, key: str, service: Optional[str] = None) -> str:
        """Delete the secret at (service, key) (a missing one counts as deleted) and drop its name from
        the index: {"deleted": true, "key", "service"}. Raises RuntimeError like secret_put. Returns
        a JSON text.
        """

    def secret_get(self, key: str, service: Optional[str] = None) -> str:
        """Read the secret at (service, key): {"key", "service", "value"} as compact JSON text. Raises
        RuntimeError like secret_put (a missing entry gives the "not_found" object). Returns a JSON
        text with the value.
        """

    def secret_list(self) -> str:
        """The names stored through secret_put, sorted by service then key, each with its live
        existence check (null when the check failed): {"secrets": [...]}. Never raises and never
        reads a value. Returns a JSON text.
        """

    def secret_put(self, key: str, value: str, service: Optional[str] = None) -> str:
        """Store the UTF-8 `value` under (service, key) in the system's secret store, replacing any
        earlier one, and list the name in the state root's secret index. Returns {"key", "service",
        "stored": true} as compact JSON text; service None is "halyn". Raises RuntimeError with the
        reserved-name text for a daemon-owned credential, or with the store's error object as JSON
        text.
        """

    def secret_status(self, key: str, service: Optional[str] = None) -> str:
        """Whether a secret exists at (service, key), without reading it: {"exists", "key", "service"}.
        Raises RuntimeError like secret_put. Returns a JSON text.
        """

    def selfheal_detections(self, query_json: Optional[str] = None) -> str:
        """The active detections as JSON text. query_json, any JSON value, holds the daemon's filters
        and offset/limit paging; without it the query is {}. Returns compact JSON text. Raises
        RuntimeError with the text "invalid selfheal.detections query JSON: ..."; "serialize
        selfheal.detections: ..." (or the underlying error text).
        """

    def selfheal_dismiss(self, dedup_key: str) -> str:
        """Dismiss one detection by its dedup key: the daemon appends a dismissal marker and keeps the
        history. Returns the acknowledgement as JSON text. Raises RuntimeError with the text
        "serialize selfheal.dismiss: ..." (or the underlying error text).
        """

    def selfheal_fix(self, dedup_key: str) -> str:
        """Run one bounded coding-agent fix round for an eligible recurring tool failure, by its dedup
        key. Returns the attempt as JSON text. A call that gives up after the read time-out leaves
        the work running in the daemon. Raises RuntimeError with the text "serialize selfheal.fix:
        ..." (or the underlying error text).
        """

    def selfheal_run(self) -> str:
        """Run one detection tick (never two at once), followed by the auto-fix hook. Returns the tick
        as JSON text. A call that gives up after the read time-out leaves the work running in the
        daemon. Raises RuntimeError with the text "serialize selfheal.run: ..." (or the underlying
        error text).
        """

    def selfheal_status(self) -> str:
        """The failure detector's status as JSON text: cadence, auto-fix settings and limits, the last
        tick, the source route, the detectors, the active counts and the filing mode. Returns
        compact JSON text. Raises RuntimeError with the text "serialize selfheal.status: ..." (or
        the underlying error text).
        """

    def server_schema(self) -> str:
        """The daemon release's machine-readable wire schema, its SHA-256 digest and the release
        version, as JSON text. Returns the result as compact JSON text (the wire schema of the
        daemon's release, its SHA-256 digest and the release version). Raises RuntimeError with the
        error text when the daemon request fails.
        """

    def setup_plan(self, use_case: str, tier: str, cloud_ok: bool) -> str:
        """The daemon's onboarding plan for `use_case` at `tier` on this machine, as JSON text. Returns
        the result as JSON text (the onboarding plan). Raises RuntimeError with the error text when
        the daemon request fails.
        """

    def skill_meta(self, key: str) -> str:
        """The stored metadata of one skill (lifecycle status, incumbent, version, statistics) as JSON
        text; "null" when the daemon has none. Returns the reply as JSON text ("null" when the
        daemon answers null). Raises RuntimeError when it fails.
        """

    def start_meeting(self, request_json: str) -> str:
        """Start a meeting capture with the daemon's start request (JSON text, sent unchanged); returns
        the daemon's answer, with the meeting id, as JSON text. Raises RuntimeError with the text
        "invalid meeting.start request JSON: ..." (or the underlying error text).
        """

    def state_exists(self, key: str, tenant: Optional[str] = None) -> bool:
        """Whether the daemon holds key: True only when it answers the JSON value true; False on any
        failure.
        """

    def state_get(self, key: str, tenant: Optional[str] = None) -> str:
        """The value of key as JSON text. Never raises once its arguments are converted: a missing key,
        a stored null and a failed request all give "null". Returns the daemon's result as compact
        JSON text.
        """

    def state_keys(self, tenant: Optional[str] = None) -> list[str]:
        """The keys, or the tenant's keys, in the daemon's order; an empty list on any failure. Returns
        the daemon's result read as an array of strings, in the daemon's order.
        """

    def state_set(self, key: str, value_json: str, tenant: Optional[str] = None) -> None:
        """Set key to the JSON value value_json, in the tenant's keyspace when a non-empty tenant is
        given. Raises RuntimeError when value_json is not JSON (nothing is sent) or the request
        fails. Returns None.
        """

    def state_snapshot(self, tenant: Optional[str] = None) -> str:
        """A snapshot of the state, or of the tenant's keyspace, as JSON text. Returns the snapshot as
        compact JSON text.
        """

    def stop_meeting(self, meeting_id: str, summarize: bool = True) -> str:
        """Stop a meeting capture; with summarize the daemon first writes a summary with its inference
        engine. Returns the daemon's answer as JSON text. Raises RuntimeError with the error text
        when the daemon request fails.
        """

    def sync_append(self, request_json: str) -> str:
        """Record one operation {surface, payload, scope?} in the session's operation log. Raises
        RuntimeError with the error text when the daemon request fails.
        """

    def sync_assistant_action_get(self, request_json: str) -> str:
        """Sends the daemon request "sync.assistant_action.get". The daemon reads an assistant action
        record. Raises RuntimeError with the error text when the daemon request fails.
        """

    def sync_assistant_action_put(self, request_json: str) -> str:
        """Sends the daemon request "sync.assistant_action.put". The daemon writes an assistant action
        record. Raises RuntimeError with the error text when the daemon request fails.
        """

    def sync_assistant_checkpoint_get(self, request_json: str) -> str:
        """Sends the daemon request "sync.assistant_checkpoint.get". The daemon reads an assistant
        checkpoint. Raises RuntimeError with the error text when the daemon request fails.
        """

    def sync_assistant_checkpoint_put(self, request_json: str) -> str:
        """Sends the daemon request "sync.assistant_checkpoint.put". The daemon writes an assistant
        checkpoint. Raises RuntimeError with the error text when the daemon request fails.
        """

    def sync_checkpoint(self, request_json: str) -> str:
        """Publish a device-side checkpoint at the stable frontier. Raises RuntimeError with the error
        text when the daemon request fails.
        """

    def sync_fence_check(self, request_json: str) -> str:
        """Whether the caller's run is committed and the lease epoch it holds is still current, at the
        point where an effect is about to happen. Raises RuntimeError with the error text when the
        daemon request fails.
        """

    def sync_pump(self, request_json: str) -> str:
        """Run one push, pull and acknowledge pass against the relay. Raises RuntimeError with the
        error text when the daemon request fails.
        """

    def sync_rebase(self, request_json: str) -> str:
        """Move the device onto the latest checkpoint (a cold start, or a device that fell behind).
        Raises RuntimeError with the error text when the daemon request fails.
        """

    def sync_record_intent(self, request_json: str) -> str:
        """Write an entry of the leased-execution intent ledger, which refuses writes after an intent
        reached a terminal state. Raises RuntimeError with the error text when the daemon request
        fails.
        """

    def sync_record_turn(self, request_json: str) -> str:
        """Record one conversation turn in the operation log, so that sync_resume replays real turns.
        Raises RuntimeError with the error text when the daemon request fails.
        """

    def sync_resume(self, request_json: str) -> str:
        """The session's chat messages, repaired so that a model provider accepts them for replay.
        Raises RuntimeError with the error text when the daemon request fails.
        """

    def sync_status(self, request_json: str) -> str:
        """The session roster, the journal frontier, the stable frontier and the state hash, as JSON
        text. Raises RuntimeError with the error text when the daemon request fails.
        """

    def sync_transcript(self, request_json: str) -> str:
        """The session's turns, ordered and threaded by role, as a JSON array. Raises RuntimeError with
        the error text when the daemon request fails.
        """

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
        """Have the daemon speak `text` into an audio file (output_path, or one of its choosing) and
        return its result, naming the file, as JSON text. format defaults to "wav"; speed is read in
        single precision. reference_audio_path, reference_text and voice_instruction steer the
        models that clone or direct a voice; other backends ignore them. Raises RuntimeError with
        the text "invalid SynthesizeRequest JSON: ..."; "serialize synthesize result: ..." (or the
        underlying error text).
        """

    def tokenize(self, model: str, text: str) -> str:
        """The token ids of `text` in the tokenizer of the local model `model`, as JSON text ("null"
        when the daemon gives none). Remote models are refused by the daemon. Returns a JSON text of
        "tokens". Raises RuntimeError with the text "serialize tokenize result: ..." (or the
        underlying error text).
        """

    def transcribe(
        self,
        audio_path: str,
        model: Optional[str] = None,
        language: Optional[str] = None,
        prompt: Optional[str] = None,
        timestamps: Optional[bool] = None,
    ) -> str:
        """Have the daemon transcribe the audio file at audio_path (opened by the daemon) and return
        its result as JSON text; timestamps asks for timed segments. Raises RuntimeError with the
        text "invalid TranscribeRequest JSON: ..."; "serialize transcribe result: ..." (or the
        underlying error text). TranscribeRequest keys: audio_path, model, language, prompt,
        timestamps.
        """

    def update_prefs_get(self) -> str:
        """The stored model-update preferences as JSON text. Raises RuntimeError with the error text
        when the daemon request fails.
        """

    def update_prefs_set(self, prefs_json: str) -> str:
        """Store the model-update preferences (JSON text, sent unchanged); returns them as JSON text.
        Raises RuntimeError with the text "invalid preferences JSON: ..." (or the underlying error
        text).
        """

    def verify_event_log_chain(self) -> str:
        """Verify the event log's hash chain: {"verified": n} when it holds over n events, else
        {"tampered_at": i}. Events cut from the head or the tail go unnoticed. Returns the
        verification result as compact JSON text. Raises RuntimeError with the text "serialize
        events.chain.verify result: ..." (or the underlying error text).
        """

    def web_fetch(self, url: str) -> str:
        """Fetch a web page and extract its readable text; returns {url, status, content_type, title?,
        text} as JSON text. Raises RuntimeError with the text "invalid FetchRequest JSON: ...";
        "serialize web_fetch result: ..." (or the underlying error text).
        """

# family: Module core

class ScopedInferenceRuntime:
    """A restricted client that authenticates to the daemon as a scoped consumer (from an issuance
    receipt) instead of as the parent agent. Created only by HalynRuntime.with_scoped_consumer; its
    nine methods are the HalynRuntime methods of the same names, limited to the daemon methods the
    receipt granted.
    """

    def __init__(self, *args: object, **kwargs: object) -> None:
        """Not callable: raises TypeError "No constructor defined for ScopedInferenceRuntime".
        Instances come only from HalynRuntime.with_scoped_consumer.
        """

    def classify(self, text: str, labels: Sequence[str], model: Optional[str] = None) -> str:
        """Score `text` against `labels` (daemon method classify) and return the result as JSON text.
        Raises RuntimeError with the text "invalid labels JSON: ..."; "serialize classify result:
        ..." (or the underlying error text). On this class the call runs on the scoped consumer's
        connection and only the methods its receipt granted are admitted (RuntimeError "... is
        outside this consumer's issued inference scope" otherwise).
        """

    def close(self) -> None:
        """Reset the connection; a later call reconnects and authenticates as the scoped consumer again
        while the receipt is valid. Returns None.
        """

    def daemon_call(self, method: str, params_json: str) -> str:
        """Send a daemon method by name with params given as JSON text and return its result as compact
        JSON text; only the methods in the issuance receipt are admitted. Raises ValueError for
        params that are not JSON, DaemonRpcError for an error the daemon answers, and RuntimeError
        "... is outside this consumer's issued inference scope" or for a failed request.
        """

    def daemon_call_host_management(self, method: str, params_json: str) -> str:
        """Kept as an explicit refusal: once the params read as JSON, always raises RuntimeError
        "supervised clients cannot acquire host-management authority" (ValueError for params that
        are not JSON).
        """

    def disconnect(self) -> None:
        """The same operation as close(). Returns None."""

    def infer(
        self,
        prompt: str,
        model: Optional[str] = None,
        max_tokens: Optional[int] = None,
        intent_json: Optional[str] = None,
    ) -> str:
        """Generate text for `prompt` (daemon method infer) and return the result's text, or "" when it
        has none. max_tokens defaults to 4096; intent_json is a routing hint (an IntentHint object
        such as {"task": ..., "prefer_local": ...}), passed on unchecked. Raises ValueError when
        intent_json is not JSON (nothing is sent). IntentHint keys: task, require, exclude_models,
        strict_exclusions, prefer_local, prefer_fast, prefer_quality, high_stakes, require_ready. On
        this class the call runs on the scoped consumer's connection and only the methods its
        receipt granted are admitted (RuntimeError "... is outside this consumer's issued inference
        scope" otherwise).
        """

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
        """Generate with a context, tools, a message history and images (daemon method infer) and
        return the whole result (text, tool calls, usage, metadata) as JSON text. images_json is a
        list of image blocks ({"type": "image_base64", "data", "media_type"} or {"type":
        "image_url", "url", "detail"}). Raises ValueError when tools_json, messages_json,
        images_json or intent_json is not JSON, reported in that order (nothing is sent). On this
        class the call runs on the scoped consumer's connection and only the methods its receipt
        granted are admitted (RuntimeError "... is outside this consumer's issued inference scope"
        otherwise).
        """

    def infer_tracked_with_request(self, request_json: str) -> str:
        """Send the given generation request unchanged (daemon method infer) and return the whole
        result as JSON text. Raises RuntimeError when request_json is not JSON (nothing is sent). On
        this class the call runs on the scoped consumer's connection and only the methods its
        receipt granted are admitted (RuntimeError "... is outside this consumer's issued inference
        scope" otherwise).
        """

    def route_model(self, prompt: str, intent_json: Optional[str] = None) -> str:
        """The model the daemon would route `prompt` to (daemon method models.route), as JSON text;
        intent_json may exclude models ("exclude_models", "strict_exclusions"). Raises ValueError
        when intent_json is not JSON. Returns the routing decision as JSON text. On this class the
        call runs on the scoped consumer's connection and only the methods its receipt granted are
        admitted (RuntimeError "... is outside this consumer's issued inference scope" otherwise).
        """
