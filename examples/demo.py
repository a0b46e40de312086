"""Runs a small proposal in this process with tools written in Python.

The proposal writes the city to the run's state, then two tool calls that
depend on it run: a weather lookup that fails once and succeeds when retried,
and a report that the mail server refuses for good (TerminalToolError: the
executor does not retry it and aborts the run, rolling its state writes back).
The summary shows how each action ended and what the run cost.
"""

import json
from typing import Any, Callable

import halyn_runtime

PROPOSAL: dict[str, Any] = {
    "id": "demo",
    "source": "examples/demo.py",
    "actions": [
        {"id": "city", "type": "state_write", "parameters": {"key": "city", "value": "Lisbon"}},
        {"id": "forecast", "type": "tool_call", "tool": "weather.fetch", "parameters": {"city": "Lisbon"},
         "state_dependencies": ["city"], "failure_behavior": "retry", "max_retries": 2},
        {"id": "report", "type": "tool_call", "tool": "report.send", "parameters": {"to": "ops@example.com"},
         "state_dependencies": ["city"], "failure_behavior": "skip"},
    ],
}

lookups = 0


def fetch_weather(params: dict[str, Any]) -> dict[str, Any]:
    global lookups
    lookups += 1
    if lookups == 1:
        raise ConnectionError("weather service busy, try again")
    return {"city": params["city"], "sky": "clear", "high_c": 19}


def send_report(params: dict[str, Any]) -> dict[str, Any]:
    raise halyn_runtime.TerminalToolError(f"mail server refused {params['to']}")


TOOLS: dict[str, Callable[[dict[str, Any]], dict[str, Any]]] = {"weather.fetch": fetch_weather, "report.send": send_report}


def tool_fn(name: str, params_json: str) -> str:
    """Called by the executor for every tool call: JSON text in, JSON text out."""
    return json.dumps(TOOLS[name](json.loads(params_json)))


def main() -> None:
    print(f"halyn_runtime {halyn_runtime.__version__}")
    result = json.loads(halyn_runtime.execute(json.dumps(PROPOSAL), list(TOOLS), tool_fn))

    print(f"proposal {result['proposal_id']}:")
    rollback = None
    for action in result["results"]:
        line = f"  {action['action_id']:<9} {action['status']:<10}"
        if action["status"] == "succeeded":
            line += f" {json.dumps(action['output'])}"
        if action.get("rolled_back"):
            # Every rolled-back result carries the same text: say it once.
            rollback = action["error"]
            line += " (rolled back)"
        elif action.get("error"):
            line += f" {action['error']}" + (" (terminal)" if action.get("terminal") else "")
        print(line)
    if rollback:
        print(f"run aborted: {rollback}")
    cost = result["cost"]
    print(f"cost: tool calls {cost['tool_calls']}, actions executed {cost['actions_executed']}, "
          f"retries {cost['retries']}, skipped {cost['actions_skipped']}, rejected {cost['actions_rejected']}")


if __name__ == "__main__":
    main()
