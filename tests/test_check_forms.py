"""scripts/check-forms names every form it guards: each is planted in a file of a scratch tree that
holds only the script, an empty allow-list and the planted files, and the script must name that file
with that form (and fail), while the kit's homes stay exempt from all but the forms no file may hold.
"""
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
SCRIPT = ROOT / "scripts" / "check-forms"

# form -> (path under src/, text): the smallest code that is the form.
PLANTED = {
    "clock": ("quarlo/planted/clock.cpp", "double Now() { return std::chrono::steady_clock::now(); }\n"),
    "worker": ("quarlo/planted/worker.cpp", "void F(py::object loop) { loop.attr(\"run_in_executor\")(py::none()); }\n"),
    "type-call": ("quarlo/planted/type_call.cpp",
                  "py::object C() { return qo::py::Imported(qo::py::ImportName::kBuiltinsType)(\"X\", b, ns); }\n"),
    "enum": ("quarlo/planted/enum.cpp",
             "py::object E() { return qo::py::Imported(qo::py::ImportName::kEnumStrEnum)(\"Color\", n); }\n"),
    "gc-slots": ("quarlo/planted/gc_slots.cpp", "void S(PyTypeObject* type) { type->tp_traverse = Traverse; }\n"),
    "raw-error": ("quarlo/planted/raw_error.cpp", "void R() { PyErr_SetString(PyExc_ValueError, \"bad\"); }\n"),
    "logger": ("quarlo/planted/logger.cpp", "py::object L(py::object logging) { return logging.attr(\"getLogger\")(\"x\"); }\n"),
    "python-source": ("quarlo/planted/python_source.cpp", "void P() { py::exec(\"x = 1\"); }\n"),
    "plain-function-maker": ("quarlo/planted/plain_function.cpp", "auto f = MakePlainFunction(\"f\", body);\n"),
    "instance-dict": ("quarlo/planted/instance_dict.cpp", "PyObject** D(PyObject* o) { return _PyObject_GetDictPtr(o); }\n"),
    "instance-state": ("quarlo/planted/instance_state.cpp", "void I(py::object self) { self.attr(\"_cache\") = py::dict(); }\n"),
    "module-by-string": ("quarlo/planted/module_by_string.cpp",
                         "py::object M() { return py::module_::import(\"quarlo.memory\").attr(\"X\"); }\n"),
    "namespace": ("quarlo/planted/namespace.cpp", "namespace qo {\nint x;\n}\n"),
    "record-kit": ("quarlo/planted/record_kit.cpp", "void K() { RecordSpec spec; }\n"),
    "gc-untrack": ("quarlo/planted/gc_untrack.cpp", "void U(PyObject* o) { PyObject_GC_UnTrack(o); }\n"),
    "raw-global": ("quarlo/planted/raw_global.cpp", "PyObject* g_cache = nullptr;\n"),
    "accessor-by-string": ("quarlo/planted/accessor.cpp", "QO_ERROR_CLASS_ACCESSOR(MyError, \"quarlo.errors\");\n"),
    "import-by-string": ("quarlo/planted/import_by_string.cpp", "py::object J() { return ImportAttr(\"json\", \"dumps\"); }\n"),
    "gc-plain-members": ("quarlo/planted/gc_plain_members.cpp",
                         "struct S {\n  int Traverse(visitproc visit, void* arg) const {\n    Py_VISIT(a_.ptr());\n"
                         "    return 0;\n  }\n};\n"),
    "value-helper": ("quarlo/planted/value_helper.cpp",
                     "py::object Steal(PyObject* o) { return py::reinterpret_steal<py::object>(o); }\n"),
    "set-add": ("quarlo/planted/set_add.cpp", "void A(py::set& seen, py::handle v) { seen.add(v); }\n"),
    "static-import": ("quarlo/planted/static_import.cpp",
                      "void S() {\n  static py::handle cls = qo::py::Imported(qo::py::ImportName::kTimestamp);\n}\n"),
    "datetime-import": ("quarlo/planted/datetime_import.cpp",
                        "void D() { if (PyDateTimeAPI == nullptr) { PyDateTime_IMPORT; } }\n"),
    "truth-test": ("quarlo/planted/truth_test.cpp", "bool T(PyObject* o) { return PyObject_IsTrue(o) == 1; }\n"),
    "log-call": ("quarlo/planted/log_call.cpp", "void W(py::object logger) { logger.attr(\"warning\")(\"x\"); }\n"),
    "logger-helper": ("quarlo/planted/logger_helper.cpp",
                      "// The module's logger.\npy::object Log() { return qo::py::HostLogger(\"quarlo.x\"); }\n"),
    "json-reader": ("quarlo/planted/json_reader.cpp",
                    "qo::Json R(const std::string& body) { return qo::Json::parse(body, nullptr, false); }\n"),
    "json-writer": ("quarlo/planted/json_writer.cpp",
                    "py::object E(py::object v) { return qo::py::Imported(qo::py::ImportName::kJsonDumps)(v); }\n"),
    "retry-loop": ("quarlo/planted/retry_loop.cpp", "void L() { for (int attempt = 0; attempt < 3; ++attempt) {} }\n"),
    "pcre2": ("quarlo/planted/pcre2.cpp", "#include <pcre2.h>\n"),
    "gil-guard": ("quarlo/planted/gil_guard.cpp", "void G() { py::gil_scoped_release release; Work(); }\n"),
    "gil-offer": ("quarlo/planted/gil_offer.cpp", "void L() { for (;;) { qo::py::LetWaitingThreadsIn(); } }\n"),
    "blocking-wait": ("quarlo/planted/blocking_wait.cpp",
                      "void W(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }\n"),
    "backoff": ("quarlo/planted/backoff.cpp", "double D(int attempt) { return 100.0 * std::pow(2.0, attempt); }  // delay\n"),
    "isinstance-result": ("quarlo/planted/isinstance.cpp",
                          "bool M(py::handle v, py::handle c) { return PyObject_IsInstance(v.ptr(), c.ptr()) == 1; }\n"),
    "lib-json-parse": ("lib/planted/json_parse.cpp", "qo::Json Read(std::string_view t) { return qo::Json::parse(t); }\n"),
    "lib-thread": ("lib/planted/lib_thread.cpp", "void S() { std::thread worker([] {}); worker.join(); }\n"),
    "pool-size": ("quarlo/planted/pool_size.cpp", "unsigned N() { return std::thread::hardware_concurrency(); }\n"),
    "warning": ("quarlo/planted/warning.cpp", "void W() { PyErr_WarnEx(PyExc_DeprecationWarning, \"old\", 1); }\n"),
    "text-home": ("lib/planted/text_home.cpp", "namespace qo::text {\nint x;\n}\n"),
    "rag-includes-runtime": ("quarlo/rag/planted.cpp", "#include \"quarlo/runtime/agent/runtime.hpp\"\n"),
    "coro-conditional": ("bridge/planted_conditional.cpp",
                         "qo::py::Task<> F(bool c, py::object a) {\n  co_await G(c ? a\n                : py::none());\n}\n"),
    "config-includes-observability": ("quarlo/config/planted.cpp", "#include \"quarlo/observability/base.hpp\"\n"),
    "unchecked-steal": ("quarlo/planted/unchecked_steal.cpp",
                        "py::dict C(py::handle d) { return py::reinterpret_steal<py::dict>(PyDict_Copy(d.ptr())); }\n"),
    "borrowed-item": ("bridge/planted_borrowed.cpp",
                      "void W(std::string& out, PyObject* list) {\n  const Py_ssize_t n = PyList_GET_SIZE(list);\n"
                      "  for (Py_ssize_t i = 0; i < n; ++i) out += qo::py::Repr(PyList_GET_ITEM(list, i));\n}\n"),
    "keyed-table": ("quarlo/planted/keyed_table.cpp", "struct S {\n  std::unordered_map<std::string, int> by_name;\n};\n"),
    "free-on-pool": ("quarlo/planted/free_on_pool.cpp",
                     "void F(std::shared_ptr<Big> kept) {\n  qo::parallel::Post([kept]() mutable { kept.reset(); });\n}\n"),
    "raw-maker": ("bridge/planted_raw_maker.cpp",
                  "PyObject* T(PyType_Spec* spec) { return (PyType_FromSpec)(spec); }\n"),
    "number-read": ("quarlo/planted/number_read.cpp", "long long N(py::handle v) { return qo::py::IntArg(v, \"n\"); }\n"),
    # The size forms hold in the kit's homes too.
    "long-file": ("bridge/planted_long.cpp", "int x;\n" * 1001),
    "long-function": ("bridge/planted_long_function.cpp", "void F() {\n" + "  Step();\n" * 150 + "}\n"),
}

