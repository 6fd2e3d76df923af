// One measurement of the recorder benchmark per run (run.py drives the ladder of rates):
//   record: a best-effort publisher process at a given rate and sample size, recorded by the
//           recorder in this process; counts the rows that reached the file.
//   plain:  the same publisher to a plain Cyclone subscriber process; counts what it received
//           (the transport limit).
//   store:  the record store alone: samples of the same size handed to the bulk inserter as
//           fast as the inserter takes them within its bound on waiting samples, as the
//           recorder's readers do (what the disk and SQLite take), timed to the last commit, as the
//           recorder's figures are; the copy of the write-ahead log into the file at the end
//           is printed apart (copy_seconds).
//   record-reliable / plain-reliable: a reliable publisher writing --count samples as fast as
//           it can, to the recorder (until the file holds them all) or to a plain reliable
//           Cyclone subscriber process (until it has received them all); timed from the
//           publisher's match.
// --batch makes the publisher pack small samples into datagrams; --buffer sets the recorder's
// bound on waiting samples (bytes; default the recorder's own).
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
  bool batch = false;
  long buffer = 0;  // the recorder's buffer in bytes; 0: its default
};

long MaxRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

std::vector<std::string> PublisherArgs(const Options &o, bool reliable = false) {
  std::vector<std::string> args = {"--domain", std::to_string(o.domain), "--topic", "Bench", "--type", "keyed",
                                   "--count", std::to_string(o.count), "--rate", reliable ? "0" : std::to_string(o.rate),
                                   "--payload", std::to_string(o.size), reliable ? "--reliable" : "--best-effort",
                                   "--wait-readers", "1", "--wait-timeout", "30", "--linger", "1", "--summary"};
  if (o.batch) args.push_back("--batch");
  return args;
}

int RecordReliable(const Options &o) {
  std::filesystem::remove(o.file);
  rnr_recorder *recorder = rnr_recorder_create(o.domain, o.file.c_str(), false);
  if (recorder == nullptr) return 1;
  if (o.buffer > 0) rnr_recorder_set_buffer_size(recorder, static_cast<uint64_t>(o.buffer));
  rnr_recorder_add_topic(recorder, "Bench", "rnrtest::Keyed");
  rnr_recorder_start_record(recorder);
  ChildProcess publisher(PublisherPath(), PublisherArgs(o, true));
  if (!publisher.WaitForLine("matched", 40s)) return 1;
  auto started = Clock::now();
  rnr_recorder_status status{};
  const auto give_up = started + 300s;
  for (;;) {
    rnr_recorder_get_status(recorder, &status);
    if (static_cast<long>(status.stored) >= o.count || Clock::now() > give_up) break;
    std::this_thread::sleep_for(2ms);
  }
  double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  const long stored = static_cast<long>(status.stored);
  int exit_status = publisher.Wait(60s).value_or(-1);
  rnr_recorder_stop_record(recorder);
  rnr_recorder_save_record(recorder);
  rnr_recorder_destroy(recorder);
  std::printf("mode=record-reliable size=%ld sent=%ld stored=%ld publisher=%d seconds=%.3f rate=%.0f maxrss_kb=%ld\n",
              o.size, o.count, stored, exit_status, seconds, stored / seconds, MaxRssKb());
  std::filesystem::remove(o.file);
  return 0;
}

int PlainReliable(const Options &o) {
  ChildProcess subscriber(SubscriberPath(), {"--domain", std::to_string(o.domain), "--topic", "Bench", "--type", "keyed",
                                             "--count", std::to_string(o.count), "--reliable", "--format", "summary",
                                             "--timeout", "300"});
  if (!subscriber.WaitForLine("ready", 20s)) return 1;
  ChildProcess publisher(PublisherPath(), PublisherArgs(o, true));
  if (!publisher.WaitForLine("matched", 40s)) return 1;
  auto started = Clock::now();
  subscriber.WaitForLine("{\"count\":", 300s);
  double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  long received = -1;
  for (const std::string &line : subscriber.Lines()) {
    if (line.rfind("{\"count\":", 0) == 0) received = std::strtol(line.c_str() + 9, nullptr, 10);
  }
  int exit_status = publisher.Wait(60s).value_or(-1);
  subscriber.Wait(30s);
  std::printf("mode=plain-reliable size=%ld sent=%ld received=%ld publisher=%d seconds=%.3f rate=%.0f\n", o.size,
              o.count, received, exit_status, seconds, received / seconds);
  return 0;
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
  if (o.buffer > 0) rnr_recorder_set_buffer_size(recorder, static_cast<uint64_t>(o.buffer));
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
    // As the recorder writes: through the write-ahead log, with each sample's source.
    database.BeginWriteAheadLog();
    database.RecordSampleSources();
    database.StartBulkInsertData();
    auto started = Clock::now();
    for (long i = 0; i < o.count; ++i) {
      // The recorder's bound on waiting samples holds here too: a producer that finds no room
      // waits for the inserter to take the queue, as the recorder's readers do.
      while (!database.HasRoomForData()) std::this_thread::sleep_for(200us);
      rnr::core::RecordedData sample;
      sample.timestamp = i;
      sample.topic_id = topic;
      sample.source_timestamp = i;
      sample.writer_id = 1;
      // Buffers from the store's pool, as the recorder takes them.
      database.payloads().Take(static_cast<std::uint64_t>(o.size), &sample);
      std::memset(sample.payload.get(), static_cast<int>(i), static_cast<size_t>(o.size));
      database.InsertData(std::move(sample));
    }
    database.StopBulkInsertData();
    database.Flush();
    const auto committed = Clock::now();
    database.EndWriteAheadLog();
    const double seconds = std::chrono::duration<double>(committed - started).count();
    const double copy_seconds = std::chrono::duration<double>(Clock::now() - committed).count();
    std::printf("mode=store size=%ld count=%ld seconds=%.3f rate=%.0f copy_seconds=%.3f\n", o.size, o.count, seconds,
                o.count / seconds, copy_seconds);
  }
  std::printf("stored=%ld\n", CountStored(o.file));
  std::filesystem::remove(o.file);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  Options o;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s record|plain|store|record-reliable|plain-reliable [--domain N] [--size B] [--rate HZ] [--count N] [--file F] [--batch] [--buffer BYTES]\n", argv[0]);
    return 2;
  }
  o.mode = argv[1];
  for (int i = 2; i < argc; i += 2) {
    std::string key = argv[i];
    if (key == "--batch") {
      o.batch = true;
      --i;
      continue;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "option %s needs a value\n", key.c_str());
      return 2;
    }
    const char *value = argv[i + 1];
    if (key == "--domain") o.domain = std::atoi(value);
    else if (key == "--size") o.size = std::atol(value);
    else if (key == "--rate") o.rate = std::atof(value);
    else if (key == "--count") o.count = std::atol(value);
    else if (key == "--buffer") o.buffer = std::atol(value);
    else if (key == "--file") o.file = value;
    else {
      std::fprintf(stderr, "unknown option %s\n", key.c_str());
      return 2;
    }
  }
  if (o.mode == "record") return Record(o);
  if (o.mode == "plain") return Plain(o);
  if (o.mode == "store") return Store(o);
  if (o.mode == "record-reliable") return RecordReliable(o);
  if (o.mode == "plain-reliable") return PlainReliable(o);
  std::fprintf(stderr, "unknown mode %s\n", o.mode.c_str());
  return 2;
}
