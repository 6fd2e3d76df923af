#include "rnr/printable.h"

#include <cstdio>

#include "json_escape.h"

namespace rnr::core {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// The length of the valid UTF-8 sequence at text[i], or 0.
size_t SequenceAt(std::string_view text, size_t i) {
  return qdds::json::Utf8Length(reinterpret_cast<const unsigned char *>(text.data()) + i, text.size() - i);
}

}  // namespace

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t length = SequenceAt(text, i);
    char buf[8];
    if (length == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    if (c < 0x20 || c == 0x7F) {
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else if (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // The C1 controls in UTF-8 (U+0080..U+009F): a terminal acts on them too (CSI is U+009B).
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(text[i + 1]));
      out += buf;
    } else {
      out.append(text.data() + i, length);
    }
    i += length;
  }
  return out;
}

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t length = SequenceAt(text, i);
    if (length == 0) {
      out += kReplacement;
      ++i;
    } else {
      out.append(text.data() + i, length);
      i += length;
    }
  }
  return out;
}

}  // namespace rnr::core
