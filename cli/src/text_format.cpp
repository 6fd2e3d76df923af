/*
 * Turns names, bytes, counts and nanosecond values into the strings the commands print, and finds
 * the topic type's name in IDL text. The functions keep no state between calls and do not call one
 * another. The IDL part works in two passes: the text is first cut into tokens, with comments
 * dropped and string literals blanked, then the tokens are walked with a stack of open braces
 * until the annotated type turns up.
 */
#include "text_format.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <vector>

#include "json_escape.h"

namespace rnr::cli {

std::string JsonString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  qdds::json::AppendQuoted(out, text, qdds::json::BadByte::AsReplacement);
  return out;
}

// Packs three bytes into a 24-bit number and emits it as four 6-bit indices into the alphabet; one
// or two bytes left over are padded with '='. The single byte 0x4D gives indices 19 and 16, so the
// result is TQ==.
std::string Base64(const uint8_t *data, size_t size) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  size_t i = 0;
  for (; size - i >= 3; i += 3) {
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (size - i == 1) {
    uint32_t v = uint32_t{data[i]} << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (size - i == 2) {
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string IsoTimeUtc(int64_t ns) {
  int64_t seconds = ns / 1000000000;
  int64_t fraction = ns % 1000000000;
  // Division truncates toward zero, so a time before the epoch can leave a negative fraction.
  // Borrowing a second brings it into 0..999999999: -1 ns becomes second -1 with fraction
  // 999999999, printed as 1969-12-31T23:59:59.999999999Z.
  if (fraction < 0) {
    fraction += 1000000000;
    --seconds;
  }
  time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  if (gmtime_r(&t, &tm) == nullptr) return std::to_string(ns) + " ns";
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
  char out[64];
  std::snprintf(out, sizeof out, "%s.%09" PRId64 "Z", date, fraction);
  return out;
}

std::string Counted(int64_t n, std::string_view noun) {
  return std::to_string(n) + " " + std::string(noun) + (n == 1 ? "" : "s");
}

std::string Seconds(int64_t ns) {
  char out[48];
  std::snprintf(out, sizeof out, "%.3f s", static_cast<double>(ns) / 1e9);
  return out;
}

std::string Clock(int64_t ns) {
  // Negative durations show as 00:00:00, and hours do not wrap at a day: 360000 seconds print as
  // 100:00:00.
  int64_t total = ns < 0 ? 0 : ns / 1000000000;
  char out[48];
  std::snprintf(out, sizeof out, "%02" PRId64 ":%02" PRId64 ":%02" PRId64, total / 3600, total / 60 % 60, total % 60);
  return out;
}

std::string TopicTypeName(std::string_view idl) {
  // A token scanner, enough for the IDL that the DDS library writes: it follows module nesting
  // by braces and takes the first struct or union after an @topic annotation.
  std::vector<std::string> tokens;
  for (size_t i = 0; i < idl.size();) {
    char c = idl[i];
    if (std::isspace(static_cast<unsigned char>(c))) { ++i; continue; }
    if (idl.compare(i, 2, "//") == 0) {
      size_t end = idl.find('\n', i);
      i = end == std::string_view::npos ? idl.size() : end + 1;
      continue;
    }
    if (idl.compare(i, 2, "/*") == 0) {
      size_t end = idl.find("*/", i + 2);
      i = end == std::string_view::npos ? idl.size() : end + 2;
      continue;
    }
    if (c == '"') {  // string literals of annotations are skipped whole
      size_t end = i + 1;
      while (end < idl.size() && idl[end] != '"') end += idl[end] == '\\' ? 2 : 1;
      i = end + 1;
      // The placeholder keeps a brace or a word such as struct inside a literal from being read as
      // syntax by the second pass.
      tokens.emplace_back("\"\"");
      continue;
    }
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '@') {
      size_t end = i + 1;
      while (end < idl.size() && (std::isalnum(static_cast<unsigned char>(idl[end])) || idl[end] == '_')) ++end;
      tokens.emplace_back(idl.substr(i, end - i));
      i = end;
      continue;
    }
    tokens.emplace_back(1, c);
    ++i;
  }
  std::vector<std::string> scopes;   // one entry per open brace: a module name or "" for others
  std::string pending_module;
  bool topic_seen = false;
  for (size_t k = 0; k < tokens.size(); ++k) {
    const std::string &tok = tokens[k];
    if (tok == "module" && k + 1 < tokens.size()) {
      pending_module = tokens[++k];
    } else if (tok == "{") {
      // Braces of structs and the like push an empty name, so that each closing brace pops its own
      // entry and the module path stays right.
      scopes.push_back(pending_module);
      pending_module.clear();
    } else if (tok == "}") {
      if (!scopes.empty()) scopes.pop_back();
    } else if (tok == "@topic") {
      // Stays set over further annotations, so other tokens may stand between @topic and the
      // struct or union keyword.
      topic_seen = true;
    } else if (topic_seen && (tok == "struct" || tok == "union") && k + 1 < tokens.size()) {
      std::string name;
      for (const auto &scope : scopes) {
        if (!scope.empty()) name += scope + "::";
      }
      return name + tokens[k + 1];
    }
  }
  return {};
}

}  // namespace rnr::cli
