// One measurement of the recorder benchmark per run (run.py drives the ladder of rates):
//   record: a best-effort publisher process at a given rate and sample size, recorded by the
//           recorder in this process; counts the rows that reached the file.
//   plain:  the same publisher to a plain Cyclone subscriber process; counts what it received
//           (the transport limit).
//   store:  the record store alone: samples of the same size handed to the bulk inserter as
//           fast as possible (what the disk and SQLite take).
// Prints one line of key=value pairs.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "rnr/database.h"
#include "child_process.h"
#include "peers.h"
#include "rnr/rnr_recorder.h"

extern "C" {
int logger_level = 3;
void *logger_context = nullptr;
int module_logger_write(void *, int, int, int, int, const char *, ...) { return 0; }
}

namespace {

using namespace std::chrono_literals;
using rnr::test::ChildProcess;
using rnr::test::PublisherPath;
using rnr::test::SubscriberPath;
using Clock = std::chrono::steady_clock;

struct Options {
  std::string mode;
  int domain = 60;
  long size = 64;
  double rate = 1000;
  long count = 1000;
  std::string file = "bench.sqlite3";
};

long MaxRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

std::vector<std::string> PublisherArgs(const Options &o) {
  return {"--domain", std::to_string(o.domain), "--topic", "Bench", "--type", "keyed", "--count",
          std::to_string(o.count), "--rate", std::to_string(o.rate), "--payload", std::to_string(o.size),
          "--best-effort", "--wait-readers", "1", "--linger", "1", "--summary"};
}

long CountStored(const std::string &file) {
  rnr::core::Database database;
  if (!database.Open(file)) return -1;
  long total = 0;
  for (const auto &topic : database.GetTopics()) total += database.GetDataCount(topic.GetId());
  return total;
}

// The sequence numbers (the publisher counts from 0) missing from the file, as "a,b,c-d" (at most
// 20 ranges), or "-" when none is missing. The sample's seq follows the CDR header and the id.
std::string MissingSeqs(const std::string &file, long sent) {
  sqlite3 *db = nullptr;
  std::vector<bool> seen(static_cast<size_t>(sent), false);
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt *query = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT serialized_data FROM data", -1, &query, nullptr) == SQLITE_OK) {
      while (sqlite3_step(query) == SQLITE_ROW) {
        const auto *bytes = static_cast<const std::uint8_t *>(sqlite3_column_blob(query, 0));
        if (bytes == nullptr || sqlite3_column_bytes(query, 0) < 12) continue;
        std::uint32_t seq = bytes[8] | bytes[9] << 8 | bytes[10] << 16 | static_cast<std::uint32_t>(bytes[11]) << 24;
        if (bytes[1] == 0) seq = __builtin_bswap32(seq);  // big-endian encapsulation
        if (seq < seen.size()) seen[seq] = true;
      }
    }
    sqlite3_finalize(query);
  }
  sqlite3_close(db);
  std::string out;
  int ranges = 0;
  for (size_t i = 0; i < seen.size() && ranges < 20; ++i) {
    if (seen[i]) continue;
    size_t j = i;
    while (j + 1 < seen.size() && !seen[j + 1]) ++j;
    if (!out.empty()) out += ',';
    out += std::to_string(i);
    if (j > i) out += '-' + std::to_string(j);
    ++ranges;
    i = j;
  }
  return out.empty() ? "-" : out;
}

