/*
 * Turns the text of the filter field into a SampleFilter and tests samples against it. Parse
 * decides once whether the text is a condition or a plain search; a caller then uses MatchesValue
 * for the first and MatchesText for the second.
 */
#include "sample_filter.h"

#include <algorithm>
#include <cstdlib>
#include <regex>

namespace {

// Letters A to Z in lower case; every other byte (those of UTF-8 sequences too) as it is.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), LowerAscii);
  return text;
}

// The whole text must be a number: "3.5" is one, "3.5m" is not and stays a text.
std::optional<double> ToNumber(const std::string &text) {
  if (text.empty()) return std::nullopt;
  char *end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return std::nullopt;
  return value;
}

// Texts compare byte by byte, so "10" is less than "9" here, unlike the numbers.
template <class T>
bool Compare(SampleFilter::Op op, const T &a, const T &b) {
  switch (op) {
    case SampleFilter::Op::kEqual: return a == b;
    case SampleFilter::Op::kNotEqual: return a != b;
    case SampleFilter::Op::kLess: return a < b;
    case SampleFilter::Op::kLessEqual: return a <= b;
    case SampleFilter::Op::kGreater: return a > b;
    case SampleFilter::Op::kGreaterEqual: return a >= b;
  }
  return false;
}

}  // namespace

std::optional<SampleFilter> SampleFilter::Parse(const std::string &text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::nullopt;
  const std::string trimmed = text.substr(first, text.find_last_not_of(" \t") - first + 1);
  SampleFilter filter;
  // Compiled once, on first use. The two-character operators must precede the single ones: with
  // "<" tried first, "x <= 3" would split into "<" and the value "= 3".
  static const std::regex condition(
      R"(([A-Za-z_]\w*(?:\[\d+\])*(?:\.[A-Za-z_]\w*(?:\[\d+\])*)*)\s*(==|!=|<=|>=|=|<|>)\s*(.+))");
  std::smatch match;
  if (!std::regex_match(trimmed, match, condition)) {
    filter.m_text = Lower(trimmed);
    return filter;
  }
  filter.m_condition = true;
  filter.m_path = "$." + match[1].str();
  const std::string op = match[2].str();
  filter.m_op = op == "!=" ? Op::kNotEqual
                : op == "<" ? Op::kLess
                : op == "<=" ? Op::kLessEqual
                : op == ">" ? Op::kGreater
                : op == ">=" ? Op::kGreaterEqual
                             : Op::kEqual;
  std::string value = match[3].str();
  // A quoted value is a text, also when it reads as a number.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    // m_number stays empty, which makes MatchesValue compare as text.
    filter.m_value = value.substr(1, value.size() - 2);
  } else {
    filter.m_value = value;
    filter.m_number = ToNumber(value);
  }
  return filter;
}

// Only the decoded side is lowered here, since Parse has already lowered m_text.
bool SampleFilter::MatchesText(const std::string &decoded) const {
  // Compared in place: a filter looks through millions of decoded texts.
  return std::search(decoded.begin(), decoded.end(), m_text.begin(), m_text.end(),
                     [](char a, char b) { return LowerAscii(a) == b; }) != decoded.end();
}

bool SampleFilter::MatchesValue(bool present, bool isNumber, double number, const std::string &text) const {
  if (!present) return false;
  // Both sides must be numbers; a numeric field against "abc" falls through to the text
  // comparison.
  if (isNumber && m_number) return Compare(m_op, number, *m_number);
  return Compare(m_op, text, m_value);
}
