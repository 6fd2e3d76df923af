// The IDL lexer. Numbers are read with strtoull, so an integer literal too large for 64 bits
// is a fault, not a wrapped value.
#include "idl_lexer.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qdds::xt::idl {

// The first character after blanks and comments decides the token kind. At the end of the text
// each further call returns Tok::End again, with the last line number.
Token Lexer::Next() {
  SkipSpace();
  Token t;
  t.line = line_;
  if (pos_ >= s_.size()) return t;
  char c = s_[pos_];
  // The cast matters for bytes above 127: isalpha and its kin are undefined for negative values
  // other than EOF.
  if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
    size_t start = pos_;
    while (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_')) ++pos_;
    t.kind = Tok::Ident;
    t.text = s_.substr(start, pos_ - start);
    // _struct becomes the text struct with escaped set, so the parser's IsWord does not take it
    // for the keyword.
    if (t.text[0] == '_') {
      t.escaped = true;
      t.text.erase(0, 1);
      if (t.text.empty()) Fail("a lone underscore is no identifier");
    }
    return t;
  }
  // A sign is not part of a number: -5 is the punctuation - followed by the integer 5.
  if (std::isdigit(static_cast<unsigned char>(c))) return Number();
  if (c == '\'') {
    ++pos_;
    t.kind = Tok::Char;
    t.value = CharValue();
    if (pos_ >= s_.size() || s_[pos_] != '\'') Fail("unterminated character literal");
    ++pos_;
    return t;
  }
  if (c == '"') {
    ++pos_;
    t.kind = Tok::String;
    while (pos_ < s_.size() && s_[pos_] != '"') {
      if (s_[pos_] == '\n') Fail("unterminated string literal");
      // CharValue consumes a whole escape, so an escaped quote does not end the loop.
      t.text.push_back(static_cast<char>(CharValue()));
    }
    if (pos_ >= s_.size()) Fail("unterminated string literal");
    ++pos_;
    return t;
  }
  t.kind = Tok::Punct;
  if (c == ':' && pos_ + 1 < s_.size() && s_[pos_ + 1] == ':') {
    t.text = "::";
    pos_ += 2;
    return t;
  }
  // A doubled bracket is one token for the shift operators; the parser splits >> again where it
  // closes two sequences.
  if ((c == '<' || c == '>') && pos_ + 1 < s_.size() && s_[pos_ + 1] == c) {
    t.text = std::string(2, c);
    pos_ += 2;
    return t;
  }
  if (!std::strchr("{}()<>[];,:=@-+*/%~|&^", c)) Fail(std::string("unexpected character '") + c + "'");
  t.text = std::string(1, c);
  ++pos_;
  return t;
}

void Lexer::Fail(const std::string &why) const {
  throw ParseError{"line " + std::to_string(line_) + ": " + why};
}

void Lexer::SkipSpace() {
  while (pos_ < s_.size()) {
    char c = s_[pos_];
    if (c == '\n') {
      ++line_;
      ++pos_;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      ++pos_;
    } else if (c == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '/') {
      while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
    } else if (c == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '*') {
      size_t end = s_.find("*/", pos_ + 2);
      if (end == std::string::npos) Fail("unterminated comment");
      // Lines are counted only once the end is found, so an unterminated comment is reported at
      // the line where it opens.
      for (size_t i = pos_; i < end; ++i)
        if (s_[i] == '\n') ++line_;
      pos_ = end + 2;
    } else if (c == '#') {
      // Preprocessor lines (#pragma, #include guards) carry nothing for the wire form.
      while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
    } else {
      break;
    }
  }
}

Token Lexer::Number() {
  Token t;
  t.line = line_;
  size_t start = pos_;
  bool is_float = false;
  if (s_[pos_] == '0' && pos_ + 1 < s_.size() && (s_[pos_ + 1] == 'x' || s_[pos_ + 1] == 'X')) {
    pos_ += 2;
    while (pos_ < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
  } else {
    // A sign is taken only right after an exponent letter: 1e-3 is one token, while 1-3 stops at
    // the minus. Looking back one character stays in range because the first one was a digit.
    while (pos_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '.' ||
                                s_[pos_] == 'e' || s_[pos_] == 'E' ||
                                ((s_[pos_] == '+' || s_[pos_] == '-') && (s_[pos_ - 1] == 'e' || s_[pos_ - 1] == 'E')))) {
      if (!std::isdigit(static_cast<unsigned char>(s_[pos_]))) is_float = true;
      ++pos_;
    }
  }
  std::string digits = s_.substr(start, pos_ - start);
  // Suffixes of floating literals (d, D, f, F) and nothing else.
  while (pos_ < s_.size() && std::strchr("dDfF", s_[pos_]) && is_float) ++pos_;
  if (is_float) {
    t.kind = Tok::Float;
    t.text = digits;
    return t;
  }
  t.kind = Tok::Int;
  // strtoull sets errno on overflow but does not clear it on success, so an older value would look
  // like a fault.
  errno = 0;
  char *end = nullptr;
  // Base 0 reads the prefix: 0x1F is 31 and 010 is 8. In 08 or a bare 0x it stops before the end,
  // and that is a fault.
  unsigned long long v = std::strtoull(digits.c_str(), &end, 0);
  if (errno != 0 || end == nullptr || *end != '\0') Fail("bad integer literal " + digits);
  t.value = v;
  return t;
}

uint64_t Lexer::CharValue() {
  if (pos_ >= s_.size()) Fail("unterminated literal");
  char c = s_[pos_++];
  // Bytes above 127 stay positive, for example 233 and not -23.
  if (c != '\\') return static_cast<unsigned char>(c);
  if (pos_ >= s_.size()) Fail("unterminated escape");
  char e = s_[pos_++];
  switch (e) {
    case 'n': return '\n';
    case 't': return '\t';
    case 'v': return '\v';
    case 'b': return '\b';
    case 'r': return '\r';
    case 'f': return '\f';
    case 'a': return '\a';
    case '\\': return '\\';
    case '?': return '?';
    case '\'': return '\'';
    case '"': return '"';
    case 'x': {
      uint64_t v = 0;
      int n = 0;
      // At most two digits belong to the escape: \x414 is the byte 41 hex followed by the
      // character 4.
      while (n < 2 && pos_ < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[pos_]))) {
        char h = s_[pos_++];
        v = v * 16 + static_cast<uint64_t>(std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : (std::tolower(h) - 'a' + 10));
        ++n;
      }
      if (n == 0) Fail("bad \\x escape");
      return v;
    }
    default:
      if (e >= '0' && e <= '7') {
        uint64_t v = static_cast<uint64_t>(e - '0');
        int n = 1;
        while (n < 3 && pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '7') {
          v = v * 8 + static_cast<uint64_t>(s_[pos_++] - '0');
          ++n;
        }
        // Three octal digits can exceed a byte: \777 is 511 and becomes 255.
        return v & 0xffu;
      }
      Fail(std::string("unknown escape \\") + e);
  }
}

}  // namespace qdds::xt::idl
