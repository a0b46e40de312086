"""The assistant identity, messaging transport and update methods of
HalynRuntime: thirteen requests whose whole result each method answers."""

import pytest

from method_rows import NOTHING, Raises, Row, row_id, run_row
from runtime_support import clean_handlers, make_runtime  # noqa: F401

IDENTITY = {"result": {"updated_at_unix": 1, "name": "Iris", "brand": "Halyn"}}
IDENTITY_TEXT = '{"brand":"Halyn","name":"Iris","updated_at_unix":1}'

CHANNEL_METHODS = [
    ("messaging_config_get", "messaging.config.get"), ("messaging_pairing_start", "messaging.pairing.start"),
    ("messaging_pairing_status", "messaging.pairing.status"), ("messaging_status", "messaging.status"),
    ("messaging_test_send", "messaging.test_send"),
]
# Every method, with arguments it accepts.
ALL_METHODS = [
    ("assistant_identity_get", "assistant.identity.get", ()),
    ("assistant_identity_set", "assistant.identity.set", ("{}",)),
    ("messaging_config_set", "messaging.config.set", ("{}",)),
    ("update_prefs_get", "models.update_prefs_get", ()),
    ("update_prefs_set", "models.update_prefs_set", ("{}",)),
    ("detect_upgrades", "models.detect_upgrades", ()),
    ("check_upgrade_nudge", "models.check_upgrade_nudge", (True,)),
    ("dismiss_upgrade", "models.dismiss_upgrade", ("k",)),
] + [(name, method, ()) for name, method in CHANNEL_METHODS]


def status(name, *args, sent, outcome='{"enabled":false}'):
    return Row(name, "messaging_status", args, daemon_method="messaging.status",
               reply={"result": {"enabled": False}}, sent=sent, outcome=outcome)


ROWS = [
    status("status without a channel", sent="{}"),
    status("status with channel None", None, sent="{}"),
    status("status with an empty channel", "", sent="{}"),
    status("status with a blank channel", " \t\n", sent="{}"),
    status("status with a text channel", '"x"', sent='"x"'),
    status("status with an array channel", "[1]", sent="[1]"),
    status("status with a channel", '{"channel": "slack"}', sent='{"channel":"slack"}'),
    status("status with a channel that is not JSON", "{", sent=NOTHING,
           outcome=Raises(ValueError, prefix="invalid messaging channel JSON: ")),
    Row("identity read sends null", "assistant_identity_get", daemon_method="assistant.identity.get",
        reply=IDENTITY, sent="null", outcome=IDENTITY_TEXT),
    Row("identity change of text that is not JSON", "assistant_identity_set", ("x",),
        daemon_method="assistant.identity.set", sent=NOTHING,
        outcome=Raises(RuntimeError, prefix="invalid assistant.identity.set JSON: ")),
    Row("identity change clears a null field", "assistant_identity_set", ('{"role": null, "name": "Iris"}',),
        daemon_method="assistant.identity.set", reply=IDENTITY, sent='{"name":"Iris","role":null}',
        outcome=IDENTITY_TEXT),
    Row("identity change refused", "assistant_identity_set", ("{}",), daemon_method="assistant.identity.set",
        reply={"error": {"code": -32003, "message": "this operation requires the host-management role"}},
        sent="{}", outcome=Raises(RuntimeError, "-32003 this operation requires the host-management role")),
    Row("messaging configuration of text that is not JSON", "messaging_config_set", ("{",),
        daemon_method="messaging.config.set", sent=NOTHING,
        outcome=Raises(RuntimeError, prefix="invalid messaging.config.set JSON: ")),
    Row("messaging configuration sent unchanged", "messaging_config_set",
        ('{"channel": "slack", "enabled": true, "add_handles": ["@u"]}',), daemon_method="messaging.config.set",
        reply={"result": {"channel": "slack", "enabled": True}},
        sent='{"add_handles":["@u"],"channel":"slack","enabled":true}', outcome='{"channel":"slack","enabled":true}'),
    Row("preferences of text that is not JSON", "update_prefs_set", ("x",), daemon_method="models.update_prefs_set",
        sent=NOTHING, outcome=Raises(RuntimeError, prefix="invalid preferences JSON: ")),
    Row("preferences sent unchanged", "update_prefs_set", ('{"channel":"stable"}',),
        daemon_method="models.update_prefs_set", reply={"echo": True}, sent='{"channel":"stable"}',
        outcome='{"channel":"stable"}'),
    Row("preferences read sends an empty object", "update_prefs_get", daemon_method="models.update_prefs_get",
        reply={"result": {}}, sent="{}", outcome="{}"),
    Row("upgrade detection sends an empty object", "detect_upgrades", daemon_method="models.detect_upgrades",
        reply={"result": []}, sent="{}", outcome="[]"),
    Row("nudge while idle", "check_upgrade_nudge", (False,), daemon_method="models.check_upgrade_nudge",
        reply={"result": None}, sent='{"inference_active":false}', outcome="null"),
    Row("nudge with an integer", "check_upgrade_nudge", (1,), daemon_method="models.check_upgrade_nudge",
        sent=NOTHING, outcome=Raises(TypeError, prefix="argument 'inference_active': ")),
    Row("dismiss with an empty key", "dismiss_upgrade", ("",), daemon_method="models.dismiss_upgrade",
        reply={"result": {"dismissed": True}}, sent='{"dismiss_key":""}', outcome='{"dismissed":true}'),
] + [
    Row(f"{name} writes keys ascending", name, args, daemon_method=method,
        reply={"result": {"z": 1, "m": {"y": 2, "b": 3}, "a": 4}}, outcome='{"a":4,"m":{"b":3,"y":2},"z":1}')
    for name, method, args in ALL_METHODS
] + [
    Row(f"{name} without a channel", name, daemon_method=method, reply={"echo": True}, sent="{}", outcome="{}")
    for name, method in CHANNEL_METHODS
]


@pytest.mark.parametrize("row", ROWS, ids=row_id)
def test_assistant_methods(row, make_runtime, test_daemon, monkeypatch):
    run_row(row, make_runtime, test_daemon, monkeypatch)
