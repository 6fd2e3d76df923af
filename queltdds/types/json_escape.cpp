// The JSON string escape. Runs of characters that need no escape are copied in one go: sample
// text is mostly plain ASCII.
#include "json_escape.h"

namespace qdds::json {
namespace {

// Builds JSON string content from two kinds of input. Bytes go through AppendEscaped, which copies
// plain runs and whole UTF-8 sequences and escapes the rest; UTF-16 units go through
// AppendEscapedUtf16, which joins surrogate pairs and encodes the result as UTF-8. Both hand ASCII
// that needs care to EscapeAscii, and the quoted variants only add the quotes around them.
void Hex4(std::string &out, unsigned v) {
  static const char digits[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += digits[(v >> shift) & 0xf];
}

void EscapeAscii(std::string &out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    default:
      if (c < 0x20 || c == 0x7f) Hex4(out, c);
      else out += static_cast<char>(c);
  }
}

// Has to exclude every ASCII byte that EscapeAscii rewrites, since AppendEscaped copies what
// passes here unchanged.
bool PlainAscii(unsigned char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; }

// Does not check cp: its caller passes no surrogates and nothing above 0x10ffff. For example 0xe9
// becomes the bytes c3 a9.
void AppendUtf8(std::string &out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

}  // namespace

size_t Utf8Length(const unsigned char *s, size_t n) {
  unsigned c = s[0];
  size_t len;
  unsigned cp;
  if (c < 0x80) return 1;
  // Starts at 0xc2 because 0xc0 and 0xc1 could only begin overlong forms of ASCII.
  if (c >= 0xc2 && c <= 0xdf) {
    len = 2;
    cp = c & 0x1f;
  } else if (c >= 0xe0 && c <= 0xef) {
    len = 3;
    cp = c & 0x0f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // Must come before the loop, which reads len bytes; a sequence cut off by the end of the input
  // counts as invalid.
  if (len > n) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((s[i] & 0xc0) != 0x80) return 0;
    // Each continuation byte adds six bits: e2 82 ac goes 0x2, 0x82, 0x20ac.
    cp = (cp << 6) | (s[i] & 0x3f);
  }
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10ffff)) || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return len;
}

void AppendQuoted(std::string &out, std::string_view bytes, BadByte bad) {
  out += '"';
  AppendEscaped(out, bytes, bad);
  out += '"';
}

// With e2 82 ac and at = 2 the cut moves back to 0, so a caller cutting text into pieces must
// expect an empty first piece. An `at` equal to n is returned as it is.
size_t Utf8SplitPoint(const unsigned char *s, size_t n, size_t at) {
  // A valid sequence is a lead byte and at most three continuation bytes: cutting before a byte
  // that continues none splits none, and neither does cutting after three continuation bytes.
  size_t cut = at;
  for (int back = 0; back < 3 && cut > 0 && cut < n && (s[cut] & 0xc0) == 0x80; ++back) --cut;
  return cut < n && (s[cut] & 0xc0) == 0x80 ? at : cut;
}

void AppendEscaped(std::string &out, std::string_view bytes, BadByte bad) {
  const auto *s = reinterpret_cast<const unsigned char *>(bytes.data());
  const size_t n = bytes.size();
  for (size_t i = 0; i < n;) {
    size_t run = i;
    while (run < n && PlainAscii(s[run])) ++run;
    if (run > i) {
      out.append(bytes.data() + i, run - i);
      i = run;
      continue;
    }
    if (s[i] < 0x80) {
      EscapeAscii(out, s[i]);
      ++i;
      continue;
    }
    size_t len = Utf8Length(s + i, n - i);
    if (len == 0) {
      // Only one byte is consumed, so the bytes after it are examined afresh: e2 followed by '('
      // gives one escape and then a plain '('.
      Hex4(out, bad == BadByte::AsCodePoint ? s[i] : 0xfffd);
      ++i;
    } else {
      out.append(bytes.data() + i, len);
      i += len;
    }
  }
}

void AppendQuotedUtf16(std::string &out, const uint16_t *u, size_t n) {
  out += '"';
  AppendEscapedUtf16(out, u, n);
  out += '"';
}

void AppendEscapedUtf16(std::string &out, const uint16_t *u, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    unsigned c = u[i];
    if (c < 0x80) {
      EscapeAscii(out, static_cast<unsigned char>(c));
    } else if (c >= 0xd800 && c <= 0xdbff && i + 1 < n && u[i + 1] >= 0xdc00 && u[i + 1] <= 0xdfff) {
      // Each half supplies ten bits: d83d de00 gives 0x10000 + 0xf400 + 0x200 = 0x1f600. The extra
      // increment skips the second half.
      AppendUtf8(out, 0x10000 + ((c - 0xd800) << 10) + (u[i + 1] - 0xdc00u));
      ++i;
    } else if (c >= 0xd800 && c <= 0xdfff) {
      // A lone surrogate has no valid UTF-8 form, so the escape is the way to keep its value.
      Hex4(out, c);
    } else {
      AppendUtf8(out, c);
    }
  }
}

}  // namespace qdds::json
