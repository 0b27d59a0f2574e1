// Internal invariants. A broken invariant is a bug: QO_CHECK aborts with file and line in every build.
// Bad input never reaches a QO_CHECK; it raises a typed error instead. The bridge uses the
// libraries' one check.
#pragma once

#include "lib/base/check.hpp"
