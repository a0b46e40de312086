"""The personal-data methods of HalynRuntime (mail, Messages, calendar,
contacts, notes, reminders, photos, file locations, bookmarks, the
keychain's status and the internet accounts): what each refuses or reads
before its backend runs, the Linux answers, and canned replies of the
tools' doubles through the real backends (the module is a checking build)."""

from __future__ import annotations

import json
import os
import shutil
import sys
from pathlib import Path

import pytest

from in_process_calls import Call, ErrorObject, call_id, check_call, in_process  # noqa: F401
from chat_db import make_chat_db
from method_rows import Raises

START = "2024-01-01T00:00:00Z"
END = "2024-01-02T00:00:00Z"
LIMIT_TEXT = "invalid params: {} limit must not exceed 500"
NO_OSASCRIPT = "integration backend error: osascript: No such file or directory (os error 2)"

MAIL_AND_MESSAGES = [
    Call("an account list that is a str", lambda rt: rt.mail_inbox("acc"),
         Raises(TypeError, prefix="argument 'account_ids': ")),
    Call("mailboxes of a str", lambda rt: rt.mail_mailboxes("acc"),
         Raises(TypeError, prefix="argument 'account_ids': ")),
    Call("an account list with a number", lambda rt: rt.mail_inbox(["a", 1]), Raises(TypeError)),
    Call("a chat limit of None", lambda rt: rt.messages_chats(None), Raises(TypeError, prefix="argument 'limit': ")),
    Call("a negative chat limit", lambda rt: rt.messages_chats(-1), Raises(OverflowError)),
    Call("a query that is no str", lambda rt: rt.mail_messages(b"{}"), Raises(TypeError)),
    Call("a mail limit of 501", lambda rt: rt.mail_messages('{"limit": 501}'),
         Raises(RuntimeError, LIMIT_TEXT.format("mail.messages"))),
    Call("a mail query that is no JSON", lambda rt: rt.mail_messages("{"),
         ErrorObject("parse", "parse MessageQuery: ")),
    Call("a mail query whose since is no date-time", lambda rt: rt.mail_messages('{"since": "x"}'),
         ErrorObject("parse", "parse MessageQuery: ")),
    Call("a read limit of 600 before a bad since", lambda rt: rt.messages_read('{"limit": 600, "since": "x"}'),
         Raises(RuntimeError, LIMIT_TEXT.format("messages.read"))),
    Call("a read limit of 501", lambda rt: rt.messages_read('{"limit": 501}'),
         Raises(RuntimeError, LIMIT_TEXT.format("messages.read"))),
    Call("a since that is a word", lambda rt: rt.messages_read('{"since": "x"}'),
         ErrorObject("parse", "parse MessagesReadQuery.since: ")),
    Call("an empty since", lambda rt: rt.messages_read('{"since": ""}'),
         ErrorObject("parse", "parse MessagesReadQuery.since: ")),
    Call("a read query that is a list", lambda rt: rt.messages_read("[]"),
         ErrorObject("parse", "parse MessagesReadQuery: ")),
    Call("an empty mail send request", lambda rt: rt.mail_send(""), ErrorObject("parse", "parse SendRequest: ")),
    Call("a Messages send request that is no JSON", lambda rt: rt.messages_send("nope"),
         ErrorObject("parse", "parse Messages SendRequest: ")),
    Call("a body of a word that is no message id", lambda rt: rt.mail_message_body("word"),
         ErrorObject("backend", text="integration backend error: not a HALYN mail message id: word")),
    Call("mail accounts take nothing", lambda rt: rt.mail_accounts("x"), Raises(TypeError)),
    Call("a send without the Messages app", lambda rt: rt.messages_send('{"recipient": "a", "body": "b"}'),
         ErrorObject("backend", text=NO_OSASCRIPT)),
]

