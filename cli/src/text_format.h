// Small text helpers of the command-line program: JSON strings, base64, times.
#ifndef RNR_CLI_TEXT_FORMAT_H
#define RNR_CLI_TEXT_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "rnr/printable.h"

namespace rnr::cli {

// A JSON string literal (quotes included). Bytes that are not valid UTF-8 become U+FFFD, so the
// result is always valid JSON whatever a file or a peer put into a name.
std::string JsonString(std::string_view text);

std::string Base64(const uint8_t *data, size_t size);

// Text for a terminal (the core's: its messages print names the same way).
using rnr::core::Printable;

// "2024-05-01T13:45:09.123456789Z" for nanoseconds since the Unix epoch.
std::string IsoTimeUtc(int64_t ns);

// "1 sample", "2 samples".
std::string Counted(int64_t n, std::string_view noun);

// "12.345 s" from nanoseconds.
std::string Seconds(int64_t ns);

// "01:02:03" (hours:minutes:seconds) from nanoseconds, for progress lines.
std::string Clock(int64_t ns);

// The scoped name ("a::b::T") of the type annotated @topic in a metastring (OMG IDL text), or
// empty when there is none.
std::string TopicTypeName(std::string_view idl);

}  // namespace rnr::cli

#endif
