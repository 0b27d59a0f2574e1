// Small UTF-8 text helpers shared by the robots rules and the HTML extraction (white space at the
// ends is cut with qo::text::StripSpace, bad bytes replaced with qo::text::ToValidUtf8). Any thread,
// no state.
#ifndef QO_WEB_TEXT_HPP_
#define QO_WEB_TEXT_HPP_

#include <string>
#include <string_view>

namespace qo::web {

// Skips a leading UTF-8 byte-order mark.
inline std::string_view SkipBom(std::string_view text) {
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return text;
}

// ISO-8859-1 bytes as UTF-8 text.
std::string Latin1ToUtf8(std::string_view bytes);

}  // namespace qo::web

#endif  // QO_WEB_TEXT_HPP_
