/*
 * Collects what ForEachWord emits: WordViews returns views into the caller's text, while Words
 * copies each word because its lowered text dies on return.
 */
#include "lib/text/words.hpp"

namespace qo::text {

std::vector<std::string_view> WordViews(std::string_view lowered) {
  std::vector<std::string_view> words;
  ForEachWord(lowered, [&](std::string_view w) { words.push_back(w); });
  return words;
}

std::vector<std::string> Words(std::string_view utf8) {
  std::string lowered = Lower(utf8);
  std::vector<std::string> words;
  ForEachWord(lowered, [&](std::string_view w) { words.emplace_back(w); });
  return words;
}

}  // namespace qo::text