CALENDAR_CONTACTS_NOTES_REMINDERS = [
    Call("two empty bounds", lambda rt: rt.calendar_events("", ""),
         Raises(ValueError, "parse start: premature end of input")),
    Call("an end in month 13", lambda rt: rt.calendar_events(START, "2024-13-01T00:00:00Z"),
         Raises(ValueError, "parse end: input is out of range")),
    Call("a start that is a date alone", lambda rt: rt.calendar_events("2024-01-01", END),
         Raises(ValueError, prefix="parse start: ")),
    Call("an end without offset", lambda rt: rt.calendar_events(START, "2024-01-02T00:00:00"),
         Raises(ValueError, "parse end: premature end of input")),
    Call("a start with a word for its offset", lambda rt: rt.calendar_events("2024-01-01T00:00:00 UTC", END),
         Raises(ValueError, "parse start: input contains invalid characters")),
    Call("a start with trailing text", lambda rt: rt.calendar_events("2024-01-01T00:00:00Zx", END),
         Raises(ValueError, "parse start: trailing input")),
    Call("a leap second inside a day", lambda rt: rt.calendar_events("2024-01-01T10:00:60Z", END),
         Raises(ValueError, "parse start: no possible date and time matching input")),
    Call("a calendar list that is a str, before the bounds", lambda rt: rt.calendar_events("", "", "work"),
         Raises(TypeError, prefix="argument 'calendar_ids': ")),
    Call("a bound that is no str", lambda rt: rt.calendar_events(1, END),
         Raises(TypeError, prefix="argument 'start_rfc3339': ")),
    Call("an event input that is no JSON", lambda rt: rt.calendar_create_event("{"),
         ErrorObject("parse", "parse EventCreateInput: ")),
    Call("an update input that is no JSON", lambda rt: rt.calendar_update_event(""),
         ErrorObject("parse", "parse EventUpdateInput: ")),
    Call("a contacts limit of None", lambda rt: rt.contacts_find("", None),
         Raises(TypeError, prefix="argument 'limit': ")),
    Call("a container list that is a str", lambda rt: rt.contacts_find("", 5, "c"),
         Raises(TypeError, prefix="argument 'container_ids': ")),
    Call("a notes query that is no str", lambda rt: rt.notes_find(None),
         Raises(TypeError, prefix="argument 'query': ")),
    Call("a negative reminders limit", lambda rt: rt.reminders_items(-1), Raises(OverflowError)),
    # The Linux answers: no osascript, no swiftc.
    Call("notes accounts without the Notes app", lambda rt: rt.notes_accounts(),
         '{"accounts":[],"available":false,"backend":"notes_app","reason":"%s"}' % NO_OSASCRIPT),
    Call("contacts without the helper's compiler", lambda rt: rt.contacts_find(""),
         ErrorObject("backend", text="integration backend error: swiftc: No such file or directory (os error 2)")),
]

PHOTOS_FILES_BOOKMARKS_KEYCHAIN_ACCOUNTS = [
    Call("a bookmarks limit of None", lambda rt: rt.bookmarks_list(None),
         Raises(TypeError, prefix="argument 'limit': ")),
    Call("a negative bookmarks limit", lambda rt: rt.bookmarks_list(-1), Raises(OverflowError)),
    Call("an account id that is a number", lambda rt: rt.accounts_open(5),
         Raises(TypeError, prefix="argument 'account_id': ")),
    Call("photo albums take nothing", lambda rt: rt.photos_albums(1), Raises(TypeError)),
    Call("albums without the Photos app", lambda rt: rt.photos_albums(),
         '{"albums":[],"available":false,"backend":"photos_app","reason":"%s"}' % NO_OSASCRIPT),
    Call("bookmarks without plutil", lambda rt: rt.bookmarks_list(0),
         ErrorObject("backend", text="integration backend error: bookmarks plutil: No such file or directory (os "
                                     "error 2)")),
    Call("no standard location in an empty home", lambda rt: json.loads(rt.files_locations())["reason"],
         "No standard macOS file locations found."),
    Call("accounts without the script runner", lambda rt: rt.accounts_list(),
         ErrorObject("backend", text="accounts backend failed: swift: No such file or directory (os error 2)")),
]


@pytest.mark.parametrize("row", MAIL_AND_MESSAGES, ids=call_id)
def test_mail_and_messages(in_process, row):
    check_call(in_process, row)


@pytest.mark.parametrize("row", CALENDAR_CONTACTS_NOTES_REMINDERS, ids=call_id)
def test_calendar_contacts_notes_and_reminders(in_process, row):
    check_call(in_process, row)


@pytest.mark.parametrize("row", PHOTOS_FILES_BOOKMARKS_KEYCHAIN_ACCOUNTS, ids=call_id)
def test_photos_files_bookmarks_keychain_and_accounts(in_process, row):
    check_call(in_process, row)


# Through the real backends, with the tools' doubles and fixture files.

CHAT_ROWS = """
INSERT INTO chat VALUES (1, 'chat-a', 'Team', 'iMessage;-;team', 0);
INSERT INTO handle VALUES (1, '+15550100');
INSERT INTO message VALUES (1, 'm1', 0, 60000000000, 'first', NULL, 1),
                           (2, 'm2', 1, 120000000000, 'second', NULL, NULL);
INSERT INTO chat_message_join VALUES (1, 1), (1, 2);
"""


