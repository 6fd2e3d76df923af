// What the browser's filter field asks for: a text that the decoded sample must hold (any case),
// or a condition on one field of the decoded value, "position.x > 3", "color == RED",
// "payload[0] != 0".
#ifndef RNR_GUI_SAMPLE_FILTER_H
#define RNR_GUI_SAMPLE_FILTER_H

#include <optional>
#include <string>

class SampleFilter {
 public:
  enum class Op { kEqual, kNotEqual, kLess, kLessEqual, kGreater, kGreaterEqual };

  // A condition when the text reads "field op value" (field names joined with dots, elements
  // as [N]); otherwise a text to look for. Nothing for a text of blanks only.
  static std::optional<SampleFilter> Parse(const std::string &text);

  bool IsCondition() const { return m_condition; }
  // The field as a JSON path for SQLite's json_extract, "$.position.x".
  const std::string &JsonPath() const { return m_path; }
  // Whether the decoded text holds the filter's text, compared without regard to case.
  bool MatchesText(const std::string &decoded) const;
  // Whether a field's value meets the condition. `isNumber` tells a JSON number (then `number`
  // holds it) from any other value (then `text` holds its text; an absent field never matches).
  // A number compares with a number; anything else compares as text.
  bool MatchesValue(bool present, bool isNumber, double number, const std::string &text) const;

 private:
  bool m_condition = false;
  std::string m_text;  // lower case, for a text filter
  std::string m_path;
  Op m_op = Op::kEqual;
  std::string m_value;
  std::optional<double> m_number;
};

#endif
