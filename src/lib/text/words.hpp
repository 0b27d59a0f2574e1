// The word runs of a text: the maximal runs of word characters (IsWordChar, the \w of the host's
// regular expressions) of the lower-cased text, left to right, repeats kept. Memory search, BM25,
// enrichment keywords, the keyword rerankers, tool selection and the query planners' concepts all
// cut text this one way, so that a word one of them indexes is the word another looks up.
//
// Text is UTF-8; a byte that is not part of a well-formed sequence (a lone surrogate kept in its
// three-byte form, a stray continuation byte) is not a word character and so ends a run.
//
// Concurrency: pure functions; any thread, no Python.
#pragma once

#include <unicode/utf8.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/text/unicode.hpp"

namespace qo::text {

// Calls emit(word) for each maximal run of word characters of `lowered`, in order; each word is a
// view into `lowered`.
// REQUIRES: `lowered` is already lower-cased (Lower) where the caller wants case folded.
template <class Emit>
void ForEachWord(std::string_view lowered, Emit&& emit) {
  const char* s = lowered.data();
  const int32_t n = static_cast<int32_t>(lowered.size());
  int32_t i = 0;
  int32_t start = -1;
  while (i < n) {
    const int32_t at = i;
    const unsigned char b = static_cast<unsigned char>(s[i]);
    bool word;
    if (b < 0x80) {
      // ASCII needs no decoding, and IsWordChar's ASCII rule is the same four ranges.
      word = (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '_' || (b >= 'A' && b <= 'Z');
      ++i;
    } else {
      UChar32 c;
      U8_NEXT(s, i, n, c);
      word = c >= 0 && IsWordChar(static_cast<char32_t>(c));
    }
    if (word) {
      if (start < 0) start = at;
    } else if (start >= 0) {
      emit(lowered.substr(static_cast<size_t>(start), static_cast<size_t>(at - start)));
      start = -1;
    }
  }
  if (start >= 0) emit(lowered.substr(static_cast<size_t>(start)));
}

// The words of an already lower-cased text, as views into it.
std::vector<std::string_view> WordViews(std::string_view lowered);

// The words of Lower(utf8), as strings.
std::vector<std::string> Words(std::string_view utf8);

}  // namespace qo::text
