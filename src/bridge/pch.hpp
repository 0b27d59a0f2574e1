// Precompiled header of the extension: pybind11 and the standard library parts every module uses.
#pragma once
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>
