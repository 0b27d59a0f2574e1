// Internals of the vector screen that its passes and tests reach: the forms of the integer dot
// product, and the one that fetches the rows a pass reads next.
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

// IntDots that also fetches into the caches, as it goes, the `readable` rows that follow the
// `count` it reads (rows + (count + i) * stride, i < readable): a pass that reads them next calls it
// with as many as it will read, and finds them there.
void IntDotsAhead(const int16_t* q, const int8_t* rows, std::size_t count, std::size_t stride, std::size_t n,
                  std::size_t readable, int64_t* out);

// IntDotsAhead in the given form. REQUIRES: HasDotForm(form).
void IntDotsWith(DotForm form, const int16_t* q, const int8_t* rows, std::size_t count, std::size_t stride,
                 std::size_t n, int64_t* out, std::size_t readable = 0);

}  // namespace qo::vector::internal
