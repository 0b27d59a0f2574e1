"""Notes on configuration that is accepted but not acted on."""
import logging

import pytest

from quarlo.config.honesty import _entry_fields, _model_fields, unhonoured_notes, warn_unhonoured

PLACEHOLDER_TAIL = (" \u2014 this loader does not expand placeholders, so the literal string is used. Read the value "
                    "in application code, or use an QUARLO_* environment override for a top-level scalar field")


def test_nothing_to_note():
    assert unhonoured_notes({}) == []
    assert unhonoured_notes({"providers": {}, "agents": None, "app_name": "x", "port": 8000}) == []


def test_unread_sections_in_table_order():
    notes = unhonoured_notes({"agents": {"a": {}}, "providers": "set"})
    assert notes[0].startswith("config section 'providers' parsed but nothing reads it. Selecting a provider")
    assert notes[1].startswith("config section 'agents' parsed but nothing reads it, including the defaults")
    assert len(notes) == 2


def test_entry_keys():
    notes = unhonoured_notes({"providers": {"openai": {"model": "m", "base_url": "u", "api_key": "k"}, "bad": 3}})
    assert notes[1:] == ["config key providers.openai.'base_url' is not part of ProviderConfig and was dropped"]


def test_keys_directly_under_prediction():
    notes = unhonoured_notes({"prediction": {"store_path": "p", "list_default_limit": 3, "foo": 1, "options": {}}})
    assert notes[0] == "config key prediction.'foo' is not part of PredictionConfig and was dropped"
    assert notes[1].startswith("config key prediction.'list_default_limit' is not a field of PredictionConfig and was "
                               "dropped. This engine takes prediction knobs under prediction.options:, and even there "
                               "the runtime deliberately does not honour it.")
    assert notes[2] == ("config key prediction.'store_path' is not a field of PredictionConfig and was dropped -- this "
                        "engine takes it under prediction.options: instead, where it IS honoured")
    assert len(notes) == 3


def test_prediction_options():
    notes = unhonoured_notes({"prediction": {"options": {"store": "sqlite", "max_rounds": 3, "zzz": 1}}})
    assert notes == [
        "config key prediction.options.'max_rounds' parsed but nothing reads it. Simulation is spec 9 and decision K4 "
        "keeps it out of slice 1 entirely -- there is no simulation code in this version for the knob to reach",
        "config key prediction.options.'zzz' is not a knob this version recognises and nothing reads it. Honoured "
        "here: ['calibration_min_n', 'due_default_limit', 'lesson_min_support', 'store', 'store_path']",
    ]
    assert unhonoured_notes({"prediction": {"options": "x"}}) == unhonoured_notes({"prediction": 5}) == []


@pytest.mark.parametrize(
    "raw, expected",
    [
        ({"app_name": "${A}-${B}"}, ["config app_name contains ${A}", "config app_name contains ${B}"]),
        ({"x": "${A}${A}"}, ["config x contains ${A}", "config x contains ${A}"]),
        ({"x": "$A ${} {A}"}, []),
        ({"search": {"analyzers": ["${X}"]}}, ["config search.analyzers[0] contains ${X}"]),
        ({"memory": {"options": {"n": 5, "t": True, "d": {"k": "${K}"}}}}, ["config memory.options.d.k contains ${K}"]),
    ],
)
def test_placeholders(raw, expected):
    assert unhonoured_notes(raw) == [e + PLACEHOLDER_TAIL for e in expected]


def test_phases_come_in_order():
    notes = unhonoured_notes({"app_name": "${N}", "prediction": {"foo": 1}, "providers": {"p": {}}})
    assert [n.split(" ")[1] for n in notes] == ["section", "key", "app_name"]


def test_non_text_keys_do_not_break_notes():
    notes = unhonoured_notes({"providers": {"p": {1: "a", "b": 2, None: 3}}, 5: "${X}"})
    assert "config key providers.p.'b' is not part of ProviderConfig and was dropped" in notes
    assert notes[-1].startswith("config 5 contains ${X}")


def test_field_tables():
    assert _model_fields("PredictionConfig") == {"options"}
    assert _model_fields("Nope") is None
    assert _entry_fields("providers") == {"api_key", "model", "timeout", "max_retries"}
    assert _entry_fields("memory") is None


def test_warn_logs_each_note_every_call(caplog):
    raw = {"providers": {"p": {}}, "x": "${A}"}
    with caplog.at_level(logging.WARNING, logger="quarlo.config.honesty"):
        warn_unhonoured(raw)
        warn_unhonoured(raw)
    assert len(caplog.records) == 4
    record = caplog.records[1]
    assert record.name == "quarlo.config.honesty" and record.msg == "%s"
    assert record.args == (unhonoured_notes(raw)[1],)
    assert raw == {"providers": {"p": {}}, "x": "${A}"}


class _NoTruth:
    def __bool__(self):
        raise ZeroDivisionError("no truth value")


def test_section_without_truth_value_raises_its_own_error():
    # The section's own error reaches the caller, not a SystemError about an exception left set.
    with pytest.raises(ZeroDivisionError, match="no truth value"):
        unhonoured_notes({"providers": _NoTruth()})