FINDING = re.compile(r"^src/(\S+):(\d+): \[([\w-]+)\]", re.M)


def forms_of_script():
    listed = subprocess.run([sys.executable, str(SCRIPT), "--list"], capture_output=True, text=True, check=True).stdout
    return [line.split()[0] for line in listed.splitlines() if line.strip()]


@pytest.fixture
def scratch(tmp_path):
    (tmp_path / "scripts").mkdir()
    shutil.copy(SCRIPT, tmp_path / "scripts" / "check-forms")
    (tmp_path / "scripts" / "check-forms.allow").write_text("")
    (tmp_path / "src").mkdir()
    return tmp_path


def plant(root, files):
    for rel, text in files:
        path = root / "src" / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)


def run(root):
    done = subprocess.run([sys.executable, str(root / "scripts" / "check-forms")], capture_output=True, text=True)
    return done.returncode, {(m.group(1), m.group(3)) for m in FINDING.finditer(done.stdout)}, done.stdout


def test_every_form_has_a_planted_case():
    assert sorted(forms_of_script()) == sorted(PLANTED)


def test_each_planted_form_is_named_in_its_file(scratch):
    plant(scratch, PLANTED.values())
    code, found, out = run(scratch)
    assert code == 1, out
    missed = [form for form, (rel, _) in PLANTED.items() if (rel, form) not in found]
    assert not missed, out


