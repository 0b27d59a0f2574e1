// The speech provider error (module quarlo.errors.speech), a ProviderError.
//
// Concurrency: needs the GIL.
#pragma once

#include <string>

#include "quarlo/errors/base.hpp"

namespace qo::mod::errors {

py::handle SpeechProviderNotFoundErrorClass();

// SpeechProviderNotFoundError(provider, kind): kind "stt" or "tts", upper-cased in the message.
py::object MakeSpeechProviderNotFound(py::handle provider, py::handle kind);
[[noreturn]] void RaiseSpeechProviderNotFound(const std::string& provider, const std::string& kind);

}  // namespace qo::mod::errors
