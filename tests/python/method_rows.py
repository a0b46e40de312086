"""The table runner of the HalynRuntime method tests.

A `Row` is one call of one method against the test daemon: the call, the
reply the daemon is scripted to give, what the daemon must have received and
what the call must answer. Each family's test file lists its rows and runs
them with one parametrised test:

    @pytest.mark.parametrize("row", ROWS, ids=row_id)
    def test_sync_methods(row, make_runtime, test_daemon, monkeypatch):
        run_row(row, make_runtime, test_daemon, monkeypatch)
"""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Any, Callable

import halyn_runtime
from daemon_fixture import closed_port

#: The request must not reach the daemon.
NOTHING = "nothing sent"
#: The daemon is not running: the runtime points at a port nobody listens on.
DOWN = "daemon down"


@dataclass(frozen=True)
class Raises:
    """The call raises exactly `error` (not a subclass), whose text is `text`,
    starts with `prefix` or holds `part`."""

    error: type[BaseException]
    text: str | None = None
    prefix: str | None = None
    part: str | None = None

    def check(self, raised: BaseException) -> None:
        assert type(raised) is self.error, f"{type(raised).__name__}: {raised}"
        if self.text is not None:
            assert str(raised) == self.text
        if self.prefix is not None:
            assert str(raised).startswith(self.prefix), str(raised)
        if self.part is not None:
            assert self.part in str(raised), str(raised)


@dataclass(frozen=True)
class Row:
    """One call and what it must do.

    `method` is the Python method called on a fresh runtime with `args` and
    `kwargs` (or `call(runtime)` when given, for receivers of another kind);
    `env` is set first. `daemon_method` is the daemon method the call sends;
    `reply` its scripted reply (test_daemon's README), or DOWN. `sent` is
    the params text cut from the logged request frame, NOTHING, or None when
    not checked; `outcome` the value answered (compared with its type) or a
    Raises."""

    name: str
    method: str
    args: tuple = ()
    kwargs: dict[str, Any] = field(default_factory=dict)
    env: dict[str, str] = field(default_factory=dict)
    call: Callable[[halyn_runtime.HalynRuntime], Any] | None = None
    daemon_method: str | None = None
    reply: dict[str, Any] | str | None = None
    sent: str | None = None
    outcome: Any = None


def row_id(row: Row) -> str:
    return row.name


def params_text(frame_text: str) -> str:
    """The params of a request frame as the client wrote them: the client
    writes its members in ascending key order, so "params" comes last."""
    marker = '"params":'
    return frame_text[frame_text.index(marker) + len(marker):-1]


def request_frames(test_daemon, daemon_method: str) -> list[str]:
    """Every request frame of `daemon_method`, on every connection, in order."""
    found = []
    for connection in test_daemon.connections():
        for frame in test_daemon.frames(connection["conn"]):
            if frame.text and frame.json().get("method") == daemon_method and "id" in frame.json():
                found.append(frame.text)
    return found


def run_row(row: Row, make_runtime, test_daemon, monkeypatch) -> None:
    for name, value in row.env.items():
        monkeypatch.setenv(name, value)
    if row.reply == DOWN:
        monkeypatch.setenv("HALYN_DAEMON_URL", f"ws://127.0.0.1:{closed_port()}")
    elif row.reply is not None:
        test_daemon.script({row.daemon_method: row.reply})
    runtime = make_runtime()

    try:
        answer = row.call(runtime) if row.call else getattr(runtime, row.method)(*row.args, **row.kwargs)
    except BaseException as raised:  # noqa: B036 - every outcome is compared
        assert isinstance(row.outcome, Raises), f"unexpected {type(raised).__name__}: {raised}"
        row.outcome.check(raised)
    else:
        assert not isinstance(row.outcome, Raises), f"returned {answer!r}"
        assert type(answer) is type(row.outcome) and answer == row.outcome, repr(answer)

    if row.sent is None or row.reply == DOWN:
        return
    if row.sent == NOTHING:
        if row.daemon_method is not None:
            runtime.daemon_call("echo", "null")
            assert request_frames(test_daemon, row.daemon_method) == []
        return
    frames = request_frames(test_daemon, row.daemon_method)
    assert len(frames) == 1, frames
    assert params_text(frames[0]) == row.sent


#: A scripted reply: the request's params as its result.
ECHO = {"echo": True}
#: What an integer argument outside its kind raises.
OVERFLOW = Raises(OverflowError, "out of range integral type conversion attempted")


def echoed(name: str, method: str, daemon_method: str, *args, sent: str, **kwargs) -> Row:
    """A call that the daemon answers with its own params: the answer is the
    params text that was sent."""
    return Row(name, method, args, kwargs, daemon_method=daemon_method, reply=ECHO, sent=sent, outcome=sent)


def refused(name: str, method: str, daemon_method: str, *args, outcome: Raises, **kwargs) -> Row:
    """A call that fails before `daemon_method` is sent."""
    return Row(name, method, args, kwargs, daemon_method=daemon_method, sent=NOTHING, outcome=outcome)
