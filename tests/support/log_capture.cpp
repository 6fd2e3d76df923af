// The core's log sink for tests: captures every line with its level.
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "test_support.h"

extern "C" {
// Both are set while a LogCapture lives and reset by its destructor.
int logger_level = 0;
void *logger_context = nullptr;
}

namespace {

std::mutex g_mutex;  // guards g_lines
std::vector<rnr::test::LogLine> g_lines;
// Only its address is used, as a context that is not null.
int g_capture_tag;

}  // namespace

// Lines that arrive while no capture is active are dropped, since the context is null then.
extern "C" int module_logger_write(void *context, int level, int, int, int, const char *format, ...) {
  if (context == nullptr) return 0;
  char buffer[65535];
  va_list args;
  va_start(args, format);
  // A longer message is cut to fit. Formatting comes before the lock, which is held only to store
  // the line.
  std::vsnprintf(buffer, sizeof buffer - 1, format, args);
  va_end(args);
  std::lock_guard<std::mutex> lock(g_mutex);
  g_lines.push_back({level, buffer});
  return 0;
}

namespace rnr::test {

// The lines are global, so a new capture starts by dropping those of an earlier one.
LogCapture::LogCapture(int level) {
  Clear();
  logger_level = level;
  logger_context = &g_capture_tag;
}

LogCapture::~LogCapture() {
  logger_context = nullptr;
  logger_level = 0;
}

std::vector<LogLine> LogCapture::Lines() const {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_lines;
}

// The text must match the whole line; a negative level accepts every level.
int LogCapture::Count(std::string_view text, int level) const {
  std::lock_guard<std::mutex> lock(g_mutex);
  int n = 0;
  for (const auto &line : g_lines) {
    if (line.text == text && (level < 0 || line.level == level)) ++n;
  }
  return n;
}

int LogCapture::CountContaining(std::string_view fragment) const {
  std::lock_guard<std::mutex> lock(g_mutex);
  int n = 0;
  for (const auto &line : g_lines) {
    if (line.text.find(fragment) != std::string::npos) ++n;
  }
  return n;
}

void LogCapture::Clear() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_lines.clear();
}

}  // namespace rnr::test