def test_the_kit_homes_are_exempt_but_for_the_forms_no_file_may_hold(scratch):
    plant(scratch, [("bridge/error_home.cpp", PLANTED["raw-error"][1]),
                    ("lib/telemetry/clock_home.cpp", PLANTED["clock"][1])])
    code, found, out = run(scratch)
    assert (code, found) == (0, set()), out
    plant(scratch, [PLANTED["coro-conditional"]])
    code, found, out = run(scratch)
    assert code == 1 and found == {(PLANTED["coro-conditional"][0], "coro-conditional")}, out


# A method in a class, a function with a trailing return type, and one whose long lambda is its own
# length: each is a function of the file.
LONG_BODY = "  Step();\n" * 150


@pytest.mark.parametrize("text", [
    "struct S {\n  int Method() const {\n" + LONG_BODY + "  }\n};\n",
    "auto F(int a) -> int {\n" + LONG_BODY + "}\n",
    "void F() {\n  auto step = [&](int i) {\n" + LONG_BODY + "  };\n}\n",
], ids=["method", "trailing-return", "lambda"])
def test_a_long_function_is_named_in_any_of_its_shapes(scratch, text):
    plant(scratch, [("quarlo/planted/long.cpp", text)])
    code, found, out = run(scratch)
    assert code == 1 and found == {("quarlo/planted/long.cpp", "long-function")}, out


@pytest.mark.parametrize("text", [
    # A bind function is the module's binding table; a file of exactly the limit is within it.
    "void BindPlanted(py::module_& m) {\n" + "  m.def(\"f\", F);\n" * 300 + "}\n",
    "int x;\n" * 1000,
    # Braces in comments and literals, and control blocks, open no function.
    "void F() {\n" + "  if (a) {\n    Step();\n  }\n" * 30 + "  // }\n  Log(\"{\");\n}\n",
])
def test_what_the_size_forms_leave_alone(scratch, text):
    plant(scratch, [("quarlo/planted/sized.cpp", text)])
    code, found, out = run(scratch)
    assert (code, found) == (0, set()), out


def test_a_kernel_home_is_exempt_from_its_own_form_only(scratch):
    homes = {"pcre2": "lib/regex", "text-home": "lib/text", "lib-thread": "lib/parallel",
             "pool-size": "lib/parallel", "backoff": "lib/resilience"}
    plant(scratch, [(f"{home}/planted_{form.replace('-', '_')}.cpp", PLANTED[form][1]) for form, home in homes.items()])
    code, found, out = run(scratch)
    assert (code, found) == (0, set()), out
    # The wrapper of one library is no home of another's form.
    plant(scratch, [("lib/regex/planted_text_home.cpp", PLANTED["text-home"][1])])
    code, found, out = run(scratch)
    assert code == 1 and found == {("lib/regex/planted_text_home.cpp", "text-home")}, out


