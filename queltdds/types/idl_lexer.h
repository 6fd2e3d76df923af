// OMG IDL text to tokens, for the IDL reader (idl_parser.cpp): identifiers (an escaping leading
// underscore removed), integer, floating, character and string literals, punctuation. Comments
// and preprocessor lines are skipped. The text comes from record files and from the network:
// every fault is a ParseError naming its line.
#ifndef QUELTDDS_TYPES_IDL_LEXER_H
#define QUELTDDS_TYPES_IDL_LEXER_H

#include <cstdint>
#include <string>

namespace qdds::xt::idl {

enum class Tok { End, Ident, Int, Float, Char, String, Punct };

struct Token {
  Tok kind = Tok::End;
  std::string text;  // identifier (escape underscore removed), punctuation, string contents
  uint64_t value = 0;  // integer or character value
  int line = 1;
  bool escaped = false;  // identifier written with a leading underscore
};

// What the lexer and the parser throw; ParseIdl turns it into its error text.
struct ParseError {
  std::string message;
};

class Lexer {
 public:
  // `text` must outlive the lexer.
  explicit Lexer(const std::string &text) : s_(text) {}

  // The next token; Tok::End at the end of the text. Throws ParseError.
  Token Next();

  [[noreturn]] void Fail(const std::string &why) const;

 private:
  void SkipSpace();
  Token Number();
  uint64_t CharValue();

  const std::string &s_;
  size_t pos_ = 0;
  int line_ = 1;
};

}  // namespace qdds::xt::idl

#endif
