// Option values and clocks shared by the Fast DDS test peers.
#ifndef RNR_TESTS_PEERS_FASTDDS_PEER_ARGS_HPP
#define RNR_TESTS_PEERS_FASTDDS_PEER_ARGS_HPP

#include <time.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace rnr::fastdds_peer {

// The whole of text as a number within [0, max]; false for anything else.
inline bool ParseUnsigned(const char *text, uint64_t max, uint64_t *value) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  char *end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || v > max) return false;
  *value = v;
  return true;
}

// The whole of text as a finite number >= 0 (seconds, rates); false for anything else.
inline bool ParseNonNegative(const char *text, double *value) {
  if (text == nullptr || *text == '\0') return false;
  char *end = nullptr;
  const double v = std::strtod(text, &end);
  if (*end != '\0' || !std::isfinite(v) || v < 0) return false;
  *value = v;
  return true;
}

// Wall-clock time in ns since the Unix epoch, as the Cyclone peers print arrival times.
inline int64_t WallClockNs() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace rnr::fastdds_peer

#endif