# Other spellings of a form, each of which a review once found the check blind to.
SPELLINGS = [
    ("lib-json-parse", "lib/planted/json_alias.cpp",
     "using PlainJson = nlohmann::json;\nPlainJson R(std::string_view t) { return PlainJson::parse(t, nullptr, false); }\n"),
    ("lib-json-parse", "lib/planted/json_lower.cpp", "auto m = json::parse(*text, nullptr, false);\n"),
    ("lib-json-parse", "lib/planted/json_header.hpp", "#include <nlohmann/json.hpp>\n"),
    ("lib-json-parse", "quarlo/planted/json_header.cpp", "#include <nlohmann/json.hpp>\n"),
    ("lib-json-parse", "lib/planted/json_literal.cpp", "auto j = R\"({\"a\": 1})\"_json;\n"),
    ("lib-thread", "lib/planted/thread_alias.cpp", "using Thread = std::thread;\n"),
    ("lib-thread", "lib/planted/thread_vector.cpp", "std::vector<std::thread> workers_;\n"),
    ("worker", "quarlo/planted/thread_vector.cpp", "std::vector<std::thread> workers;\n"),
    ("isinstance-result", "quarlo/planted/isinstance_next_line.cpp",
     "bool M(py::handle v, py::handle c) {\n  return PyObject_IsInstance(v.ptr(), c.ptr())\n         == 1;\n}\n"),
    ("backoff", "quarlo/planted/backoff_shift.cpp",
     "long D(int attempt) { return base_delay_ms * (1L << attempt); }\n"),
    ("gil-guard", "quarlo/planted/gil_ensure.cpp",
     "void C() {\n  PyGILState_STATE s = PyGILState_Ensure();\n  Call();\n  PyGILState_Release(s);\n}\n"),
    ("blocking-wait", "lib/planted/wait_for_seconds.cpp",
     "bool W(double s) { return cv_.wait_for(lock, std::chrono::duration<double>(s), [] { return false; }); }\n"),
    ("coro-conditional", "quarlo/planted/conditional_in_braces.cpp",
     "qo::py::Task<> F(bool c, py::object a) {\n  co_await G({c ? a : py::none()});\n}\n"),
    ("coro-conditional", "quarlo/planted/conditional_in_init.cpp",
     "qo::py::Task<> F(bool c, py::object a) {\n  co_await G(Args{c ? a : py::none(), 1});\n}\n"),
    ("unchecked-steal", "bridge/planted_steal_home.cpp",
     "py::object K(py::handle d) {\n  return py::reinterpret_steal<py::object>(\n      PyDict_Keys(d.ptr()));\n}\n"),
    ("unchecked-steal", "quarlo/planted/raw_used_unchecked.cpp",
     "void F(py::handle t) {\n  PyObject* item = PyLong_FromLong(1);\n  PyTuple_SET_ITEM(t.ptr(), 0, item);\n}\n"),
    ("unchecked-steal", "quarlo/planted/raw_made_once.cpp",
     "PyObject* Zero() {\n  static PyObject* const zero = PyFloat_FromDouble(0.0);\n  return Borrow(zero).release().ptr();\n}\n"),
    ("unchecked-steal", "quarlo/planted/handle_made_once.cpp",
     "bool F(py::handle v) {\n  static py::handle zero = PyLong_FromLong(0);\n"
     "  return PyObject_RichCompareBool(v.ptr(), zero.ptr(), Py_GT) == 1;\n}\n"),
    ("unchecked-steal", "quarlo/planted/raw_conditional.cpp",
     "void F(py::handle d, bool c) {\n  PyObject* out = c ? PyObject_CallNoArgs(d.ptr())\n"
     "                    : PyObject_Call(d.ptr(), e, k);\n  Py_XDECREF(out);\n}\n"),
    ("borrowed-item", "quarlo/planted/borrowed_dict_next.cpp",
     "void W(std::string& out, PyObject* d) {\n  PyObject *k, *v;\n  Py_ssize_t pos = 0;\n"
     "  while (PyDict_Next(d, &pos, &k, &v)) {\n    out += qo::py::Str(k);\n    out += qo::py::Str(v);\n  }\n}\n"),
    ("borrowed-item", "quarlo/planted/borrowed_range_list.cpp",
     "void W(py::list items) {\n  for (py::handle item : items) G(py::str(item));\n}\n"),
    ("borrowed-item", "quarlo/planted/borrowed_range_dict.cpp",
     "void W(py::handle d, py::dict h) {\n  for (auto [k, v] : py::reinterpret_borrow<py::dict>(d)) h[py::str(k)] = py::str(v);\n}\n"),
    ("borrowed-item", "quarlo/planted/borrowed_items_array.cpp",
     "double W(py::handle v) {\n  py::object fast = Fast(v);\n  Py_ssize_t n = PySequence_Fast_GET_SIZE(fast.ptr());\n"
     "  PyObject** items = PySequence_Fast_ITEMS(fast.ptr());\n  double sum = 0;\n"
     "  for (Py_ssize_t i = 0; i < n; ++i) sum += PyFloat_AsDouble(items[i]);\n  return sum;\n}\n"),
    ("borrowed-item", "quarlo/planted/borrowed_size_again_item_not_held.cpp",
     "bool W(PyObject* l, PyObject* y) {\n  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(l); ++i) {\n"
     "    PyObject* x = PyList_GET_ITEM(l, i);\n    if (PyObject_RichCompareBool(x, y, Py_EQ) == 1) return true;\n  }\n"
     "  return false;\n}\n"),
    ("borrowed-item", "quarlo/planted/borrowed_auto_list.cpp",
     "void W(py::handle o) {\n  auto items = py::reinterpret_borrow<py::list>(o);\n"
     "  for (py::handle item : items) G(py::str(item));\n}\n"),
    ("borrowed-item", "quarlo/planted/borrowed_empty_then_assigned.cpp",
     "void W(py::handle o) {\n  py::list items;\n  items = o.attr(\"items\");\n"
     "  for (py::handle item : items) G(py::str(item));\n}\n"),
    ("borrowed-item", "quarlo/planted/borrowed_read_in_lambda.cpp",
     "void W(std::string& out, PyObject* list) {\n  const Py_ssize_t n = PyList_GET_SIZE(list);\n"
     "  auto each = [&](Py_ssize_t i) { out += qo::py::Repr(PyList_GET_ITEM(list, i)); };\n"
     "  for (Py_ssize_t i = 0; i < n; ++i) each(i);\n}\n"),
    ("borrowed-item", "quarlo/planted/borrowed_auto_items_array.cpp",
     "std::vector<double> V(py::handle value) {\n  py::object seq = Steal(PySequence_Fast(value.ptr(), \"\"));\n"
     "  auto items = PySequence_Fast_ITEMS(seq.ptr());\n  std::vector<double> out;\n"
     "  auto where = [&](Py_ssize_t i) { return std::to_string(i); };\n"
     "  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.ptr()); ++i) {\n"
     "    out.push_back(PyFloat_AsDouble(items[i]));\n    if (std::isnan(out.back())) Refuse(where(i));\n  }\n"
     "  return out;\n}\n"),
    ("borrowed-item", "quarlo/planted/borrowed_formatted.cpp",
     "void W(std::vector<py::object>& out, PyObject* list) {\n  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {\n"
     "    out.push_back(Steal(PyUnicode_FromFormat(\"item %S\", PyList_GET_ITEM(list, i))));\n  }\n}\n"),
    ("number-read", "quarlo/planted/number_c_api.cpp",
     "long long N(py::handle v) {\n  int overflow = 0;\n  return PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);\n}\n"),
    ("number-read", "quarlo/planted/number_float.cpp", "double F(py::handle v) { return PyFloat_AsDouble(v.ptr()); }\n"),
    ("number-read", "quarlo/planted/number_cast.cpp", "double F(py::handle v) { return py::cast<double>(v); }\n"),
    ("number-read", "quarlo/planted/number_member_cast.cpp",
     "std::size_t F(py::object v) { return v.attr(\"n\").cast<std::size_t>(); }\n"),
    ("number-read", "quarlo/planted/number_nan_check.cpp",
     "void F(py::handle v) { qo::py::RefuseNanTime(v, \"ttl\"); }\n"),
    ("unchecked-steal", "quarlo/planted/steal_used_first.cpp",
     "bool F(py::handle a) {\n  py::list keys = py::reinterpret_steal<py::list>(PyDict_Keys(a.ptr()));\n"
     "  if (!keys.equal(b)) return false;\n  return true;\n}\n"),
]


