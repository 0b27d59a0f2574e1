// Masking the credentials a URL carries (the password of its user information, the values of
// query parameters that usually hold credentials) with a mask of the caller's choosing, for URLs
// shown to people: attributes, reprs, log lines. RedactUrl (http.hpp) is this with "***".
//
// Concurrency: pure function; any thread.
#pragma once

#include <string>
#include <string_view>

namespace qo::http {

std::string MaskUrlCredentials(std::string_view url, std::string_view mask);

}  // namespace qo::http
