// Text helpers shared by every module: Unicode White_Space trimming, UTF-8 checks, code-point
// counting and truncation, percent-encoding.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavlin::text {

bool is_valid_utf8(std::string_view s);
// Replaces each invalid byte sequence by U+FFFD.
std::string sanitize_utf8(std::string_view s);
// Number of code points (s must be valid UTF-8).
std::size_t code_point_count(std::string_view s);
// The first n code points of s.
std::string_view take_code_points(std::string_view s, std::size_t n);

// True for the code points of the Unicode White_Space property.
bool is_unicode_whitespace(char32_t cp);
// Trims Unicode White_Space at both ends (or one end).
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
// ASCII-only trim (space, \t, \n, \r, \f, \v).
std::string_view trim_ascii(std::string_view s);

std::string to_lower_ascii(std::string_view s);

// Percent-encodes (upper-case hex) every byte that is not an ASCII letter or digit and not in
// `keep`; a space becomes "+" when space_as_plus.
std::string percent_encode_keeping(std::string_view s, std::string_view keep, bool space_as_plus = false);
// Percent-encodes every byte outside the RFC 3986 unreserved set.
std::string percent_encode(std::string_view s);
// Like percent_encode, for one path segment ("/" encoded as well).
inline std::string percent_encode_path_segment(std::string_view s) { return percent_encode(s); }
// application/x-www-form-urlencoded (space as "+").
std::string form_encode(std::string_view s);
std::string percent_decode(std::string_view s);

// Decodes one code point at s[i], advancing i; returns U+FFFD for a bad sequence.
char32_t decode_utf8(std::string_view s, std::size_t& i);
void append_utf8(std::string& out, char32_t cp);

}  // namespace tavlin::text
