// The built-in engine's judgements, for the write pipelines to apply without a Python call each
// when the engine they hold uses the built-in methods.
#ifndef QUARLO_MEMORY_INTELLIGENCE_HPP_
#define QUARLO_MEMORY_INTELLIGENCE_HPP_

#include <pybind11/pybind11.h>

namespace qo::mod::memory::intelligence {

enum class Judgement { kImportance, kConfidence, kQuality, kClassify };

// engine.score_importance(item) (score_confidence, score_quality, classify): the same value, with
// the built-in method's rules applied directly when that is the method the engine has.
pybind11::object Judge(pybind11::handle engine, Judgement judgement, pybind11::handle item);

}  // namespace qo::mod::memory::intelligence

#endif  // QUARLO_MEMORY_INTELLIGENCE_HPP_
