// quarlo.speech.vad: voice-activity detection. VoiceActivityDetector is the interface; EnergyVAD
// calls a frame of 16-bit little-endian PCM speech when its normalised RMS loudness reaches a
// threshold. Pure computation on the caller's thread.
#include "bridge/abc.hpp"
#include "lib/speech/speech.hpp"
#include "bridge/bridge.hpp"

namespace qo::mod::speech::vad {

namespace py = pybind11;

struct EnergyVAD {
  py::object threshold_object;  // as given
  double threshold = 0.01;
};

namespace {

// Takes any object that exposes a contiguous byte buffer, such as bytes or bytearray; others raise
// the buffer protocol's error. The RMS is on a 0 to 1 scale: with threshold 0.01, a constant
// amplitude of 328 gives 328 / 32768 = 0.01001 and counts as speech, while 327 gives 0.00998 and
// does not.
bool IsSpeech(py::object self, py::object frame) {
  auto* v = qo::py::SelfPtr<EnergyVAD>(self.ptr());
  if (v == nullptr) throw py::error_already_set();
  Py_buffer view;
  if (PyObject_GetBuffer(frame.ptr(), &view, PyBUF_SIMPLE) != 0) throw py::error_already_set();
  double rms = qo::speech::FrameRms(static_cast<const std::uint8_t*>(view.buf), static_cast<std::size_t>(view.len));
  // Released as soon as the loudness is known; a bytearray cannot be resized while its buffer is
  // held.
  PyBuffer_Release(&view);
  // The threshold is strictly above 0, so a loudness of 0 gives False.
  return rms >= v->threshold;
}

void Bind(py::module_& m) {
  m.doc() = "Voice-activity detection over raw 16-bit little-endian PCM frames.";
  py::object iface = qo::py::MakeAbstractClass(
      m, "VoiceActivityDetector", "Decides whether a frame of raw 16-bit little-endian PCM holds speech.");
  py::object abstract = qo::py::MakeEagerFunction(
      py::cpp_function([](py::object, py::object) -> bool {
        // Reached when a subclass calls super().is_speech.
        qo::py::RaiseBuiltin(PyExc_NotImplementedError, "is_speech is abstract");
      }),
      "is_speech", "VoiceActivityDetector.is_speech", "quarlo.speech.vad", "self, frame: bytes",
      "True when `frame` is judged to hold speech.");
  abstract.attr("__isabstractmethod__") = true;
  py::setattr(iface, "is_speech", abstract);
  // ABCMeta collects abstract methods when a class is created, so is_speech, added afterwards,
  // needs this step to follow it.
  qo::py::FinishAbstractClass(iface);

  py::class_<EnergyVAD> cls(m, "EnergyVAD",
                            "Speech when the frame's root mean square, divided by 32768, is at least the threshold.",
                            qo::py::GcMembers<EnergyVAD, &EnergyVAD::threshold_object>());
  cls.def(py::init([](py::object threshold) {
    // A number (text, a bool or None refused by kind), then strictly between 0 and 1 (NaN is not).
    const double t = qo::py::ReadNumber(threshold, "threshold");
    // Written as a negated "inside the range" test because NaN fails both comparisons; "t <= 0 ||
    // t >= 1" would let it through.
    if (!(t > 0.0 && t < 1.0)) {
      qo::py::RaiseBuiltin(PyExc_ValueError, "threshold must be in (0.0, 1.0), got " + qo::py::ShownRepr(threshold));
    }
    EnergyVAD v;
    v.threshold = t;
    v.threshold_object = threshold;
    return v;
  }));
  // Fetched before the wrapper below replaces __init__, or the wrapper would call itself. The
  // released reference is never dropped, which keeps the raw pointer in the closure valid.
  PyObject* original = py::object(cls.attr("__init__")).release().ptr();
  // The Python wrapper supplies the default of 0.01 and a readable signature; pybind11's own
  // __init__ still does the checks and the construction.
  qo::py::DefEagerFunction(cls, "__init__", py::cpp_function([original](py::object self, py::object threshold) {
                         py::handle init(original);
                         init(self, threshold);
                       }),
                       "self, threshold: float = 0.01", nullptr);
  // Returns the object the caller passed, not the converted double; the float is built only when
  // no object is stored.
  cls.def_property_readonly("_threshold", [](const EnergyVAD& v) { return v.threshold_object ? v.threshold_object : py::object(py::float_(v.threshold)); });
  qo::py::DefEagerFunction(cls, "is_speech", py::cpp_function(&IsSpeech), "self, frame: bytes",
                       "True when the frame's normalised RMS loudness is at least the threshold; False for a frame "
                       "without a whole sample.");
  // Registers a virtual subclass: isinstance and issubclass accept EnergyVAD although it does not
  // inherit from the interface. register does not check that the methods exist, so is_speech must
  // be kept in step by hand.
  iface.attr("register")(cls);
  m.attr("__all__") = py::list(py::make_tuple("VoiceActivityDetector", "EnergyVAD"));
}

}  // namespace

}  // namespace qo::mod::speech::vad

namespace qo::modules {
void BindSpeechVad(pybind11::module_& m) { qo::mod::speech::vad::Bind(m); }
}  // namespace qo::modules
