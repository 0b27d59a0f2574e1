"""The configuration loader: file layer, environment layer, merge and validation."""
import json
import logging
import os
import random
import re
import subprocess
import sys

import pytest

import quarlo.config.loader as loader_module
from quarlo import Engine
from quarlo.config import Config, ConfigLoader, Environment
from quarlo.config.base import ValidationError
from quarlo.config.loader import ConfigYAMLError
from quarlo.errors.config import ConfigValidationError


@pytest.fixture(autouse=True)
def clean_environment(monkeypatch):
    for name in list(os.environ):
        if name.upper().startswith("QUARLO_"):
            monkeypatch.delenv(name)


@pytest.fixture
def write(tmp_path):
    def write(name, text):
        path = tmp_path / name
        path.write_text(text, encoding="utf-8")
        return str(path)
    return write


def test_no_file_no_environment_gives_defaults():
    assert ConfigLoader().load() == Config()
    assert ConfigLoader("").load() == Config()
    assert ConfigLoader(b"").load() == Config()
    loader = ConfigLoader()
    assert (loader._config_path, loader._env_prefix) == (None, "QUARLO_")


def test_yaml_file_and_environment_override(write, monkeypatch):
    path = write("settings.yaml", "app_name: demo\nport: 9000\nenvironment: production\nlogging:\n  level: DEBUG\n")
    monkeypatch.setenv("QUARLO_PORT", "8080")
    monkeypatch.setenv("QUARLO_DEBUG", "yes")
    c = ConfigLoader(path).load()
    assert (c.app_name, c.port, c.debug, c.environment, c.logging.level) == ("demo", 8080, True, Environment.PRODUCTION, "DEBUG")


def test_json_file(write):
    c = ConfigLoader(write("c.json", json.dumps({"observability": {"exporters": {"otel": {"type": "otlp"}}}}))).load()
    assert c.observability.exporters["otel"].type == "otlp"


@pytest.mark.parametrize(
    "value, expected",
    [("yes", True), ("TRUE", True), ("1", True), ("0", False), ("No", False), (" 8000 ", 8000), ("1_000", 1000),
     ("-7", -7), ("2.0", 2.0), ("1e3", 1000.0), ("0.0.0.0", "0.0.0.0"), ("", ""), ("off", "off"),
     ("123456789012345678901234567890", 123456789012345678901234567890)],
)
def test_cast_value(value, expected):
    result = ConfigLoader._cast_value(value)
    assert result == expected and type(result) is type(expected)


def test_cast_value_special_floats():
    assert ConfigLoader._cast_value("-Infinity") == float("-inf")
    assert ConfigLoader._cast_value(" nan ") != ConfigLoader._cast_value(" nan ")


def test_environment_layer_rules(monkeypatch):
    monkeypatch.setenv("quarlo_debug", "true")
    monkeypatch.setenv("QUARLO_LOGGING__LEVEL", "DEBUG")
    monkeypatch.setenv("QUARLO_Version", "2.0")
    monkeypatch.setenv("QUARLO_HOST", "127.0.0.1")
    assert ConfigLoader()._load_env() == {"version": 2.0, "host": "127.0.0.1"}
    monkeypatch.setenv("PORT", "1")
    assert ConfigLoader(env_prefix="")._load_env().get("port") is True


def test_later_variable_with_same_key_wins(monkeypatch):
    monkeypatch.setenv("QUARLO_PORT", "8001")
    monkeypatch.setenv("QUARLO_port", "8002")
    names = [n for n in os.environ if n in ("QUARLO_PORT", "QUARLO_port")]
    assert ConfigLoader()._load_env()["port"] == (8001 if names[-1] == "QUARLO_PORT" else 8002)


def test_port_one_is_a_boolean(monkeypatch):
    monkeypatch.setenv("QUARLO_PORT", "1")
    with pytest.raises(ConfigValidationError, match="port: expected an integer from 1 to 65535, got bool True"):
        ConfigLoader().load()


def test_validation_failure_is_wrapped(write, monkeypatch):
    monkeypatch.setenv("QUARLO_LOGGING", "DEBUG")
    with pytest.raises(ConfigValidationError) as info:
        ConfigLoader(write("s.yaml", "port: 70000\n")).load()
    error = info.value
    assert error.code == "CONFIG_VALIDATION_ERROR" and error.details == {}
    assert isinstance(error.__cause__, ValidationError)
    assert error.message == str(error.__cause__)
    assert "(from environment variable QUARLO_LOGGING)" in error.message
    assert "s.yaml)" in error.message and "port: expected an integer" in error.message