int Record(const Options &o) {
  std::filesystem::remove(o.file);
  std::atomic<long> received{0};
  rnr_recorder *recorder = rnr_recorder_create(o.domain, o.file.c_str(), false);
  if (recorder == nullptr) return 1;
  rnr_recorder_set_on_data_received(recorder, &received,
                                    [](rnr_recorder *, void *context, struct _dds_TypeSupport *, const void *, uint32_t) {
                                      static_cast<std::atomic<long> *>(context)->fetch_add(1);
                                    });
  rnr_recorder_add_topic(recorder, "Bench", "rnrtest::Keyed");
  rnr_recorder_start_record(recorder);
  ChildProcess publisher(PublisherPath(), PublisherArgs(o));
  auto started = Clock::now();
  int status = publisher.Wait(std::chrono::milliseconds(static_cast<long>(o.count / o.rate * 1000) + 60000)).value_or(-1);
  // The last samples may still be on their way: wait until nothing new comes for a second.
  long seen = -1;
  while (received.load() != seen) {
    seen = received.load();
    std::this_thread::sleep_for(1s);
  }
  rnr_recorder_stop_record(recorder);
  rnr_recorder_save_record(recorder);
  rnr_recorder_destroy(recorder);
  double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  std::printf("mode=record size=%ld rate=%g sent=%ld stored=%ld publisher=%d seconds=%.2f maxrss_kb=%ld missing=%s\n",
              o.size, o.rate, o.count, CountStored(o.file), status, seconds, MaxRssKb(),
              MissingSeqs(o.file, o.count).c_str());
  std::filesystem::remove(o.file);
  return 0;
}

int Plain(const Options &o) {
  double seconds = o.count / o.rate;
  ChildProcess subscriber(SubscriberPath(),
                          {"--domain", std::to_string(o.domain), "--topic", "Bench", "--type", "keyed", "--count",
                           std::to_string(o.count), "--best-effort", "--format", "summary", "--timeout",
                           std::to_string(seconds + 8)});
  if (!subscriber.WaitForLine("ready", 20s)) return 1;
  ChildProcess publisher(PublisherPath(), PublisherArgs(o));
  int status = publisher.Wait(std::chrono::milliseconds(static_cast<long>(seconds * 1000) + 60000)).value_or(-1);
  subscriber.Wait(std::chrono::milliseconds(static_cast<long>(seconds * 1000) + 30000));
  long received = -1;
  std::string summary;
  for (const std::string &line : subscriber.Lines()) {
    if (line.rfind("{\"count\":", 0) == 0) received = std::strtol(line.c_str() + 9, nullptr, 10);
  }
  std::printf("mode=plain size=%ld rate=%g sent=%ld received=%ld publisher=%d\n", o.size, o.rate, o.count, received,
              status);
  return 0;
}

int Store(const Options &o) {
  std::filesystem::remove(o.file);
  {
    rnr::core::Database database;
    if (!database.Open(o.file)) return 1;
    std::uint32_t topic = database.InsertTopic("Bench", "rnrtest::Keyed");
    database.StartBulkInsertData();
    auto started = Clock::now();
    for (long i = 0; i < o.count; ++i) {
      rnr::core::RecordedData sample;
      sample.timestamp = i;
      sample.topic_id = topic;
      sample.size = static_cast<std::uint64_t>(o.size);
      sample.payload.reset(new std::uint8_t[o.size]);
      std::memset(sample.payload.get(), static_cast<int>(i), static_cast<size_t>(o.size));
      database.InsertData(std::move(sample));
    }
    database.StopBulkInsertData();
    database.Flush();
    double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::printf("mode=store size=%ld count=%ld seconds=%.3f rate=%.0f\n", o.size, o.count, seconds, o.count / seconds);
  }
  std::printf("stored=%ld\n", CountStored(o.file));
  std::filesystem::remove(o.file);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  Options o;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s record|plain|store [--domain N] [--size B] [--rate HZ] [--count N] [--file F]\n", argv[0]);
    return 2;
  }
  o.mode = argv[1];
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    const char *value = argv[i + 1];
    if (key == "--domain") o.domain = std::atoi(value);
    else if (key == "--size") o.size = std::atol(value);
    else if (key == "--rate") o.rate = std::atof(value);
    else if (key == "--count") o.count = std::atol(value);
    else if (key == "--file") o.file = value;
    else {
      std::fprintf(stderr, "unknown option %s\n", key.c_str());
      return 2;
    }
  }
  if (o.mode == "record") return Record(o);
  if (o.mode == "plain") return Plain(o);
  if (o.mode == "store") return Store(o);
  std::fprintf(stderr, "unknown mode %s\n", o.mode.c_str());
  return 2;
}
