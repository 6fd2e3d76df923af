// One field of the CSV that `rnr dump --format csv` prints and the browser exports: both write
// the same rows, so they quote the same way.
#ifndef RNR_CORE_CSV_FIELD_H
#define RNR_CORE_CSV_FIELD_H

#include <functional>
#include <string>
#include <utility>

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

// One CSV field written as its text comes, piece by piece, quoted as CsvField quotes it. Whether
// it needs quotes depends on the whole text, so the first 64 KiB are held; a text longer than
// that is written quoted as it comes (the texts written this way are JSON, where anything that
// long holds a quote or a comma). The text must be valid UTF-8 once whole.
class CsvFieldWriter {
 public:
  // `write` puts bytes out; false when it could not, which every later call then returns.
  explicit CsvFieldWriter(std::function<bool(const char *, size_t)> write) : write_(std::move(write)) {}

  bool Append(const char *text, size_t length) {
    if (quoting_) return Quoted(text, length);
    held_.append(text, length);
    if (held_.size() < kHeld) return ok_;
    quoting_ = true;
    Put("\"", 1);
    Quoted(held_.data(), held_.size());
    std::string().swap(held_);
    return ok_;
  }
  // Ends the field.
  bool Finish() {
    if (quoting_) return Put("\"", 1);
    const std::string field = CsvField(held_);
    return Put(field.data(), field.size());
  }

 private:
  static constexpr size_t kHeld = 64 * 1024;
  bool Put(const char *text, size_t length) {
    if (ok_ && length > 0) ok_ = write_(text, length);
    return ok_;
  }
  // Every quote doubled.
  bool Quoted(const char *text, size_t length) {
    size_t from = 0;
    for (size_t i = 0; i < length; ++i) {
      if (text[i] != '"') continue;
      Put(text + from, i + 1 - from);
      from = i;  // the quote goes out again with the next piece
    }
    return Put(text + from, length - from);
  }

  std::function<bool(const char *, size_t)> write_;
  std::string held_;
  bool quoting_ = false;
  bool ok_ = true;
};

}  // namespace rnr::core

#endif