def test_sections_merge_per_top_level_key(write, monkeypatch):
    monkeypatch.setenv("QUARLO_DEBUG", "true")
    c = ConfigLoader(write("s.yml", "logging: {level: WARNING}\ndebug: false\n")).load()
    assert c.debug is True and c.logging.level == "WARNING"


@pytest.mark.parametrize("where", ["missing.yaml", "absolute", "under-a-file", "dangling-link", "pathlike"])
def test_a_path_at_which_nothing_exists_is_refused_naming_it_and_the_working_directory(
        tmp_path, monkeypatch, where):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "a-file.yaml").write_text("port: 9000\n")
    (tmp_path / "link.yaml").symlink_to(tmp_path / "gone.yaml")
    path = {"missing.yaml": "missing.yaml", "absolute": str(tmp_path / "missing.yaml"),
            "under-a-file": "a-file.yaml/settings.yaml", "dangling-link": "link.yaml",
            "pathlike": tmp_path / "nope.json"}[where]
    for load in (lambda: ConfigLoader(path).load(), lambda: ConfigLoader(path)._load_file(),
                 lambda: Engine(config_path=path)):
        with pytest.raises(ConfigValidationError) as info:
            load()
        assert info.value.code == "CONFIG_VALIDATION_ERROR"
        assert info.value.message == (
            f"configuration file {path} does not exist (working directory: {tmp_path}): pass the path of a YAML "
            "(.yaml, .yml) or JSON (.json) file, or None for the defaults")


def test_a_path_holding_a_nul_character_is_refused():
    with pytest.raises(ConfigValidationError, match=r"configuration file path 'set\\x00tings.yaml' holds a NUL"):
        ConfigLoader("set\0tings.yaml").load()


@pytest.mark.parametrize("name, shown", [
    ("settings.YAML", "has the suffix .YAML, which the configuration loader does not read (suffixes are compared "
                      "exactly): name it with .yaml"),
    ("app.JSON", "has the suffix .JSON, which the configuration loader does not read (suffixes are compared "
                 "exactly): name it with .json"),
    ("settings.yaml.bak", "has the suffix .bak, which the configuration loader does not read: write it as YAML "
                          "(.yaml, .yml) or JSON (.json)"),
    ("settings.txt", "has the suffix .txt, which the configuration loader does not read: write it as YAML "
                     "(.yaml, .yml) or JSON (.json)"),
    ("settings", "has no suffix, so the configuration loader cannot tell its format: write it as YAML (.yaml, "
                 ".yml) or JSON (.json)"),
    (".yaml", "has no suffix, so the configuration loader cannot tell its format"),
    ("settings.", "has no suffix, so the configuration loader cannot tell its format"),
])
def test_a_file_of_another_suffix_is_refused_naming_it(write, name, shown):
    path = write(name, "port: 9000\n")
    for load in (lambda: ConfigLoader(path).load(), lambda: Engine(config_path=path)):
        with pytest.raises(ConfigValidationError) as info:
            load()
        assert info.value.code == "CONFIG_VALIDATION_ERROR"
        assert info.value.message.startswith(f"configuration file {path} {shown}")


@pytest.mark.parametrize("name, text", [
    ("settings.toml", "this is [[[ not toml = =\n"),
    ("pyproject.toml", "[tool.quarlo]\napp_name = 'demo'\n"),
    ("settings.TOML", "app_name = 'demo'\n"),
])
def test_a_toml_file_is_refused_naming_it(write, name, text):
    path = write(name, text)
    with pytest.raises(ConfigValidationError) as info:
        ConfigLoader(path).load()
    assert info.value.code == "CONFIG_VALIDATION_ERROR"
    assert info.value.message == (f"configuration file {path} is TOML, which the configuration loader does not "
                                  "read: write it as YAML (.yaml, .yml) or JSON (.json)")


def test_section_keys_and_logging_level_from_a_file_are_refused(write):
    for text, expected in [("logging:\n  level: LOUD\n", "logging.level: expected one of CRITICAL"),
                           ("logging:\n  levle: DEBUG\n", "logging.levle: unknown field: LoggingConfig")]:
        with pytest.raises(ConfigValidationError, match=expected) as info:
            ConfigLoader(write("s.yaml", text)).load()
        assert isinstance(info.value.__cause__, ValidationError)


