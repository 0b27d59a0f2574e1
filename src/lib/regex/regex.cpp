/*
 * Compiles and runs PCRE2 patterns over UTF-8 bytes or 32-bit characters with one set of
 * templates. Api<Char> picks the library functions of the right width, and the classes' handles
 * pass through void pointers that CodeOf and DataOf cast back. A BasicPattern owns compiled code;
 * a search goes through Run, which fills either a caller's BasicMatch or a small per-thread block
 * when only the whole match is wanted. Failures of compiling, matching or allocation surface as
 * Error.
 */
#include "lib/regex/regex.hpp"

// Both code-unit widths: the names with an explicit _8 / _32 suffix.
#define PCRE2_CODE_UNIT_WIDTH 0
#include <pcre2.h>

#include <string>

namespace qo::regex {

namespace {

// The PCRE2 entry points of one code-unit width.
template <class Char>
struct Api;

template <>
struct Api<char> {
  using Code = pcre2_code_8;
  using MatchData = pcre2_match_data_8;
  using CompileContext = pcre2_compile_context_8;
  using Sptr = PCRE2_SPTR8;
  using Uchar = PCRE2_UCHAR8;
  static constexpr auto compile = pcre2_compile_8;
  static constexpr auto code_free = pcre2_code_free_8;
  static constexpr auto jit_compile = pcre2_jit_compile_8;
  static constexpr auto context_create = pcre2_compile_context_create_8;
  static constexpr auto context_free = pcre2_compile_context_free_8;
  static constexpr auto set_newline = pcre2_set_newline_8;
  static constexpr auto match = pcre2_match_8;
  static constexpr auto data_from_pattern = pcre2_match_data_create_from_pattern_8;
  static constexpr auto data_create = pcre2_match_data_create_8;
  static constexpr auto data_free = pcre2_match_data_free_8;
  static constexpr auto ovector = pcre2_get_ovector_pointer_8;
  static constexpr auto ovector_count = pcre2_get_ovector_count_8;
  static constexpr auto error_message = pcre2_get_error_message_8;
};

template <>
struct Api<char32_t> {
  using Code = pcre2_code_32;
  using MatchData = pcre2_match_data_32;
  using CompileContext = pcre2_compile_context_32;
  using Sptr = PCRE2_SPTR32;
  using Uchar = PCRE2_UCHAR32;
  static constexpr auto compile = pcre2_compile_32;
  static constexpr auto code_free = pcre2_code_free_32;
  static constexpr auto jit_compile = pcre2_jit_compile_32;
  static constexpr auto context_create = pcre2_compile_context_create_32;
  static constexpr auto context_free = pcre2_compile_context_free_32;
  static constexpr auto set_newline = pcre2_set_newline_32;
  static constexpr auto match = pcre2_match_32;
  static constexpr auto data_from_pattern = pcre2_match_data_create_from_pattern_32;
  static constexpr auto data_create = pcre2_match_data_create_32;
  static constexpr auto data_free = pcre2_match_data_free_32;
  static constexpr auto ovector = pcre2_get_ovector_pointer_32;
  static constexpr auto ovector_count = pcre2_get_ovector_count_32;
  static constexpr auto error_message = pcre2_get_error_message_32;
};

// PCRE2's text for an error code (its messages are ASCII).
template <class Char>
std::string ErrorText(int code) {
  // The size passed on counts code units, not bytes. A negative result, as for an unknown code,
  // skips the loop and gives an empty text.
  typename Api<Char>::Uchar buffer[256];
  int n = Api<Char>::error_message(code, buffer, sizeof buffer / sizeof buffer[0]);
  std::string out;
  for (int i = 0; i < n && buffer[i] != 0; ++i) out.push_back(static_cast<char>(buffer[i] & 0x7F));
  return out;
}

// Starts with a space so that it can follow "regular expression" directly. A 32-bit pattern is
// left out of the message, since it would first need converting to bytes.
template <class Char>
std::string SourceText(std::basic_string_view<Char> source) {
  if constexpr (sizeof(Char) == 1) {
    return " '" + std::string(source) + "'";
  } else {
    return "";
  }
}

// UCP makes \w, \d, \s and \b follow Unicode properties. Without kStrictUtf, malformed text is
// searched around its bad parts; with it, such text makes the match fail, which Run turns into an
// Error.
uint32_t Options(uint32_t flags) {
  uint32_t options = PCRE2_UTF | PCRE2_UCP;
  if (!(flags & kStrictUtf)) options |= PCRE2_MATCH_INVALID_UTF;
  if (flags & kCaseless) options |= PCRE2_CASELESS;
  if (flags & kMultiline) options |= PCRE2_MULTILINE;
  if (flags & kDotAll) options |= PCRE2_DOTALL;
  return options;
}

// The cast is unchecked: Char must be the width that the handle was created with.
template <class Char>
auto* CodeOf(void* p) {
  return static_cast<typename Api<Char>::Code*>(p);
}
template <class Char>
auto* DataOf(void* p) {
  return static_cast<typename Api<Char>::MatchData*>(p);
}

// Match data for whole-match searches on this thread: the ovector keeps group 0 whatever the
// pattern's group count (PCRE2 fills what fits).
template <class Char>
typename Api<Char>::MatchData* ThreadData() {
  // One block per thread and width, freed when the thread ends. The next search on the thread
  // overwrites it, so results must be copied out first.
  struct Holder {
    typename Api<Char>::MatchData* data = Api<Char>::data_create(1, nullptr);
    ~Holder() { Api<Char>::data_free(data); }
  };
  thread_local Holder holder;
  return holder.data;
}

// pcre2_match's result: the number of groups set (1 + the highest; every pair when the ovector is
// too small for them all) on a match, 0 for none; Error when PCRE2 gave up.
template <class Char>
uint32_t Run(const void* code, std::basic_string_view<Char> text, std::size_t start,
             typename Api<Char>::MatchData* data) {
  if (data == nullptr) throw Error("regular expression: no memory for the match", "no memory");
  // Passing the whole text with a start offset, not a cut-off tail, lets lookbehind and \b see
  // what precedes `start` and keeps offsets relative to the whole text. A start beyond the end is
  // an error, not a miss.
  int rc = Api<Char>::match(static_cast<const typename Api<Char>::Code*>(code),
                            reinterpret_cast<typename Api<Char>::Sptr>(text.data()), text.size(), start, 0, data,
                            nullptr);
  // NOMATCH is itself a negative code, so it has to be tested before the general error branch.
  if (rc == PCRE2_ERROR_NOMATCH) return 0;
  if (rc < 0) {
    std::string reason = ErrorText<Char>(rc);
    throw Error("regular expression search failed: " + reason, reason);
  }
  // 0: the ovector is too small for every group; all of it is set.
  return rc == 0 ? Api<Char>::ovector_count(data) : static_cast<uint32_t>(rc);
}

}  // namespace

// Frees its own block before taking the other's; the self-test keeps it from freeing the block it
// would go on using. The source is left with no data and no groups.
template <class Char>
BasicMatch<Char>& BasicMatch<Char>::operator=(BasicMatch&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) Api<Char>::data_free(DataOf<Char>(data_));
    data_ = std::exchange(other.data_, nullptr);
    set_ = std::exchange(other.set_, 0);
  }
  return *this;
}