@pytest.fixture
def chat_db(in_process, tmp_path):
    """A Messages database of two messages in HOME (Debian's sqlite3 builds it)."""
    make_chat_db(tmp_path / "home", CHAT_ROWS)
    return in_process


@pytest.mark.parametrize("query, ids", [
    ('{"limit": 500, "include_body": true}', ["m2", "m1"]),
    ('{"chat_ids": ["chat-a"], "limit": 1}', ["m2"]),
    ('{"since": "2001-01-01T00:01:30Z"}', ["m2"]),
    ('{"chat_ids": ["other"]}', []),
], ids=["limit 500", "one of a chat", "since", "another chat"])
def test_messages_are_read_from_the_chat_database(chat_db, query, ids):
    listing = json.loads(chat_db.messages_read(query))
    assert listing["available"] is True and listing["backend"] == "messages_chat_db"
    assert [m["id"] for m in listing["messages"]] == ids


def test_a_read_answers_compact_json_with_keys_in_byte_order(chat_db):
    assert chat_db.messages_read('{"limit": 1, "include_body": true}') == (
        '{"available":true,"backend":"messages_chat_db","messages":[{"chat_id":"chat-a",'
        '"date":"2001-01-01T00:02:00Z","handle":null,"id":"m2","is_from_me":true,"text":"second"}],"reason":null}')


@pytest.fixture
def calendar_helper(in_process, fake_macos_tool, tmp_path, monkeypatch):
    """The compiled calendar helper as the swiftc double's replay; yields a
    reader of the helper's runs."""
    replay_script, replay_log = tmp_path / "replay.json", tmp_path / "replay.jsonl"
    replay_script.write_text(json.dumps([
        {"argv_prefix": ["events"], "stdout": '{"available":true,"backend":"eventkit","events":[]}'},
        {"argv_prefix": ["delete"], "stdout": '{"ok":false,"reason":"event_not_found"}'},
    ]))
    fake_macos_tool("swiftc").script([{"write_replay": {"script": str(replay_script), "log": str(replay_log)}}])
    fake_macos_tool("codesign")
    monkeypatch.setenv("HALYN_NATIVE_HELPER_DIR", str(tmp_path / "helpers"))
    monkeypatch.setenv("TMPDIR", str(tmp_path))

    def runs():
        return [json.loads(line)["argv"] for line in replay_log.read_text().splitlines()]

    return runs


def test_calendar_bounds_reach_the_helper_as_instants(in_process, calendar_helper):
    rt = in_process
    assert rt.calendar_events(START, "2024-01-01T01:00:00+01:00") == (
        '{"available":true,"backend":"eventkit","events":[],"reason":null}')
    rt.calendar_events("2024-01-02T00:00:00-02:00", START, ["work", "home"])
    assert calendar_helper()[-2:] == [
        ["events", "2024-01-01T00:00:00+00:00", "2024-01-01T00:00:00+00:00"],
        ["events", "2024-01-02T02:00:00+00:00", "2024-01-01T00:00:00+00:00", "work", "home"],
    ]


def test_a_refused_deletion_is_a_result_not_an_exception(in_process, calendar_helper):
    assert in_process.calendar_delete_event("missing") == '{"event":null,"ok":false,"reason":"event_not_found"}'


def test_bookmarks_come_from_the_converted_bookmarks_file(in_process, fake_macos_tool, tmp_path):
    plutil = fake_macos_tool("plutil")
    tree = {"Children": [{"URLString": "https://a.example", "URIDictionary": {"title": "A"}},
                         {"Title": "Folder", "Children": [{"URLString": "https://b.example"}]}]}
    plutil.script([{"stdout": json.dumps(tree)}])
    assert in_process.bookmarks_list(1) == (
        '{"available":true,"backend":"safari_bookmarks","bookmarks":[{"source":"safari","title":"A",'
        '"url":"https://a.example"}],"reason":null}')
    assert [b["url"] for b in json.loads(in_process.bookmarks_list())["bookmarks"]] == [
        "https://a.example", "https://b.example"]
    assert plutil.log()[0]["argv"] == ["-convert", "json", "-o", "-",
                                       str(tmp_path / "home" / "Library" / "Safari" / "Bookmarks.plist")]


def test_file_locations_say_which_exist(in_process, tmp_path):
    (tmp_path / "home" / "Desktop").mkdir(parents=True)
    listing = json.loads(in_process.files_locations())
    assert (listing["available"], listing["backend"], listing["reason"]) == (True, "macos_files", None)
    assert [(l["id"], l["exists"]) for l in listing["locations"]] == [
        ("icloud_drive", False), ("desktop", True), ("documents", False)]


FAKE_SECURITY = Path(__file__).resolve().parents[1] / "support" / "fake_security.py"