@pytest.mark.parametrize("form, rel, text", SPELLINGS, ids=[rel.split("/")[-1] for _, rel, _ in SPELLINGS])
def test_each_spelling_of_a_form_is_named(scratch, form, rel, text):
    plant(scratch, [(rel, text)])
    code, found, out = run(scratch)
    assert code == 1 and (rel, form) in found, out



# Once-only initialisers (a static's, std::call_once's) that can run Python code, however written:
# the spellings the tree held, each a form of its own.
ONCE_SPELLINGS = {
    "import_attr": "void R() {\n  static py::handle frozen = ImportAttr(\"dataclasses\", \"FrozenInstanceError\");\n}\n",
    "import_module": "PyObject* M() {\n  static PyObject* m = qo::py::ImportModule(\"quarlo.memory.x\").ptr();\n  return m;\n}\n",
    "enum_member": "py::handle C() {\n  static py::handle c =\n"
                   "      py::object(Imported(ImportName::kEvaluationStatus).attr(\"CANCELLED\")).release();\n  return c;\n}\n",
    "compiled_pattern": "py::handle P() {\n  static py::handle p =\n"
                        "      py::object(qo::py::Imported(qo::py::ImportName::kReCompile)(\"\\\\d+\")).release();\n"
                        "  return p;\n}\n",
    "record_view": "const RecordView& V() {\n  static auto* view = new qo::py::RecordView(qo::py::Imported("
                   "qo::py::ImportName::kToolContext), {\"tool_calls\"});\n  return *view;\n}\n",
    "file_helper": "py::object Sibling(py::handle cls, const char* name) {\n  return py::module_::import(\"x\").attr(name);\n}\n"
                   "void R() {\n  static py::handle cls = Sibling(Base(), \"NotFound\").release();\n}\n",
    "class_helper": "py::handle S() {\n  static py::handle s = py::object(py::handle(StatusClass()).attr(\"SETTLED\")).release();\n"
                    "  return s;\n}\n",
    "called_lambda": "py::handle V() {\n  static PyObject* var = [] {\n"
                     "    py::object cv = qo::py::Imported(qo::py::ImportName::kContextvarsContextVar)(\"x\");\n"
                     "    return cv.release().ptr();\n  }();\n  return var;\n}\n",
    "logger": "void W() {\n  static py::handle logger = qo::py::HostLogger(\"quarlo.x\");\n  Warn(logger);\n}\n",
    "static_member": "struct S {\n  static inline py::handle cls = qo::py::ImportAttr(\"decimal\", \"Decimal\");\n};\n",
    "call_once": "void F() {\n  static std::once_flag once;\n"
                 "  std::call_once(once, [] { g = qo::py::ImportModule(\"decimal\").release().ptr(); });\n}\n",
    # A new object the collector tracks: its allocation may run a collection, and a finaliser's code.
    "collected_object": "PyObject* Cache() {\n  static py::handle cache = py::dict().release();\n  return cache.ptr();\n}\n",
    "function_object": "void P() {\n  static PyObject* turn = Steal(PyCFunction_New(&kTurnDef, nullptr)).release().ptr();\n}\n",
    "named_lambda": "const Members& K() {\n  static const Members members = [] {\n"
                    "    auto status = [](const char* n) { return Enum(kStatus).attr(n).ptr(); };\n"
                    "    return Members{status(\"SENT\")};\n  }();\n  return members;\n}\n",
    "declared_function": "F D() {\n  static F dispatch = [] {\n    py::cpp_function probe([] {});\n"
                         "    return Of(probe);\n  }();\n  return dispatch;\n}\n",
    # The C API's own imports and slots: a capsule imported with its module, setattr, a protocol call.
    "capsule_import": "Api* A() {\n  static Api* api = [] {\n"
                      "    auto* p = static_cast<Api*>(PyCapsule_Import(PyDateTime_CAPSULE_NAME, 0));\n"
                      "    if (p == nullptr) throw py::error_already_set();\n    return p;\n  }();\n  return api;\n}\n",
    "slot_call": "void T() {\n  static PyObject* n = qo::py::Steal(PyNumber_Long(Base().ptr())).release().ptr();\n}\n",
    "reference": "const Members& M(py::handle cls) {\n  static const auto& members = MembersOf(cls);\n  return members;\n}\n"
                 "Members& MembersOf(py::handle cls) {\n  return *new Members(cls.attr(\"__members__\"));\n}\n",
    # Direct initialisation, in parentheses.
    "direct_import_attr": "void R() {\n  static py::handle frozen(ImportAttr(\"dataclasses\", \"FrozenInstanceError\"));\n}\n",
    "direct_auto_import": "py::object M() {\n  static auto m(py::module_::import(\"decimal\"));\n  return m;\n}\n",
    "direct_over_lines": "void R() {\n  static const py::object cls(\n      qo::py::Imported(qo::py::ImportName::kTimestamp).attr(\"now\"));\n}\n",
    # The package's own loader runs a module's bind function.
    "package_loader": "py::handle P() {\n  static py::handle m = qo::py::LoadModule(\"quarlo.memory\").release();\n  return m;\n}\n",
}


