// Internals of the vector screen that its tests reach: the forms of the integer dot product.
//
// Concurrency: pure functions; any thread, no Python.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qo::vector::internal {

enum class DotForm { kPortable, kAvx2, kAvx512 };

// The fastest form this processor runs (IntDots uses it), and whether it runs `form`.
DotForm BestDotForm();
bool HasDotForm(DotForm form);

// IntDots in the given form. REQUIRES: HasDotForm(form).
void IntDotsWith(DotForm form, const int16_t* q, const int8_t* rows, std::size_t count, std::size_t stride,
                 std::size_t n, int64_t* out);

}  // namespace qo::vector::internal