template <class Char>
BasicMatch<Char>::~BasicMatch() {
  if (data_ != nullptr) Api<Char>::data_free(DataOf<Char>(data_));
}

template <class Char>
std::optional<Span> BasicMatch<Char>::Group(uint32_t i) const {
  auto* data = DataOf<Char>(data_);
  // Pairs past the highest group set are left as they were.
  if (data == nullptr || i >= set_) return std::nullopt;
  const PCRE2_SIZE* ov = Api<Char>::ovector(data);
  // A group below the highest one set may have taken no part: (a)|(b) on "b" sets three pairs, yet
  // group 1 is unset. On "a" only two are set, and group 2 is already refused by the test against
  // set_.
  if (ov[2 * i] == PCRE2_UNSET) return std::nullopt;
  return Span{ov[2 * i], ov[2 * i + 1]};
}

template <class Char>
BasicPattern<Char>::BasicPattern(View source, uint32_t flags) : code_(nullptr) {
  typename Api<Char>::CompileContext* context = Api<Char>::context_create(nullptr);
  if (context == nullptr) throw Error("regular expression: no memory to compile", "no memory");
  // Python's re knows only the line feed as a newline (for ^, $ and . alike).
  Api<Char>::set_newline(context, PCRE2_NEWLINE_LF);
  int error = 0;
  PCRE2_SIZE offset = 0;
  typename Api<Char>::Code* code = Api<Char>::compile(reinterpret_cast<typename Api<Char>::Sptr>(source.data()),
                                                      source.size(), Options(flags), &error, &offset, context);
  // The compiled code does not need the context any more, and freeing it here covers both the
  // failing and the successful path.
  Api<Char>::context_free(context);
  if (code == nullptr) {
    std::string reason = ErrorText<Char>(error);
    throw Error("regular expression" + SourceText(source) + " does not compile at offset " + std::to_string(offset) +
                    ": " + reason,
                reason);
  }
  // Without a JIT on this platform the call fails and pcre2_match interprets.
  Api<Char>::jit_compile(code, PCRE2_JIT_COMPLETE);
  code_ = code;
}

