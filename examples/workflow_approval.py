"""A workflow that drafts a release note with two Python agents, pauses for a
human's approval, is saved and listed as a paused run, and is resumed.

Run after installing the module: python examples/workflow_approval.py
"""

import json
import tempfile
from pathlib import Path
from typing import Any

import halyn_runtime as hr


def agent_fn(spec_json: str, task: str) -> str:
    """Both agents are plain Python: the writer drafts, the editor tidies."""
    name = json.loads(spec_json)["name"]
    step = task.rsplit("\n", 1)[-1]
    answer = f"draft: {step}" if name == "writer" else f"edited ({len(task)} chars read)"
    return json.dumps({"name": name, "answer": answer, "turns": 1, "tool_calls": 0, "duration_ms": 0.0,
                       "error": None})


def agent(name: str) -> dict[str, Any]:
    return {"name": name, "system_prompt": "", "tools": [], "max_turns": 1, "metadata": {}}


WORKFLOW: dict[str, Any] = {
    "id": "release-note", "name": "Release note", "start": "draft", "goal": "announce version 2",
    "stages": [
        {"id": "draft", "name": "Draft",
         "step": {"type": "pattern", "pattern": "pipeline", "task": "write the note",
                  "agents": [agent("writer"), agent("editor")]}},
        {"id": "approve", "name": "Approve",
         "step": {"type": "approval", "prompt": "Publish this note?", "output_key": "decision",
                  "fields": [{"name": "publish", "field_type": "options", "options": ["yes", "no"],
                              "required": True}]}},
        {"id": "publish", "name": "Publish",
         "step": {"type": "pattern", "pattern": "pipeline", "task": "publish the approved note",
                  "agents": [agent("writer")]}},
    ],
    "edges": [{"from": "draft", "to": "approve"},
              {"from": "approve", "to": "publish",
               "conditions": [{"key": "decision.publish", "operator": "eq", "value": "yes"}]}],
}


def main() -> None:
    hr.register_agent_runner(agent_fn)
    report = json.loads(hr.verify_workflow(json.dumps(WORKFLOW)))
    print("valid:", report["valid"])

    first = json.loads(hr.run_workflow(json.dumps(WORKFLOW)))
    print("status:", first["status"], "at", first["paused"]["paused_stage_id"])
    print("draft:", first["final_state"]["stage.draft.answer"])

    with tempfile.TemporaryDirectory() as runs:
        paused = first["paused"]
        (Path(runs) / f"{paused['run_id']}.json").write_text(json.dumps(paused))
        listed = json.loads(hr.list_paused_workflows(runs))
        print("paused runs:", [(row["paused_stage_id"], row["prompt"]) for row in listed])

        saved = (Path(runs) / f"{listed[0]['run_id']}.json").read_text()
        done = json.loads(hr.resume_workflow(saved, json.dumps({"publish": "yes"})))
        print("status:", done["status"], "after", [stage["stage_id"] for stage in done["stages"]])
        print("published:", done["final_state"]["stage.publish.answer"])


if __name__ == "__main__":
    main()