@pytest.mark.parametrize("status, answer", [
    ("7", '{"available":true,"backend":"keychain","reason":null}'),
    ("0", None),
], ids=["usable", "locked"])
def test_keychain_status_is_the_secret_stores_own_test(in_process, checking_build, tmp_path, monkeypatch, status,
                                                       answer):
    checking_build("HALYN_TEST_SECURITY_TOOL")
    wrapper = tmp_path / "security"
    wrapper.write_text(f"#!/bin/sh\nexec '{sys.executable}' '{FAKE_SECURITY}' \"$@\"\n")
    wrapper.chmod(0o700)
    monkeypatch.setenv("HALYN_TEST_SECURITY_TOOL", str(wrapper))
    monkeypatch.setenv("HALYN_TEST_KEYCHAIN_STATUS", status)
    monkeypatch.setenv("FAKE_SECURITY_STORE", str(tmp_path / "store.json"))
    monkeypatch.setenv("FAKE_SECURITY_LOG", str(tmp_path / "security.jsonl"))
    text = in_process.keychain_status()
    if answer is not None:
        assert text == answer
    else:
        value = json.loads(text)
        assert (value["available"], value["backend"]) == (False, "keychain")
        assert value["reason"] and value["reason"] != "macOS Keychain is unavailable."


@pytest.fixture
def opener(in_process, tmp_path, monkeypatch):
    """An `open` first on PATH that records its arguments; yields its runs."""
    bin_dir, log = tmp_path / "bin", tmp_path / "open.log"
    bin_dir.mkdir()
    (bin_dir / "open").write_text(f"#!/bin/sh\necho \"$@\" >> '{log}'\nexit 3\n")
    (bin_dir / "open").chmod(0o700)
    monkeypatch.setenv("PATH", f"{bin_dir}:{os.environ['PATH']}")
    return lambda: log.read_text().splitlines() if log.exists() else []


def test_the_accounts_pane_opens_whatever_the_account_id(in_process, opener):
    for call in (lambda: in_process.accounts_open(), lambda: in_process.accounts_open(None),
                 lambda: in_process.accounts_open("acc-1")):
        assert call() == '{"opened":true}'
    with pytest.raises(TypeError, match="^argument 'account_id': "):
        in_process.accounts_open(5)
    runs = opener()
    assert len(runs) == 3 and len(set(runs)) == 1 and "acc-1" not in runs[0]


JXA_EMULATOR = Path(__file__).resolve().parents[1] / "support" / "jxa_emulator.js"


@pytest.fixture
def mail_app(in_process, checking_build, tmp_path, monkeypatch):
    """The JXA emulator as osascript, over a Mail app of two accounts."""
    checking_build("HALYN_TEST_OSASCRIPT_TOOL")
    node = shutil.which("node")
    if node is None:
        pytest.skip("the JXA emulator needs Node.js")
    accounts = [{"id": "W1", "name": "Work", "emailAddresses": ["w@x"], "mailboxes": []},
                {"id": "", "name": "Home", "emailAddresses": [], "mailboxes": []}]
    model = tmp_path / "model.json"
    model.write_text(json.dumps({"/System/Applications/Mail.app": {"accounts": accounts}}))
    wrapper = tmp_path / "osascript"
    wrapper.write_text(f"#!/bin/sh\nJXA_EMULATOR_MODEL='{model}' JXA_EMULATOR_LOG='{tmp_path / 'calls.jsonl'}' "
                       f"exec '{node}' '{JXA_EMULATOR}' \"$@\"\n")
    wrapper.chmod(0o700)
    monkeypatch.setenv("HALYN_TEST_OSASCRIPT_TOOL", str(wrapper))
    return in_process


def test_mail_accounts_come_from_the_mail_app_with_keys_in_byte_order(mail_app):
    assert mail_app.mail_accounts() == (
        '{"accounts":[{"address":"w@x","display_name":"Work","id":"W1","provider_hint":null},'
        '{"address":"Home","display_name":"Home","id":"Home","provider_hint":null}],"available":true,'
        '"backend":"mail_app","reason":null}')


def test_a_mail_limit_of_500_reaches_the_script(in_process, fake_macos_tool):
    osascript = fake_macos_tool("osascript")
    osascript.script([{"stdout": '{"available":true,"backend":"mail_app","messages":[]}'}])
    listing = json.loads(in_process.mail_messages('{"limit": 500}'))
    assert (listing["available"], listing["messages"]) == (True, [])
    argv = osascript.log()[0]["argv"]
    assert argv[:4] == ["-l", "JavaScript", "-", "messages"]
    assert json.loads(argv[4])["limit"] == 500
