"""The maker-service methods of HalynRuntime, each one request whose whole
result the method answers."""

import pytest

from method_rows import Raises, Row, row_id, run_row
from runtime_support import clean_handlers, make_runtime  # noqa: F401

SAVED = {"result": {"web_url": "https://example.invalid/d", "file_id": "f"}}
SAVED_TEXT = '{"file_id":"f","web_url":"https://example.invalid/d"}'


def document(name, *args, sent, **kwargs):
    return Row(name, "ostrel_m365_generate_document", ("b", "p") + args, kwargs,
               daemon_method="ostrel.m365.generate_document", reply=SAVED, sent=sent, outcome=SAVED_TEXT)


ROWS = [
    Row("capabilities send an empty object", "ostrel_capabilities", daemon_method="ostrel.capabilities",
        reply={"result": {"reachable": True, "account": "a"}}, sent="{}", outcome='{"account":"a","reachable":true}'),
    Row("capabilities answered with an error", "ostrel_capabilities", daemon_method="ostrel.capabilities",
        reply={"error": {"code": -32001, "message": "not signed in"}}, sent="{}",
        outcome=Raises(RuntimeError, "-32001 not signed in")),
    document("document with the two required members", sent='{"content_brief":"b","output_file_path":"p"}'),
    document("document with a title", title="T", sent='{"content_brief":"b","output_file_path":"p","title":"T"}'),
    document("document with an empty type", document_type="",
             sent='{"content_brief":"b","document_type":"","output_file_path":"p"}'),
    document("document with every member", "Memo", None, "A",
             sent='{"author":"A","content_brief":"b","document_type":"Memo","output_file_path":"p"}'),
]


@pytest.mark.parametrize("row", ROWS, ids=row_id)
def test_maker_methods(row, make_runtime, test_daemon, monkeypatch):
    run_row(row, make_runtime, test_daemon, monkeypatch)