@pytest.mark.parametrize("text", ONCE_SPELLINGS.values(), ids=ONCE_SPELLINGS.keys())
def test_each_spelling_of_a_python_once_initialiser_is_named(scratch, text):
    plant(scratch, [("quarlo/planted/once.cpp", text)])
    code, found, out = run(scratch)
    assert code == 1 and ("quarlo/planted/once.cpp", "static-import") in found, out


@pytest.mark.parametrize("text", [
    # Values made by the bridge's helper, and initialisers that run no Python code.
    "py::handle F() {\n  return qo::py::Once([] { return qo::py::ImportAttr(\"decimal\", \"Decimal\"); });\n}\n",
    "void F() {\n  static PyObject* name = qo::py::Name(\"x\");\n"
    "  static PyObject* zero = qo::py::Steal(PyLong_FromLong(0)).release().ptr();\n  static py::handle s = py::str(\"x\").release();\n"
    "  static PyObject* no_args = qo::py::Steal(PyTuple_New(0)).release().ptr();\n}\n",
    # A lambda the initialiser only stores runs later; a function pointer's type is no call.
    "void F() {\n  static const Entry kEntries[] = {{\"a\", [](py::handle t) { return t.attr(\"x\"); }}};\n}\n",
    "void F() {\n  static PyMethodDef def = {\"f\", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&G)), METH_O,\n"
    "                            nullptr};\n}\n",
    "static bool IsNone(py::handle v) { return v.attr(\"x\").is_none(); }\n",
    # A slot the first caller fills with no guard held.
    "Api* A() {\n  static constinit std::atomic<Api*> api{nullptr};\n  if (Api* known = api.load()) return known;\n"
    "  Api* made = static_cast<Api*>(PyCapsule_Import(\"m.api\", 0));\n  api.store(made);\n  return made;\n}\n",
    # Parentheses after a static's name that hold a function's parameters, not an initialiser.
    "static py::object Wrap(py::handle obj, const char* name);\n"
    "static void Register(void (*done)(PyObject*), py::list items = py::list());\n"
    "struct S {\n  static py::object Make(py::handle cls) noexcept { return cls.attr(\"x\")(); }\n"
    "  static auto Of(py::handle cls) -> py::object { return cls.attr(\"y\")(); }\n};\n",
    # Direct initialisation that runs no Python code.
    "void F() {\n  static std::mutex mu(  );\n  static std::vector<int> sizes(16, 0);\n}\n",
], ids=["once", "no-python", "stored-lambda", "function-pointer", "static-function", "constinit-slot",
        "static-function-declarations", "direct-no-python"])
