// The one include of every module file: pybind11 with its STL casters and the whole bridge, so
// every type caster is visible everywhere.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bridge/async.hpp"
#include "bridge/async_iter.hpp"
#include "bridge/check.hpp"
#include "bridge/class.hpp"
#include "bridge/convert.hpp"
#include "bridge/enum.hpp"
#include "bridge/error.hpp"
#include "bridge/function.hpp"
#include "bridge/imports.hpp"
#include "bridge/modules.hpp"
#include "bridge/new_instance.hpp"
#include "bridge/plain.hpp"
#include "bridge/record.hpp"
#include "bridge/values.hpp"
