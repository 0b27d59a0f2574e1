// Internals of the vector screen that its passes and tests reach: the forms of the integer dot
// product, and the one that fetches the rows a pass reads next.
//
// Concurrency: pure functions; any thread, no Python.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qo::vector::internal {

// kAvx512 widens the row's bytes to 16 bits and multiplies them with the query's 16-bit codes;
// kAvx512Bytes multiplies bytes by bytes, the query's codes split in two (QueryForms), twice the codes
// a step and no widening: the form of a QueryCode's dot products where the processor runs it.
enum class DotForm { kPortable, kAvx2, kAvx512, kAvx512Bytes };

// The fastest form this processor runs for 16-bit codes (IntDots uses it), and whether it runs `form`.
DotForm BestDotForm();
bool HasDotForm(DotForm form);

// A query's codes in the forms the dot products take: its 16-bit codes, each also as two signed
// bytes (code = 256 high + low), and the sums of the high and of the low bytes over the codes.
// REQUIRES for kAvx512Bytes: every code within [-kSplitCodeMax, kSplitCodeMax], where both bytes of
// the split fit.
constexpr int kSplitCodeMax = 127 * 256 + 127;
struct QueryForms {
  const int16_t* codes = nullptr;
  const int8_t* high = nullptr;
  const int8_t* low = nullptr;
  int64_t high_sum = 0, low_sum = 0;
};

// The bytes of `codes` (each within kSplitCodeMax) into high[0, n) and low[0, n), and the QueryForms
// over the three arrays.
QueryForms SplitCodes(const int16_t* codes, std::size_t n, int8_t* high, int8_t* low);

// IntDots that also fetches into the caches, as it goes, the `readable` rows that follow the
// `count` it reads (rows + (count + i) * stride, i < readable): a pass that reads them next calls it
// with as many as it will read, and finds them there.
void IntDotsAhead(const int16_t* q, const int8_t* rows, std::size_t count, std::size_t stride, std::size_t n,
                  std::size_t readable, int64_t* out);

// IntDotsAhead in the given form. REQUIRES: HasDotForm(form), and form is not kAvx512Bytes.
void IntDotsWith(DotForm form, const int16_t* q, const int8_t* rows, std::size_t count, std::size_t stride,
                 std::size_t n, int64_t* out, std::size_t readable = 0);

// The same over a query's forms: the fastest form for them (kAvx512Bytes where the processor runs
// it), or the given one. REQUIRES: HasDotForm(form); `q` spans n codes.
void IntDotsAhead(const QueryForms& q, const int8_t* rows, std::size_t count, std::size_t stride, std::size_t n,
                  std::size_t readable, int64_t* out);
void IntDotsWith(DotForm form, const QueryForms& q, const int8_t* rows, std::size_t count, std::size_t stride,
                 std::size_t n, int64_t* out, std::size_t readable = 0);

// The screen's upper bounds of up to 64 rows of a sub-block for one query, with the arithmetic of
// QueryCode's Estimate and Bound (its constants k, c1 and c2): upper[i] = dots[i] k ratios[i] +
// ((ratios[i] c1 + c2)(1 + 1e-9) + 1e-12) for every row whose bit is set in `screened` (the others'
// upper[i] is left unwritten). Returns the bits of those whose bound is at least `cut`, and adds to
// *reaching_floor how many are at least `floor` (neither counts NaN). In the fastest form the
// processor runs. REQUIRES: count <= 64.
uint64_t UpperBounds(double k, double c1, double c2, const int64_t* dots, const double* ratios, std::size_t count,
                     uint64_t screened, double cut, double floor, std::size_t* reaching_floor, double* upper);
// The portable form, for tests.
uint64_t UpperBoundsPortable(double k, double c1, double c2, const int64_t* dots, const double* ratios,
                             std::size_t count, uint64_t screened, double cut, double floor,
                             std::size_t* reaching_floor, double* upper);

}  // namespace qo::vector::internal
