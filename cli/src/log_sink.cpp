// The core's log sink for the command-line program: every line to standard error, prefixed with
// its level. The core formats only lines at or above logger_level.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "terminal.h"

extern "C" {
int logger_level = 3;
void *logger_context = nullptr;

int module_logger_write(void *context, int level, int, int, int, const char *format, ...) {
  if (context == nullptr || format == nullptr) return 0;
  const char *prefix;
  switch (level) {
    case 0: prefix = "trace: "; break;
    case 1: prefix = "debug: "; break;
    case 2: prefix = "info: "; break;
    case 3: prefix = "warning: "; break;
    case 4: prefix = "error: "; break;
    case 6: prefix = "fatal: "; break;
    default: return 0;
  }
  char small[1024];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int needed = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  std::string text = prefix;
  if (needed < 0) {
    text += "(unprintable log line)";
  } else if (static_cast<size_t>(needed) < sizeof small) {
    text += small;
  } else {
    std::string large(static_cast<size_t>(needed) + 1, '\0');
    std::vsnprintf(large.data(), large.size(), format, again);
    large.resize(static_cast<size_t>(needed));
    text += large;
  }
  va_end(again);
  // The text is written as it is, never used as a format again: a '%' in a topic name stays.
  rnr::cli::WriteErrorLine(text);
  return 0;
}
}
