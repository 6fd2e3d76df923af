// One field of the CSV that `rnr dump --format csv` prints and the browser exports: both write
// the same rows, so they quote the same way.
#ifndef RNR_CORE_CSV_FIELD_H
#define RNR_CORE_CSV_FIELD_H

#include <string>

#include "rnr/printable.h"

namespace rnr::core {

// Quoted when it holds a comma, a quote or a line end, quotes doubled; else as it is. Bytes that
// are no part of valid UTF-8 become U+FFFD: the file is UTF-8 text whatever a name held.
inline std::string CsvField(const std::string &raw) {
  const std::string text = ValidUtf8(raw);
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

}  // namespace rnr::core

#endif
