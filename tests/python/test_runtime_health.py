"""The health methods of HalynRuntime: the time windows they read before
the operation runs, the Linux answers of the health sources, and a tracker's
sleep log from the test server."""

from __future__ import annotations

import json

import pytest

from in_process_calls import Call, call_id, check_call, in_process  # noqa: F401
from method_rows import Raises

START = "2024-01-01T00:00:00Z"
END = "2024-01-08T00:00:00+02:00"
NO_HEALTHKIT = "HealthKit data is not available in this macOS user session."


def unavailable(collection):
    def check(value):
        assert list(value) == sorted(["available", "backend", "reason", collection])
        assert (value["available"], value["backend"], value["reason"], value[collection]) == (
            False, "healthkit", NO_HEALTHKIT, [])
    return check


def no_health_data(value):
    assert (value["available"], value["backend"], value["paired"]) == (False, "healthkit", False)
    assert value["reason"] and value["guidance"]

HEALTH = [
    Call("activity from a full date-time", lambda rt: rt.health_activity(START, "2024-01-08"),
         Raises(ValueError, "parse start: trailing input")),
    Call("activity to February 30", lambda rt: rt.health_activity("2024-01-01", "2024-02-30"),
         Raises(ValueError, "parse end: input is out of range")),
    Call("activity from slashes", lambda rt: rt.health_activity("2024/01/01", "2024-01-08"),
         Raises(ValueError, "parse start: input contains invalid characters")),
    Call("workouts between two empty texts", lambda rt: rt.health_workouts("", ""),
         Raises(ValueError, "parse start: premature end of input")),
    Call("sleep to an end without offset", lambda rt: rt.health_sleep(START, "2024-01-02T00:00:00"),
         Raises(ValueError, prefix="parse end: ")),
    Call("sleep from a date alone", lambda rt: rt.health_sleep("2024-01-01", "bad"),
         Raises(ValueError, "parse start: premature end of input")),
    Call("a bound that is no str", lambda rt: rt.health_sleep(START, None),
         Raises(TypeError, prefix="argument 'end_rfc3339': ")),
    Call("activity without its end", lambda rt: rt.health_activity("2024-01-01"), Raises(TypeError)),
    Call("status takes nothing", lambda rt: rt.health_status("x"), Raises(TypeError)),
    # The Linux answers: no HealthKit, no tracker account configured.
    Call("workouts on any machine", lambda rt: rt.health_workouts(START, END),
         '{"available":false,"backend":"healthkit","reason":"%s","workouts":[]}' % NO_HEALTHKIT),
    Call("sleep whose end is before its start", lambda rt: rt.health_sleep(END, START), unavailable("windows")),
    Call("activity over a week", lambda rt: rt.health_activity("2024-01-01", "2024-01-08"), unavailable("days")),
    Call("status without health data", lambda rt: rt.health_status(), no_health_data),
]


@pytest.mark.parametrize("row", HEALTH, ids=call_id)
def test_health_methods(in_process, row):
    check_call(in_process, row)


def test_fitbit_sleep_efficiency_reaches_python_as_its_fraction(in_process, checking_build, fake_http, monkeypatch):
    # The tracker's sleep log through the test server: efficiency 93 is a
    # confidence of 0.93, in the text and in the number Python reads from it,
    # not the 32-bit float's exact value.
    checking_build("HALYN_TEST_FITBIT_ORIGIN")
    monkeypatch.setenv("HALYN_TEST_FITBIT_ORIGIN", fake_http.http_url)
    monkeypatch.setenv("HALYN_FITBIT_TOKEN", "fitbit-token-for-the-sleep-log")
    night = {"startTime": "2024-03-09T22:10:05.000", "endTime": "2024-03-10T06:00:00.000",
             "minutesAsleep": 420, "efficiency": 93}
    fake_http.script({"GET /1.2/user/-/sleep/date/2024-03-09/2024-03-10.json": {"json": {"sleep": [night]}}})
    text = in_process.health_sleep("2024-03-09T23:00:00+02:00", "2024-03-10T08:00:00Z")
    listing = json.loads(text)
    assert listing["backend"] == "fitbit", text
    assert '"confidence":0.93,' in text
    assert [window["confidence"] for window in listing["windows"]] == [0.93]