def test_multi_dot_name_is_read_as_yaml(write):
    assert ConfigLoader(write("settings.prod.yml", "port: 9001\n")).load().port == 9001


@pytest.mark.parametrize("text", ["", "# only a comment\n", "null\n", "false\n", "0\n", "[]\n", "{}\n", "''\n"])
def test_empty_yaml_documents(write, text):
    assert ConfigLoader(write("e.yaml", text))._load_file() == {}


def test_malformed_yaml_names_file_line_and_column(write):
    path = write("bad.yaml", "app_name: x\nlogging: [1, 2\n")
    with pytest.raises(ConfigYAMLError) as info:
        ConfigLoader(path).load()
    error = info.value
    assert isinstance(error, ValueError) and not isinstance(error, ConfigValidationError)
    assert (error.path, error.line) == (path, 3) and error.column >= 1
    assert str(error).startswith(f"{path}, line 3, column")


@pytest.mark.parametrize("text, line", [("app_name: 'open\n", 1), ('port: 1\napp_name: "open\n\n', 2)])
def test_unclosed_quoted_scalar_is_malformed(write, text, line):
    path = write("q.yaml", text)
    with pytest.raises(ConfigYAMLError) as info:
        ConfigLoader(path).load()
    assert info.value.line == line and "not closed" in info.value.problem


def test_unsafe_yaml_tags_are_refused(write):
    with pytest.raises(ConfigYAMLError, match="unsupported tag"):
        ConfigLoader(write("x.yaml", "app_name: !!python/object/apply:os.system ['true']\n")).load()


@pytest.mark.parametrize("text, line, column", [
    (b'{"port": 9000}\0garbage', 1, 15),
    (b'{"port": 9000}\n\0', 2, 1),
    (b'{"port": 90\000}', 1, 12),
    (b'{"app_name": "a\0b"}', 1, 16),
])
def test_a_json_file_holding_a_nul_byte_is_refused_naming_it(tmp_path, text, line, column):
    path = tmp_path / "nul.json"
    path.write_bytes(text)
    with pytest.raises(json.JSONDecodeError) as info:
        ConfigLoader(str(path)).load()
    assert info.value.msg.startswith("invalid character U+0000 (NUL)") and f" in {path}" in info.value.msg
    assert (info.value.lineno, info.value.colno) == (line, column)


@pytest.mark.parametrize("text, line, column", [
    (b"logging:\n  level: INFO\n  \0format: json\n", 3, 3),
    (b'app_name: "a\0b"\n', 1, 13),
    (b"app_name: demo\0\n", 1, 15),
])
def test_a_yaml_file_holding_a_nul_byte_is_refused_naming_it(tmp_path, text, line, column):
    path = tmp_path / "nul.yaml"
    path.write_bytes(text)
    with pytest.raises(ConfigYAMLError) as info:
        ConfigLoader(str(path)).load()
    assert str(info.value).startswith(f"{path}, line {line}, column {column}: invalid character U+0000 (NUL)")
    assert (info.value.path, info.value.line, info.value.column) == (str(path), line, column)


def refusal(path, kind, limit, line, column, char):
    return (f"configuration file {path}: {kind} nested too deeply: "
            + ("arrays and objects" if kind == "JSON" else "sequences and mappings")
            + f" nest at most {limit} levels, and level {limit + 1} opens at line {line} column {column} (char {char})")


def test_a_json_file_nests_as_deep_as_the_json_reader_takes_and_no_deeper(write):
    path = write("deep.json", '{"memory": {"options": ' + "[" * 998 + "]" * 998 + "}}")  # 1000 levels
    options = ConfigLoader(path)._load_file()["memory"]["options"]
    for _ in range(997):
        (options,) = options
    assert options == []
    path = write("deeper.json", '{"memory": {"options": ' + "[" * 999 + "]" * 999 + "}}")
    with pytest.raises(RecursionError) as info:
        ConfigLoader(path).load()
    assert str(info.value) == refusal(path, "JSON", 1000, 1, 23 + 999, 23 + 998)  # the 999th bracket


