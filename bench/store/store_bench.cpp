// Throughput of the bulk inserter against a plain loop of multi-row INSERTs.
//
// For each sample size the rows are made in memory first, each sample in a buffer of its own as
// the recorder hands them over. Then, timed: two threads hand them to Database::InsertData as
// fast as they can, until Stop has written the last one. The baseline writes the same rows on
// the same disk from one thread with prepared multi-row INSERTs of the batch size that was
// fastest in a trial of several sizes. Both use the record file's schema and the engine's
// defaults (no PRAGMA). A third run has the two threads also allocate and copy every sample
// while timed, as the recorder does when it takes a sample off the DDS reader.
//
// Every measurement runs in a child process of its own; its memory figure is the peak resident
// memory above what the made rows take (the inserter's queue, batches and statements).
//
// Prints one markdown table; the ratio is baseline time / inserter time, the median of
// alternating runs.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "rnr/database.h"

extern "C" {
int logger_level = 4;
void *logger_context = nullptr;
int module_logger_write(void *context, int level, int, int, int, const char *format, ...) {
  if (context == nullptr) return 0;
  va_list args;
  va_start(args, format);
  std::fprintf(stderr, "[%d] ", level);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
  return 0;
}
}

namespace {

using Clock = std::chrono::steady_clock;

struct Result {
  double seconds = 0;
  long extra_rss_kib = 0;  // peak resident memory above the made rows
  bool complete = false;   // every row is in the file
};

// What a child reports: its time and its resident memory once the rows were made.
struct ChildReport {
  double seconds;
  long rss_kib;
};

long ResidentKib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The rows, each sample in a buffer of its own.
std::vector<std::unique_ptr<uint8_t[]>> MakeRows(size_t size, size_t rows) {
  std::vector<std::unique_ptr<uint8_t[]>> made(rows);
  for (size_t i = 0; i < rows; ++i) {
    made[i].reset(new uint8_t[size]);
    std::memset(made[i].get(), static_cast<int>(i), size);
  }
  return made;
}

std::string BatchSql(size_t rows) {
  std::string sql = "INSERT INTO data (topic_id, timestamp, serialized_data) VALUES";
  for (size_t i = 0; i < rows; ++i) sql += " (?, ?, ?),";
  sql.pop_back();
  return sql;
}

int64_t CountRows(const std::string &path) {
  sqlite3 *db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt *s = nullptr;
  sqlite3_prepare_v2(db, "SELECT count(*) FROM data", -1, &s, nullptr);
  int64_t n = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
  sqlite3_finalize(s);
  sqlite3_close(db);
  return n;
}

// The baseline: the rows, `batch` rows per statement (the last one fewer).
ChildReport WriteBaseline(const std::string &path, size_t size, size_t rows, size_t batch) {
  {
    rnr::core::Database schema;
    if (!schema.Open(path)) std::exit(3);
  }
  const auto made = MakeRows(size, rows);
  const long rss = ResidentKib();
  sqlite3 *db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_PRIVATECACHE, nullptr);
  const auto start = Clock::now();
  sqlite3_stmt *full = nullptr;
  const std::string sql = BatchSql(batch);
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &full, nullptr) != SQLITE_OK) std::exit(4);
  for (size_t done = 0; done < rows;) {
    const size_t count = std::min(batch, rows - done);
    sqlite3_stmt *s = full;
    if (count != batch) {
      const std::string rest = BatchSql(count);
      sqlite3_prepare_v2(db, rest.c_str(), static_cast<int>(rest.size()), &s, nullptr);
    }
    for (size_t i = 0; i < count; ++i) {
      const int p = static_cast<int>(3 * i);
      sqlite3_bind_int64(s, p + 1, 1);
      sqlite3_bind_int64(s, p + 2, static_cast<int64_t>(done + i));
      sqlite3_bind_blob64(s, p + 3, made[done + i].get(), size, SQLITE_STATIC);
    }
    if (sqlite3_step(s) != SQLITE_DONE) std::exit(5);
    sqlite3_reset(s);
    if (s != full) sqlite3_finalize(s);
    done += count;
  }
  sqlite3_finalize(full);
  sqlite3_close(db);
  return {std::chrono::duration<double>(Clock::now() - start).count(), rss};
}

// The inserter: two threads hand over every other row each; the time runs until Stop returns.
// With `copy` the threads take a buffer from the store's pool and fill each sample while timed
// instead of taking a made one.
ChildReport WriteWithInserter(const std::string &path, size_t size, size_t rows, bool copy) {
  rnr::core::Database db;
  if (!db.Open(path)) std::exit(3);
  auto made = copy ? MakeRows(size, 1) : MakeRows(size, rows);
  const long rss = ResidentKib();
  const auto start = Clock::now();
  db.StartBulkInsertData();
  std::vector<std::thread> producers;
  for (size_t t = 0; t < 2; ++t) {
    producers.emplace_back([&, t] {
      for (size_t i = t; i < rows; i += 2) {
        rnr::core::RecordedData d;
        d.topic_id = static_cast<uint32_t>(t + 1);
        d.timestamp = static_cast<int64_t>(i);
        if (copy) {
          // A buffer from the store's pool, as the recorder takes one.
          db.payloads().Take(size, &d);
          std::memcpy(d.payload.get(), made[0].get(), size);
        } else {
          d.size = size;
          d.payload = std::move(made[i]);
        }
        db.InsertData(std::move(d));
      }
    });
  }
  for (auto &p : producers) p.join();
  db.StopBulkInsertData();
  return {std::chrono::duration<double>(Clock::now() - start).count(), rss};
}