def test_lookalikes_of_a_python_once_initialiser_are_clean(scratch, text):
    plant(scratch, [("quarlo/planted/once.cpp", text)])
    code, found, out = run(scratch)
    assert ("quarlo/planted/once.cpp", "static-import") not in found, out


def test_an_import_table_row_is_its_form_under_any_id(scratch):
    plant(scratch, [("bridge/names.inc", 'QO_NAME(kWarnLater, "warnings", "warn")\n'
                                         'QO_NAME(kOsPath, "os", "path")\n'),
                    ("quarlo/planted/warn_row.cpp",
                     "void W() { qo::py::Imported(qo::py::ImportName::kWarnLater)(\"old\"); }\n"),
                    ("quarlo/planted/other_row.cpp", "py::object P() { return qo::py::Imported(qo::py::ImportName::kOsPath); }\n")])
    code, found, out = run(scratch)
    assert code == 1 and found == {("quarlo/planted/warn_row.cpp", "warning")}, out


@pytest.mark.parametrize("text", [
    "qo::py::Task<> F(bool c, py::object a) {\n  py::object v = c ? a : py::none();\n  co_await G(std::move(v));\n}\n",
    "qo::py::Task<> F(py::object a) {\n  co_await G(a);  // is a ready? never mind\n}\n",
    # A lambda's body is a statement of its own; a question mark in a literal is no operator.
    "qo::py::Task<> F(py::object a) {\n  co_await G([&](bool c) { return c ? 1 : 2; });\n}\n",
    "qo::py::Task<> F(py::object a) {\n  co_await G(a, \"ready?\", '?');\n}\n",
    "std::thread::id owner_;\nconstexpr std::size_t kWaitSlots = 1u << kBits;\n",
    # A wait of a fixed count of a clock's own unit cannot overflow.
    "void W() { cv_.wait_for(lock, std::chrono::milliseconds(20)); }\n",
    # A C API result tested before its first use, and the calls whose null result is no error.
    "void F(py::handle it) {\n  while (py::object x = py::reinterpret_steal<py::object>(PyIter_Next(it.ptr()))) G(x);\n"
    "  if (PyErr_Occurred()) throw py::error_already_set();\n}\n",
    "int F(py::handle d) {\n  py::object keys = py::reinterpret_steal<py::object>(PyDict_Keys(d.ptr()));\n"
    "  if (!keys) return -1;\n  return G(keys);\n}\n",
    "void F(py::handle d) {\n  PyObject* copy = PyDict_Copy(d.ptr());\n  if (copy == nullptr) throw py::error_already_set();\n"
    "  G(copy);\n}\n",
    "PyObject* F(PyObject* d) {\n  PyObject* made = PyObject_CallNoArgs(d);\n  return made;\n}\n",
    # Items held with the size read again, a container of the function's own, owned pairs, a loop that
    # runs no Python code, and one whose comment says why no user code reaches its container.
    "void F(PyObject* l) {\n  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(l); ++i) {\n"
    "    py::object x = qo::py::Borrow(PyList_GET_ITEM(l, i));\n    G(py::str(x));\n  }\n}\n",
    "void F() {\n  py::list out;\n  out.append(1);\n  for (py::handle x : out) G(py::str(x));\n}\n",
    "void F(py::handle d) {\n  for (const auto& [k, v] : qo::py::DictPairs(d)) G(py::str(k), v);\n"
    "  for (py::handle x : qo::py::ItemsCopy(d)) G(py::str(x));\n}\n",
    "bool F(PyObject* l, PyObject** items, Py_ssize_t n) {\n  bool same = true;\n"
    "  for (Py_ssize_t i = 0; i < n; ++i) same = same && PyList_GET_ITEM(l, i) == items[i];\n  return same;\n}\n",
    "void F(PyObject* own, Py_ssize_t n) {\n  // The list made above: no user code can reach it.\n"
    "  for (Py_ssize_t i = 0; i < n; ++i) G(py::str(PyList_GET_ITEM(own, i)));\n}\n",
    "void F(PyObject* d) {\n  PyObject *k, *v;\n  Py_ssize_t pos = 0;\n  while (PyDict_Next(d, &pos, &k, &v)) {\n"
    "    py::object key = qo::py::Borrow(k), value = qo::py::Borrow(v);\n    G(py::str(key), value);\n  }\n}\n",
    # A list made empty and refilled from another of the function's own, an `auto` one made here, a
    # named lambda that holds its item with the size read again, and formats that run no user code.
    "void F(py::list given) {\n  py::list kept;\n  for (py::handle x : given) kept.append(x);\n  py::list c;\n  c = kept;\n"
    "  auto d = py::list();\n  for (py::handle x : c) G(py::str(x));\n  for (py::handle x : d) G(py::str(x));\n}\n",
    "void F(PyObject* l) {\n  auto each = [&](Py_ssize_t i) {\n    py::object x = qo::py::Borrow(PyList_GET_ITEM(l, i));\n"
    "    G(py::str(x));\n  };\n  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(l); ++i) each(i);\n}\n",
    "void F(std::vector<py::object>& out, PyObject* l, const char* s) {\n"
    "  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(l); ++i) {\n"
    "    out.push_back(Steal(PyUnicode_FromFormat(\"%s %U %zd\", s, PyList_GET_ITEM(l, i), i)));\n  }\n}\n",
    # A number read by the readers, and a cast to bool (truth, not a number).
    "long long N(py::handle v) {\n  return py::cast<bool>(v) ? qo::py::ReadCount(v, \"n\", qo::py::kNoFloor) : 0;\n}\n",
    "void F(py::handle d) {\n  if (PyObject* f = PyFloat_FromString(d.ptr())) G(f);\n"
    "  PyObject* v = PyDict_GetItemWithError(d.ptr(), k);\n  G(v);\n"
    "  PyObject* tb = PyException_GetTraceback(d.ptr());\n  G(tb);\n}\n",
])
def test_lookalikes_of_a_form_are_clean(scratch, text):
    plant(scratch, [("quarlo/planted/clean.cpp", text)])
    code, found, out = run(scratch)
    assert (code, found) == (0, set()), out