def char_at(text, line, column):
    """The character offset of a 1-based line and column of `text`."""
    return sum(len(l) + 1 for l in text.split("\n")[:line - 1]) + column - 1


# Documents of `n` levels, and where level 401 opens when n is 401.
YAML_SHAPES = {
    "block mappings": (lambda n: "".join("  " * i + f"k{i}:\n" for i in range(n - 1)) + "  " * (n - 1) + "leaf: 1\n",
                       401, 801),
    "flow sequences": (lambda n: "app_name: x\nmemory: " + "[" * (n - 1) + "]" * (n - 1) + "\n", 2, 408),
    "block sequences": (lambda n: "memory:\n" + "".join("  " * i + "-\n" for i in range(n - 2)) + "  " * (n - 2)
                        + "- x\n", 401, 799),
    "compact sequences, then a flow mapping": (lambda n: "memory:\n  options:\n    " + "- " * (n - 3) + "{deep: 1}\n",
                                               3, 801),
}


def assert_yaml_nesting_refused(info, path, line, column, text):
    assert isinstance(info.value, ConfigYAMLError) and not isinstance(info.value, RecursionError)
    problem = refusal(path, "YAML", 400, line, column, char_at(text, line, column)).split(": ", 1)[1]
    assert (info.value.path, info.value.line, info.value.column, info.value.problem) == (path, line, column, problem)
    assert str(info.value) == f"{path}, line {line}, column {column}: {problem}"


@pytest.mark.parametrize("shape", YAML_SHAPES)
def test_a_yaml_file_nests_to_the_limit_and_is_refused_past_it_naming_file_and_place(write, shape):
    make, line, column = YAML_SHAPES[shape]
    assert ConfigLoader(write("ok.yaml", make(400)))._load_file()
    deep = make(401)
    path = write("deep.yaml", deep)
    with pytest.raises(ConfigYAMLError) as info:
        ConfigLoader(path).load()
    assert_yaml_nesting_refused(info, path, line, column, deep)


@pytest.mark.parametrize("shape", ["block mappings", "flow sequences", "block sequences"])
def test_a_yaml_file_of_600_levels_is_a_yaml_error_not_a_recursion_error(write, shape):
    make, line, column = YAML_SHAPES[shape]
    deep = make(600)
    path = write("deep.yaml", deep)
    for attempt in (lambda: ConfigLoader(path).load(), lambda: Engine(config_path=path)):
        with pytest.raises(ConfigYAMLError) as info:
            attempt()
        assert_yaml_nesting_refused(info, path, line, column, deep)


def test_yaml_nesting_is_counted_past_scalars_comments_and_quotes(write):
    # Brackets, dashes and keys inside block scalars, quoted scalars and comments open nothing.
    text = ("a: |\n  - - [[[[\n  k: {{\nb: '[[[[ ''{'\nc: \"{{{ \\\" [[\" # [[[[\nd: [x, '[', \"]\", [y]] # [[\n"
            + "e: " + "[" * 399 + "]" * 399 + "\n")
    got = ConfigLoader(write("ok.yaml", text))._load_file()
    assert (got["a"], got["b"], got["c"], got["d"]) == ("- - [[[[\nk: {{\n", "[[[[ '{", '{{{ " [[', ["x", "[", "]", ["y"]])