template <class Char>
BasicPattern<Char>& BasicPattern<Char>::operator=(BasicPattern&& other) noexcept {
  if (this != &other) {
    if (code_ != nullptr) Api<Char>::code_free(CodeOf<Char>(code_));
    code_ = std::exchange(other.code_, nullptr);
  }
  return *this;
}

template <class Char>
BasicPattern<Char>::~BasicPattern() {
  if (code_ != nullptr) Api<Char>::code_free(CodeOf<Char>(code_));
}

// Sized for this pattern's group count, so every group fits. A match made by a pattern with fewer
// groups would report only those that fit.
template <class Char>
BasicMatch<Char> BasicPattern<Char>::NewMatch() const {
  void* data = Api<Char>::data_from_pattern(CodeOf<Char>(code_), nullptr);
  if (data == nullptr) throw Error("regular expression: no memory for the match", "no memory");
  return BasicMatch<Char>(data);
}

template <class Char>
bool BasicPattern<Char>::Search(View text, std::size_t start, BasicMatch<Char>& match) const {
  // Cleared first so that, if Run throws, the match shows no groups instead of those of an earlier
  // search.
  match.set_ = 0;
  match.set_ = Run<Char>(code_, text, start, DataOf<Char>(match.data_));
  return match.set_ != 0;
}

template <class Char>
std::optional<Span> BasicPattern<Char>::Search(View text, std::size_t start) const {
  auto* data = ThreadData<Char>();
  if (Run<Char>(code_, text, start, data) == 0) return std::nullopt;
  const PCRE2_SIZE* ov = Api<Char>::ovector(data);
  // Copied out of the thread's block, so the span stays valid after later searches.
  return Span{ov[0], ov[1]};
}

// For the bytes C3 A9 61 and `at` 0, next starts at 1, skips the continuation byte A9 and ends at
// 2. With 32-bit text one step is enough. When `at` is the text's size, the result is one past it.
template <class Char>
std::size_t BasicPattern<Char>::AfterCharacter(View text, std::size_t at) {
  std::size_t next = at + 1;
  if constexpr (sizeof(Char) == 1) {
    while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
  }
  return next;
}

// The template bodies live in this source file, so other sources can link only against the two
// widths instantiated here.
template class BasicPattern<char>;
template class BasicPattern<char32_t>;
template class BasicMatch<char>;
template class BasicMatch<char32_t>;

std::string EscapeLiteral(std::string_view literal) {
  std::string out;
  out.reserve(literal.size() * 2);
  for (char c : literal) {
    auto u = static_cast<unsigned char>(c);
    if (u == 0) {
      // Written as an escape so that the resulting pattern holds no raw NUL byte.
      out += "\\x{0}";
      continue;
    }
    // A backslash before an ASCII letter or digit could give it a special meaning, and one inside
    // a multi-byte UTF-8 character would break it, so these stay bare. Before other ASCII
    // characters it just makes them literal: "a.b" becomes "a\.b".
    bool plain = u >= 0x80 || (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
    if (!plain) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace qo::regex
