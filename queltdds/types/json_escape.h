// JSON string literals (quotes included) that are valid UTF-8 whatever the input held: the one
// escape of the system, used for decoded samples and by the command-line program. No DDS here.
#ifndef QUELTDDS_TYPES_JSON_ESCAPE_H
#define QUELTDDS_TYPES_JSON_ESCAPE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qdds::json {

// What a byte that is not part of a valid UTF-8 sequence becomes.
enum class BadByte {
  AsCodePoint,   // \u00XX: the byte's value stays readable (sample data, where bytes matter)
  AsReplacement  // \ufffd: the replacement character (names shown to people and tools)
};

// Length of the valid UTF-8 sequence at s (at most n bytes, n > 0), or 0 when the byte there
// begins none: overlong forms, surrogates and values past U+10FFFF are not valid.
size_t Utf8Length(const unsigned char *s, size_t n);

// Appends `bytes` as a JSON string: quotes, backslashes and control characters escaped, valid
// UTF-8 sequences copied as they are, any other byte written as `bad` says.
void AppendQuoted(std::string &out, std::string_view bytes, BadByte bad);
// The same without the quotes: a string written in pieces. A piece must not end inside a valid
// UTF-8 sequence (Utf8SplitPoint finds where it may end), or the sequence is escaped byte by byte.
void AppendEscaped(std::string &out, std::string_view bytes, BadByte bad);
// Where a text of n bytes may be cut near `at` (at <= n) without splitting a valid UTF-8
// sequence: at most three bytes before it.
size_t Utf8SplitPoint(const unsigned char *s, size_t n, size_t at);

// Appends UTF-16 code units as a JSON string in UTF-8; an unpaired surrogate is written as its
// \u escape.
void AppendQuotedUtf16(std::string &out, const uint16_t *units, size_t count);
// The same without the quotes; a piece must not end between the two halves of a surrogate pair.
void AppendEscapedUtf16(std::string &out, const uint16_t *units, size_t count);

}  // namespace qdds::json

#endif
