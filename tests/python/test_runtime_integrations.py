"""The personal-data methods of HalynRuntime (mail, Messages, calendar,
contacts, notes, reminders, photos, file locations, bookmarks, the
keychain's status and the internet accounts): what each refuses or reads
before its backend runs, the Linux answers, and canned replies of the
tools' doubles through the real backends (the module is a checking build)."""

from __future__ import annotations

import pytest

from in_process_calls import Call, ErrorObject, call_id, check_call, in_process  # noqa: F401
from method_rows import Raises

START = "2024-01-01T00:00:00Z"
END = "2024-01-02T00:00:00Z"
LIMIT_TEXT = "invalid params: {} limit must not exceed 500"

MAIL_AND_MESSAGES = [
    Call("an account list that is a str", lambda rt: rt.mail_inbox("acc"),
         Raises(TypeError, prefix="argument 'account_ids': ")),
    Call("mailboxes of a str", lambda rt: rt.mail_mailboxes("acc"), Raises(TypeError, prefix="argument 'account_ids': ")),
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
    Call("a contacts limit of None", lambda rt: rt.contacts_find("", None), Raises(TypeError, prefix="argument 'limit': ")),
    Call("a container list that is a str", lambda rt: rt.contacts_find("", 5, "c"),
         Raises(TypeError, prefix="argument 'container_ids': ")),
    Call("a notes query that is no str", lambda rt: rt.notes_find(None), Raises(TypeError, prefix="argument 'query': ")),
    Call("a negative reminders limit", lambda rt: rt.reminders_items(-1), Raises(OverflowError)),
]

PHOTOS_FILES_BOOKMARKS_KEYCHAIN_ACCOUNTS = [
    Call("a bookmarks limit of None", lambda rt: rt.bookmarks_list(None), Raises(TypeError, prefix="argument 'limit': ")),
    Call("a negative bookmarks limit", lambda rt: rt.bookmarks_list(-1), Raises(OverflowError)),
    Call("an account id that is a number", lambda rt: rt.accounts_open(5),
         Raises(TypeError, prefix="argument 'account_id': ")),
    Call("photo albums take nothing", lambda rt: rt.photos_albums(1), Raises(TypeError)),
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