// Runs work(path) in a child process on a fresh file; its time, its peak memory, and whether
// the file holds every row.
template <typename Work>
Result InChild(const std::string &dir, size_t rows, Work work) {
  const std::string path = dir + "/bench.sqlite3";
  std::filesystem::remove(path);
  std::filesystem::remove(path + "-journal");
  int fds[2];
  if (pipe(fds) != 0) std::exit(2);
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    const ChildReport report = work(path);
    if (write(fds[1], &report, sizeof report) != sizeof report) _exit(6);
    _exit(0);
  }
  close(fds[1]);
  Result r;
  ChildReport report{-1, 0};
  if (read(fds[0], &report, sizeof report) != sizeof report) report.seconds = -1;
  close(fds[0]);
  int status = 0;
  struct rusage usage {};
  wait4(child, &status, 0, &usage);
  r.seconds = report.seconds;
  r.extra_rss_kib = usage.ru_maxrss - report.rss_kib;
  r.complete = WIFEXITED(status) && WEXITSTATUS(status) == 0 && CountRows(path) == static_cast<int64_t>(rows);
  std::filesystem::remove(path);
  return r;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
  std::string dir = std::filesystem::current_path().string() + "/store-bench-files";
  int repeats = 3;
  double scale = 1.0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--dir") == 0) dir = argv[i + 1];
    if (std::strcmp(argv[i], "--repeats") == 0) repeats = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--scale") == 0) scale = std::atof(argv[i + 1]);
  }
  std::filesystem::create_directories(dir);

  struct Size {
    const char *label;
    size_t bytes;
    size_t rows;
  };
  const Size sizes[] = {
      {"64 B", 64, 1000000},
      {"1 KiB", 1024, 262144},
      {"64 KiB", 65536, 4096},
      {"1 MiB", 1 << 20, 512},
  };
  // The most rows the engine's bound-parameter limit allows in one statement.
  size_t kMaxRows = 0;
  {
    sqlite3 *db = nullptr;
    sqlite3_open(":memory:", &db);
    kMaxRows = static_cast<size_t>(sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, -1)) / 3;
    sqlite3_close(db);
  }
  const size_t candidates[] = {1, 16, 128, 1024, 8192, 65536, kMaxRows};

  std::printf("| sample size | rows | baseline batch | baseline rows/s | baseline MB/s | inserter rows/s | inserter MB/s "
              "| ratio | baseline memory | inserter memory | copying producers: rows/s | ratio | memory |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  std::fflush(stdout);
  bool all_complete = true;
  for (const Size &s : sizes) {
    const size_t rows = std::max<size_t>(2, static_cast<size_t>(s.rows * scale));
    // Trial of batch sizes on a part of the rows (at least eight statements' worth).
    size_t best_batch = 1;
    double best_rate = 0;
    for (size_t batch : candidates) {
      if (batch > rows) continue;
      const size_t trial_rows = std::min(rows, std::max<size_t>(batch * 8, 64));
      Result r = InChild(dir, trial_rows, [&](const std::string &p) { return WriteBaseline(p, s.bytes, trial_rows, batch); });
      const double rate = trial_rows / r.seconds;
      std::fprintf(stderr, "%s: baseline trial batch %zu: %.0f rows/s\n", s.label, batch, rate);
      if (r.complete && rate > best_rate) {
        best_rate = rate;
        best_batch = batch;
      }
    }

    std::vector<double> base_rates, ins_rates, copy_rates, ratios, copy_ratios;
    long base_rss = 0, ins_rss = 0, copy_rss = 0;
    for (int k = 0; k < repeats; ++k) {
      Result b = InChild(dir, rows, [&](const std::string &p) { return WriteBaseline(p, s.bytes, rows, best_batch); });
      Result i = InChild(dir, rows, [&](const std::string &p) { return WriteWithInserter(p, s.bytes, rows, false); });
      Result c = InChild(dir, rows, [&](const std::string &p) { return WriteWithInserter(p, s.bytes, rows, true); });
      all_complete = all_complete && b.complete && i.complete && c.complete;
      base_rates.push_back(rows / b.seconds);
      ins_rates.push_back(rows / i.seconds);
      copy_rates.push_back(rows / c.seconds);
      ratios.push_back(b.seconds / i.seconds);
      copy_ratios.push_back(b.seconds / c.seconds);
      base_rss = std::max(base_rss, b.extra_rss_kib);
      ins_rss = std::max(ins_rss, i.extra_rss_kib);
      copy_rss = std::max(copy_rss, c.extra_rss_kib);
      std::fprintf(stderr, "%s: baseline %.0f rows/s, inserter %.0f rows/s%s, copying %.0f rows/s%s\n", s.label,
                   rows / b.seconds, rows / i.seconds, i.complete ? "" : " (ROWS MISSING)", rows / c.seconds,
                   c.complete ? "" : " (ROWS MISSING)");
    }
    const double base = Median(base_rates), ins = Median(ins_rates);
    const double mb = s.bytes / 1e6;
    std::printf("| %s | %zu | %zu | %.0f | %.1f | %.0f | %.1f | %.2f | %.1f MiB | %.1f MiB | %.0f | %.2f | %.1f MiB |\n",
                s.label, rows, best_batch, base, base * mb, ins, ins * mb, Median(ratios), base_rss / 1024.0,
                ins_rss / 1024.0, Median(copy_rates), Median(copy_ratios), copy_rss / 1024.0);
    std::fflush(stdout);
  }
  std::filesystem::remove_all(dir);
  if (!all_complete) {
    std::fprintf(stderr, "rows were missing from a file\n");
    return 1;
  }
  return 0;
}