def test_a_read_of_the_package_own_number_passes_only_where_its_comment_says_so(scratch):
    """A number read marked as the package's own (at the line's end, or alone on the line before) passes;
    the same read a line further on, or under a comment that says something else, is found."""
    plant(scratch, [("quarlo/planted/own_numbers.cpp",
                     "long long A(PyObject* year) {\n"
                     "  long long y = PyLong_AsLongLong(year);  // own number: the datetime's year\n"
                     "  // own number: the count this module made\n"
                     "  y += PyLong_AsLongLong(year);\n"
                     "  // the count\n"
                     "  y += PyLong_AsLongLong(year);\n"
                     "  return y + py::cast<long long>(py::handle(year));\n}\n")])
    code, found, out = run(scratch)
    lines = sorted(int(l.split(":")[1]) for l in out.splitlines() if l.startswith("src/quarlo/planted/own_numbers.cpp:"))
    assert code == 1 and lines == [6, 7], out


def test_an_allow_list_entry_that_matches_nothing_fails(scratch):
    (scratch / "scripts" / "check-forms.allow").write_text("raw-error src/quarlo/gone.cpp -- kept by mistake\n")
    plant(scratch, [("quarlo/planted/clean.cpp", "int x;\n")])
    code, _, out = run(scratch)
    assert code == 1 and "matches nothing any more" in out, out
