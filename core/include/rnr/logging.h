// The core's log entry point. The program that links the core defines the two globals and the
// sink once (the GUI routes lines into its log window, the CLI to standard error, the tests
// into a capture).
#ifndef RNR_CORE_LOGGING_H
#define RNR_CORE_LOGGING_H

extern "C" {
extern int logger_level;       // a line of level L is made only when logger_level <= L
extern void *logger_context;   // handed to the sink; null switches logging off
int module_logger_write(void *context, int level, int reserved1, int reserved2, int reserved3,
                        const char *format, ...) __attribute__((format(printf, 6, 7)));
}

// Levels: 1 per-sample detail, 2 progress, 3 warning, 4 error. The arguments are evaluated only
// when the line passes the threshold.
#define RNR_LOG(level, ...)                                                          \
  do {                                                                               \
    if (logger_level <= (level)) {                                                   \
      module_logger_write(logger_context, (level), 0, 0, 0, __VA_ARGS__);            \
    }                                                                                \
  } while (0)

#endif
