"""The coding-project methods of HalynRuntime: one request each, the builder
draft read as JSON, every other value sent unchanged."""

import pytest

from method_rows import Raises, Row, echoed, refused, row_id, run_row
from runtime_support import clean_handlers, make_runtime, runtime  # noqa: F401


def create(name, *args, sent, **kwargs):
    return echoed(name, "project_create", "coder.projects.create", *args, sent=sent, **kwargs)


def create_refused(name, *args, outcome, **kwargs):
    return refused(name, "project_create", "coder.projects.create", *args, outcome=outcome, **kwargs)


ROWS = [
    create("name only", "n", sent='{"name":"n"}'),
    create("kind by position", "n", "k", sent='{"kind":"k","name":"n"}'),
    create("kind by keyword", "n", kind="k", sent='{"kind":"k","name":"n"}'),
    create("empty texts are sent", "", "", existing_agent_id="", sent='{"existing_agent_id":"","kind":"","name":""}'),
    create("None is absent", "n", None, existing_agent_id=None, builder_draft_json=None, sent='{"name":"n"}'),
    create("draft object, keys ascending", "n", builder_draft_json=' {"b": 1, "a": 2} ',
           sent='{"builder_draft":{"a":2,"b":1},"name":"n"}'),
    create("draft array", "n", builder_draft_json="[1]", sent='{"builder_draft":[1],"name":"n"}'),
    create("draft number", "n", builder_draft_json="2.5", sent='{"builder_draft":2.5,"name":"n"}'),
    create("draft null", "n", builder_draft_json="null", sent='{"builder_draft":null,"name":"n"}'),
    create("draft text", "n", builder_draft_json='"x"', sent='{"builder_draft":"x","name":"n"}'),
    create_refused("draft empty", "n", builder_draft_json="",
                   outcome=Raises(RuntimeError, "invalid builder_draft JSON: EOF while parsing a value at line 1 "
                                                "column 0")),
    create_refused("draft blank", "n", builder_draft_json="  ", outcome=Raises(RuntimeError, prefix="invalid "
                                                                                                  "builder_draft JSON: ")),
    create_refused("draft with trailing text", "n", builder_draft_json="{} x",
                   outcome=Raises(RuntimeError, "invalid builder_draft JSON: trailing characters at line 1 column 4")),
    create_refused("agent id by position", "n", "k", "id",
                   outcome=Raises(TypeError, "HalynRuntime.project_create() takes from 1 to 2 positional arguments "
                                             "but 3 were given")),
    create_refused("name not text", 1, outcome=Raises(TypeError, prefix="argument 'name': ")),
    create_refused("the type error before the draft's", "n", builder_draft_json="{", existing_agent_id=1,
                   outcome=Raises(TypeError, prefix="argument 'existing_agent_id': ")),
    Row("get", "project_get", ("slug-1",), daemon_method="coder.projects.get", reply={"result": {"slug": "slug-1"}},
        sent='{"slug":"slug-1"}', outcome='{"slug":"slug-1"}'),
    Row("list", "project_list", daemon_method="coder.projects.list", reply={"result": []}, sent="{}", outcome="[]"),
    Row("daemon refusal", "project_create", ("n", "odd"), daemon_method="coder.projects.create",
        reply={"error": {"code": -32602, "message": "unknown kind: odd"}}, sent='{"kind":"odd","name":"n"}',
        outcome=Raises(RuntimeError, "-32602 unknown kind: odd")),
    Row("list times out", "project_list", env={"HALYN_DAEMON_TIMEOUT": "1"}, daemon_method="coder.projects.list",
        reply={"hang": True}, sent="{}",
        outcome=Raises(RuntimeError, "daemon read timeout on coder.projects.list after 1s of silence")),
]


@pytest.mark.parametrize("row", ROWS, ids=row_id)
def test_project_methods(row, make_runtime, test_daemon, monkeypatch):
    run_row(row, make_runtime, test_daemon, monkeypatch)