def test_yaml_nesting_past_the_limit_through_aliases_or_the_parsers_own_count_is_refused(write):
    # The text nests 301 levels at most; the alias puts 300 of them under 200 more.
    text = "base: &b " + "[" * 300 + "]" * 300 + "\nuse: " + "{k: " * 199 + "*b" + "}" * 199 + "\n"
    path = write("alias.yaml", text)
    with pytest.raises(ConfigYAMLError) as info:
        ConfigLoader(path)._load_file()
    assert info.value.problem.startswith("YAML nested too deeply: sequences and mappings nest at most 400 levels, "
                                         "aliases expanded")
    # Single pairs in flow sequences are mappings of their own, which the parser counts as levels.
    path = write("pairs.yaml", "a: " + "[k: " * 300 + "1" + "]" * 300 + "\n")
    with pytest.raises(ConfigYAMLError, match=re.escape(": YAML nested too deeply")):
        ConfigLoader(path)._load_file()
    # Far past the parser's own guard, in a child: the refusal comes before any of it is built.
    path = write("bomb.yaml", "a: " + "[" * 100000 + "\n")
    child = ("import sys\nfrom quarlo.config import ConfigLoader\nfrom quarlo.config.loader import ConfigYAMLError\n"
             "try:\n    ConfigLoader(sys.argv[1]).load()\nexcept ConfigYAMLError as e:\n    print(e.problem)\n")
    done = subprocess.run([sys.executable, "-c", child, path], capture_output=True, text=True, timeout=120,
                          env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.startswith("YAML nested too deeply")


@pytest.mark.parametrize("text", [
    '{"memory": ' + "[" * 100000 + "]" * 100000 + ', "app_name": "x"}',
    "[" * 100000,
], ids=["a deep value then a member", "never closed"])
def test_a_json_file_nested_far_too_deeply_is_refused_without_building_it(write, text):
    # A deep value followed by more members overflowed the stack while the reader built it.
    path = write("deeper.json", text)
    child = (
        "import sys\n"
        "from quarlo.config import ConfigLoader\n"
        "try:\n"
        "    ConfigLoader(sys.argv[1]).load()\n"
        "except RecursionError as e:\n"
        "    print(e)\n"
    )
    done = subprocess.run([sys.executable, "-c", child, path], capture_output=True, text=True, timeout=120,
                          env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.strip().startswith(f"configuration file {path}: JSON nested too deeply: arrays and objects "
                                          "nest at most 1000 levels, and level 1001 opens at line 1")


def test_malformed_json_raises_json_decode_error(write):
    path = write("bad.json", '{\n  "port": 1,\n  "x": nope\n}')
    with pytest.raises(json.JSONDecodeError) as info:
        ConfigLoader(path).load()
    assert (info.value.lineno, info.value.colno, info.value.pos) == (3, 8, 22)
    assert "bad.json" in info.value.msg
    with pytest.raises(json.JSONDecodeError):
        ConfigLoader(write("empty.json", "")).load()


def generated_json_values(count, seed=110):
    """JSON value texts json.loads reads, built from the tokens a stricter reader refuses (NaN, the
    infinities, numbers past a double's range, escaped lone surrogates) among ordinary ones."""
    rng = random.Random(seed)
    atoms = ["NaN", "Infinity", "-Infinity", "1e400", "-1e400", "1e-400", "-0.0", "0", "12345678901234567890123",
             '"\\ud800"', '"\\udfff"', '"a\\ud83d"', '"\\ud83d\\ude00"', '"\\u0000"', "true", "null", '"x"', "1.5E+3"]
    names = ['"a"', '"\\ud800"', '"\\udc00"', '"\\u0061x"', '"NaN"']

    def value(depth):
        roll = rng.random()
        if depth > 3 or roll < 0.5:
            return rng.choice(atoms)
        if roll < 0.75:
            return "[" + ", ".join(value(depth + 1) for _ in range(rng.randint(0, 3))) + "]"
        return "{" + ", ".join(f"{name}: {value(depth + 1)}" for name in rng.sample(names, rng.randint(0, 3))) + "}"

    return [value(0) for _ in range(count)]


def test_a_json_file_reads_every_value_json_loads_reads(write):
    values = generated_json_values(400)
    text = '{"swarm": {"metadata": {' + ", ".join(f'"v{i}": {v}' for i, v in enumerate(values)) + "}}}"
    got = ConfigLoader(write("values.json", text))._load_file()["swarm"]["metadata"]
    want = json.loads(text)["swarm"]["metadata"]
    for i, value in enumerate(values):
        assert repr(got[f"v{i}"]) == repr(want[f"v{i}"]), value  # repr: NaN equals nothing, its text does
    # A key set twice is refused all the same, among such values.
    with pytest.raises(ConfigValidationError, match="the key 'x' is set twice in swarm"):
        ConfigLoader(write("twice.json", '{"swarm": {"x": NaN, "y": [Infinity], "x": "\\ud800"}}'))._load_file()


@pytest.mark.parametrize("text, refusal", [
    ('{"port": 1e999}', "port: expected an integer from 1 to 65535, got float inf"),
    ('{"port": NaN}', "port: expected an integer from 1 to 65535, got float nan"),
    ('{"tools": {"timeout": -Infinity}}', "tools.timeout: expected a positive finite number of seconds, got float -inf"),
    ('{"observability": {"sampling_rate": NaN}}', "observability.sampling_rate: expected a number that is not NaN"),
], ids=["past a double", "NaN", "an infinite time", "a NaN rate"])
def test_a_json_value_the_configuration_cannot_use_is_refused_by_its_field(write, text, refusal):
    path = write("c.json", text)
    assert repr(ConfigLoader(path)._load_file()) == repr(json.loads(text))
    with pytest.raises(ConfigValidationError, match=re.escape(refusal)):
        ConfigLoader(path).load()


async def test_a_lone_surrogate_from_a_json_file_is_text_the_engine_starts_with(write, capsys):
    config = ConfigLoader(write("c.json", '{"app_name": "app\\udc80", "logging": {"format": "text"}}')).load()
    assert config.app_name == "app\udc80"
    async with Engine(config) as engine:
        assert engine.is_running


# An integer past 64 bits, as a file or the environment gives it.
def port_from(source, digits, write, monkeypatch):
    if source == "environment":
        monkeypatch.setenv("QUARLO_PORT", digits)
        return ConfigLoader()
    name = "c.yaml" if source == "yaml" else "c.json"
    return ConfigLoader(write(name, f"port: {digits}\n" if source == "yaml" else f'{{"port": {digits}}}'))


@pytest.mark.parametrize("source", ["yaml", "json", "environment"])
def test_a_port_past_64_bits_is_an_integer_out_of_range(source, write, monkeypatch):
    with pytest.raises(ConfigValidationError) as info:
        port_from(source, "1" * 30, write, monkeypatch).load()
    assert f"port: expected an integer from 1 to 65535, got int {'1' * 30}, out of range" in info.value.message
    shown = {"yaml": "configuration file ", "json": "configuration file ", "environment": "environment variable "}
    with pytest.raises(ConfigValidationError) as info:
        port_from(source, "1" * 5000, write, monkeypatch).load()
    assert info.value.code == "CONFIG_VALIDATION_ERROR"
    assert info.value.message.startswith(shown[source])
    assert info.value.message.endswith(
        ": port is an integer of 5000 digits, out of range: port takes an integer from 1 to 65535")


def test_integers_past_64_bits_are_read_exactly_and_a_float_stays_a_float(write):
    big = 123456789012345678901234567890
    c = ConfigLoader(write("s.yaml", f"swarm:\n  max_sessions: {big}\n  floor: -{big}\n  real: !!float {big}\n")).load()
    assert c.swarm == {"max_sessions": big, "floor": -big, "real": float(big)}
    c = ConfigLoader(write("s.json", json.dumps({"knowledge": {"options": {"cache_ttl": big}}}))).load()
    assert c.knowledge.options["cache_ttl"] == big and type(c.knowledge.options["cache_ttl"]) is int
    with pytest.raises(ConfigValidationError, match="port: expected an integer from 1 to 65535, got float 1e\\+30"):
        ConfigLoader(write("f.yaml", "port: 1.0e+30\n")).load()


def test_an_integer_past_the_digit_limit_outside_the_schema_names_where_it_stands(write):
    path = write("s.yaml", "swarm:\n  limits: [1, " + "7" * 4301 + "]\n")
    with pytest.raises(ConfigValidationError) as info:
        ConfigLoader(path).load()
    assert info.value.message == (
        f"configuration file {path}: swarm.limits[1] is an integer of 4301 digits, out of range: "
        "integers of more than 4300 digits are not read (the interpreter's limit, sys.get_int_max_str_digits())")


@pytest.mark.parametrize("name, text", [("n.json", "null"), ("l.json", "[1]"), ("l.yaml", "- a\n"), ("s.yaml", "hello\n")])
def test_top_level_not_a_mapping_is_a_type_error(write, name, text):
    with pytest.raises(TypeError, match="must hold a mapping"):
        ConfigLoader(write(name, text)).load()


def test_unreadable_paths_pass_os_errors(tmp_path, write):
    with pytest.raises(IsADirectoryError):
        ConfigLoader(str(tmp_path)).load()
    with pytest.raises(UnicodeDecodeError):
        path = tmp_path / "latin.yaml"
        path.write_bytes(b"app_name: caf\xe9\n")
        ConfigLoader(str(path)).load()
    if os.geteuid() != 0:
        path = write("secret.yaml", "port: 1\n")
        os.chmod(path, 0)
        with pytest.raises(PermissionError):
            ConfigLoader(path).load()


def test_key_order_is_the_files_then_the_environments(write, monkeypatch):
    monkeypatch.setenv("QUARLO_DEBUG", "1")
    seen = []
    monkeypatch.setattr(loader_module, "warn_unhonoured", lambda raw: seen.append(list(raw)))
    ConfigLoader(write("o.yaml", "port: 9000\napp_name: a\ndebug: false\n")).load()
    assert seen == [["port", "app_name", "debug"]]


@pytest.mark.parametrize("text, refused", [
    ("providers: {openai: {model: m}}\nbogus: 1\n", "bogus: unknown field"),
    ("providers: {openai: {base_url: http://x}}\n", "providers.openai.base_url: unknown field: ProviderConfig"),
    ("agents: {a: {bogus: 1}}\n", "agents.a.bogus: unknown field: AgentConfig"),
    ("prediction: {store_path: p.db}\n", "prediction.store_path: unknown field: PredictionConfig"),
    ("prediction: {list_default_limit: 3}\n", "prediction.list_default_limit: unknown field: PredictionConfig"),
])
def test_a_refused_key_is_told_by_the_refusal_alone(write, caplog, text, refused):
    path = write("u.yaml", text)
    with caplog.at_level(logging.WARNING, logger="quarlo.config.honesty"):
        with pytest.raises(ConfigValidationError, match=refused):
            ConfigLoader(path).load()
    assert [r.getMessage() for r in caplog.records] == []


def test_a_configuration_taken_by_the_schema_logs_its_notes(write, caplog):
    path = write("n.yaml", "providers: {openai: {model: m}}\nprediction: {options: {max_rounds: 2}}\n")
    with caplog.at_level(logging.WARNING, logger="quarlo.config.honesty"):
        ConfigLoader(path).load()
    messages = [r.getMessage() for r in caplog.records]
    assert len(messages) == 2 and messages[0].startswith("config section 'providers' parsed but")
    assert messages[1].startswith("config key prediction.options.'max_rounds' parsed but")


def test_each_load_reads_anew(write):
    path = write("r.yaml", "port: 9000\n")
    loader = ConfigLoader(path)
    first = loader.load()
    with open(path, "w") as f:
        f.write("port: 9001\n")
    assert (first.port, loader.load().port) == (9000, 9001)


@pytest.mark.parametrize("name", ["latin.yaml", "latin.json"])
def test_a_file_that_is_not_utf8_names_itself(tmp_path, name):
    path = tmp_path / name
    path.write_bytes(b'{"app_name": "caf\xe9"}\n' if name.endswith(".json") else b"app_name: caf\xe9\n")
    with pytest.raises(UnicodeDecodeError) as info:
        ConfigLoader(str(path)).load()
    error = info.value
    assert (error.encoding, error.reason, error.start) == ("utf-8", f"invalid UTF-8 in {path}", 17 - 4 * name.endswith(".yaml"))


DASH = ": a mapping sets a key once, and one value would replace the other without a word; remove one of them"


@pytest.mark.parametrize("name, text, key, where, lines", [
    ("c.yaml", "port: 9000\napp_name: x\nport: 9001\n", "port", "at the top level", [1, 3]),
    ("c.yaml", "logging:\n  level: INFO\n  format: json\n  level: DEBUG\n", "level", "in logging", [2, 4]),
    ("c.yaml", "search:\n  analyzers: [{a: 1, a: 2}]\n", "a", "in search.analyzers[0]", [2, 2]),
    ("c.json", '{"port": 9000,\n "memory": {"options": {"k": 1,\n   "k": 2}}}', "k", "in memory.options", [2, 3]),
    ("c.json", '{"debug": true,\n "debug": false}', "debug", "at the top level", [1, 2]),
])
def test_a_key_set_twice_is_refused_naming_it_the_file_and_both_lines(write, name, text, key, where, lines):
    path = write(name, text)
    with pytest.raises(ConfigValidationError) as info:
        ConfigLoader(path).load()
    error = info.value
    shown = f"both on line {lines[0]}" if lines[0] == lines[1] else f"at lines {lines[0]} and {lines[1]}"
    assert error.message == f"configuration file {path}: the key '{key}' is set twice {where}, {shown}" + DASH
    assert error.code == "CONFIG_VALIDATION_ERROR"
    assert (error.details["path"], error.details["key"], error.details["lines"]) == (path, key, lines)


def test_merged_keys_are_overridden_not_duplicated(write):
    c = ConfigLoader(write("m.yaml", "swarm:\n  base: &b {x: 1, y: 2}\n  use:\n    <<: *b\n    x: 9\n")).load()
    assert c.swarm["use"] == {"x": 9, "y": 2}


def test_nesting_is_counted_as_the_parser_reads_the_text(write):
    # 400 levels of mappings whose last value, a plain scalar, goes on on a line that starts with "- ":
    # the parser reads one scalar, "b - c", so the file nests 400 levels, within the limit.
    lines = ["  " * i + f"k{i}:" for i in range(400)]
    lines[-1] += " b"
    text = "memory:\n  options:\n" + "\n".join("    " + line for line in lines[2:]) + "\n" + " " * 804 + "- c\n"
    value = ConfigLoader(write("deep.yaml", text))._load_file()["memory"]["options"]
    for i in range(2, 400):
        value = value[f"k{i}"]
    assert value == "b - c"


@pytest.mark.parametrize("text, line, column", [
    ("logging:\n\tlevel: INFO\n", 2, 1),
    ("logging:\n  level: INFO\n\tformat: json\n", 3, 1),
    ("search:\n  analyzers:\n    - a\n  \t- b\n", 4, 3),
])
def test_a_tab_in_the_indentation_is_named_as_such(write, text, line, column):
    path = write("tabs.yaml", text)
    with pytest.raises(ConfigYAMLError) as info:
        ConfigLoader(path).load()
    error = info.value
    assert (error.path, error.line, error.column) == (path, line, column)
    assert str(error).startswith(f"{path}, line {line}, column {column}: this line is indented with a tab, and YAML "
                                 "indents with spaces only: replace the tab with spaces (the parser: ")


@pytest.mark.parametrize("text, location, expected", [
    ("providers:\n  openai:\n    timeout: .nan\n", "providers.openai.timeout", "a number that is not NaN"),
    ("tools:\n  timeout: .NaN\n", "tools.timeout", "a positive finite number of seconds"),
    ("observability:\n  sampling_rate: .nan\n", "observability.sampling_rate", "a number that is not NaN"),
], ids=["provider-timeout", "tool-timeout", "sampling-rate"])
def test_a_nan_time_or_rate_in_a_file_is_refused_naming_the_field(write, text, location, expected):
    with pytest.raises(ConfigValidationError) as info:
        ConfigLoader(write("s.yaml", text)).load()
    assert f"{location}: expected {expected}, got float nan" in info.value.message


@pytest.mark.parametrize("value, shown", [("-1", "int -1"), ("0", "int 0"), ("-0.5", "float -0.5"), (".inf", "float inf"),
                                          ("-.inf", "float -inf"), ("1e400", "float inf")])
def test_a_tool_timeout_that_limits_nothing_is_refused_naming_it(write, value, shown):
    with pytest.raises(ConfigValidationError) as info:
        ConfigLoader(write("s.yaml", f"tools:\n  timeout: {value}\n")).load()
    assert f"tools.timeout: expected a positive finite number of seconds, got {shown}" in info.value.message
    with pytest.raises(ValidationError, match="tools.timeout: expected a positive finite number"):
        Config(tools={"timeout": float(value.replace(".inf", "inf"))})


def test_tool_timeouts_up_to_a_billion_seconds_are_kept_and_provider_times_as_given(write):
    c = ConfigLoader(write("s.yaml", "tools:\n  timeout: 1e9\nproviders:\n  p:\n    timeout: -1\n")).load()
    assert c.tools.timeout == 1e9 and c.providers["p"].timeout == -1.0
    assert Config(tools={"timeout": 1e-9}).tools.timeout == 1e-9


@pytest.mark.parametrize("value, shown", [(2**64, "int 18446744073709551616"), (2**63 - 1, "int 9223372036854775807"),
                                          (1e10, "float 10000000000.0")])
def test_a_tool_timeout_past_any_wait_is_refused_as_inf_is(value, shown):
    # No clock waits that long: such a limit limits nothing, as inf does.
    with pytest.raises(ValidationError, match=re.escape(f"tools.timeout: expected a positive number of seconds up to "
                                                        f"1e9, got {shown}")):
        Config(tools={"timeout": value})
