// The bulk inserter behind Database::InsertData: nothing lost, however large the queue, however
// many threads hand samples over, and while other connections lock the file.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "store_fixture.h"
#include "wait_until.h"

namespace rnr::test {
namespace {

using core::Database;

// Every data row in _id order: topic, timestamp, and whether the bytes are those of the sample
// numbered as the timestamp says.
struct StoredRow {
  int64_t topic_id;
  int64_t timestamp;
  bool intact;
};

std::vector<StoredRow> ReadRows(const std::string &path, size_t size) {
  std::vector<StoredRow> rows;
  sqlite::Connection db;
  EXPECT_TRUE(db.Open(path, SQLITE_OPEN_READONLY).ok());
  sqlite::Statement s;
  s.Prepare(db, "SELECT topic_id, timestamp, serialized_data FROM data ORDER BY _id", "the sample list");
  while (s.Step() == sqlite::StepResult::kRow) {
    const int64_t ts = s.ColumnInt64(1);
    const sqlite::Statement::Blob blob = s.ColumnBlob(2);
    rows.push_back({s.ColumnInt64(0), ts, SampleMatches(blob.data, blob.size, size, static_cast<uint32_t>(ts))});
  }
  EXPECT_TRUE(s.ok()) << s.status().Text();
  return rows;
}

// Each of `threads` producers hands over `per_thread` samples of topic (thread + 1), numbered
// by their timestamps; checks afterwards that each topic's samples are all there, whole, in the
// order they were handed over.
void ExpectAllStored(const std::string &path, int threads, uint32_t per_thread, size_t size) {
  const auto rows = ReadRows(path, size);
  ASSERT_EQ(rows.size(), static_cast<size_t>(threads) * per_thread);
  std::vector<int64_t> next(threads, 0);
  for (const StoredRow &r : rows) {
    ASSERT_GE(r.topic_id, 1);
    ASSERT_LE(r.topic_id, threads);
    ASSERT_TRUE(r.intact) << r.timestamp;
    int64_t &expected = next[r.topic_id - 1];
    ASSERT_EQ(r.timestamp, expected);
    ++expected;
  }
}

void Produce(Database &db, int threads, uint32_t per_thread, size_t size, uint32_t first = 0) {
  std::vector<std::thread> producers;
  for (int t = 0; t < threads; ++t) {
    producers.emplace_back([&db, t, per_thread, size, first] {
      for (uint32_t i = first; i < first + per_thread; ++i) {
        // Buffers from the store's pool, as the recorder takes them: large ones come back
        // written and hold later samples.
        db.InsertData(MakeSample(static_cast<uint32_t>(t + 1), i, size, i, &db.payloads()));
      }
    });
  }
  for (auto &p : producers) p.join();
}

TEST_F(StoreTest, AQueueOf30000SamplesIsWrittenCompletelyByOneStop) {
  LogCapture log;
  {
    Database db;
    ASSERT_TRUE(db.Open(Path()));
    ASSERT_TRUE(db.StartBulkInsertData());
    db.StopBulkInsertData();
    // The worker is gone: everything queues up for the next Stop, which must split it into
    // statements within the engine's parameter limit (10,922 rows of three parameters).
    Produce(db, 1, 30000, 24);
    db.Stop();
    EXPECT_EQ(db.GetDataCount(1), 30000u);
    // Handed over after that Stop: written by the next one, here the destructor's.
    Produce(db, 1, 5, 24);
  }
  EXPECT_EQ(log.CountContaining("Cannnot create stmt"), 0);
  EXPECT_EQ(log.CountContaining("lost"), 0);
  const auto rows = ReadRows(Path(), 24);
  ASSERT_EQ(rows.size(), 30005u);
  for (size_t i = 0; i < 30000; ++i) ASSERT_EQ(rows[i].timestamp, static_cast<int64_t>(i));
}

TEST_F(StoreTest, TheWorkerWritesWhatTwoThreadsHandOverAndStopWritesTheRest) {
  struct Case {
    uint32_t per_thread;
    size_t size;
  };
  for (const Case c : {Case{1, 8}, Case{20000, 64}, Case{200, 70000}}) {
    SCOPED_TRACE(c.size);
    TempDir dir;
    const std::string path = dir.File("r.sqlite3");
    LogCapture log;
    {
      Database db;
      ASSERT_TRUE(db.Open(path));
      ASSERT_TRUE(db.StartBulkInsertData());
      ASSERT_TRUE(db.StartBulkInsertData());  // a second Start starts no second worker
      Produce(db, 2, c.per_thread, c.size);
      db.StopBulkInsertData();
      EXPECT_EQ(db.GetDataCount(1) + db.GetDataCount(2), 2 * c.per_thread);
    }
    EXPECT_EQ(log.CountContaining("lost"), 0);
    ExpectAllStored(path, 2, c.per_thread, c.size);
  }
}

// The inserter on a connection whose engine allows few bound parameters, and with a small queue
// limit: batches are split into many statements and producers are held back, and every sample
// still arrives once, in order.
TEST_F(StoreTest, SmallParameterAndQueueLimitsSplitBatchesAndHoldProducersBackLosingNothing) {
  { Database schema; ASSERT_TRUE(schema.Open(Path())); }
  sqlite::Connection connection;
  ASSERT_TRUE(connection.Open(Path(), SQLITE_OPEN_READWRITE).ok());
  sqlite3_limit(connection.handle(), SQLITE_LIMIT_VARIABLE_NUMBER, 3 * 11);  // statements of 8 rows at most
  LogCapture log;
  const uint32_t per_thread = 401;
  const uint32_t after_stop = 203;
  {
    core::BulkInserter inserter;
    inserter.SetQueueLimit(8 * 1024);
    ASSERT_TRUE(inserter.Start(connection));
    std::vector<std::thread> producers;
    for (uint32_t t = 0; t < 2; ++t) {
      producers.emplace_back([&inserter, t] {
        for (uint32_t i = 0; i < per_thread; ++i) inserter.EnqueueData(MakeSample(t + 1, i, 100, i));
      });
    }
    for (auto &p : producers) p.join();
    inserter.Stop();
    // No worker now: the limit holds nobody back, the next Stop writes what comes.
    for (uint32_t i = per_thread; i < per_thread + after_stop; ++i) inserter.EnqueueData(MakeSample(1, i, 100, i));
    inserter.Stop();
  }
  EXPECT_EQ(log.CountContaining("Cannnot create stmt"), 0);
  EXPECT_EQ(log.CountContaining("lost"), 0);
  const auto rows = ReadRows(Path(), 100);
  ASSERT_EQ(rows.size(), 2 * per_thread + after_stop);
  std::vector<int64_t> next(2, 0);
  for (const StoredRow &r : rows) {
    ASSERT_TRUE(r.intact);
    ASSERT_EQ(r.timestamp, next[r.topic_id - 1]++);
  }
  EXPECT_EQ(next[0], per_thread + after_stop);
  EXPECT_EQ(next[1], per_thread);
}

// A sample larger than the connection stores is kept as an empty row; the others that share its
// statement arrive whole.
TEST_F(StoreTest, ASampleLargerThanTheFileTakesIsStoredEmptyAndItsNeighboursArrive) {
  { Database schema; ASSERT_TRUE(schema.Open(Path())); }
  sqlite::Connection connection;
  ASSERT_TRUE(connection.Open(Path(), SQLITE_OPEN_READWRITE).ok());
  sqlite3_limit(connection.handle(), SQLITE_LIMIT_LENGTH, 1000);
  LogCapture log;
  {
    core::BulkInserter inserter;
    ASSERT_TRUE(inserter.Start(connection));
    inserter.Stop();
    for (uint32_t i = 0; i < 4; ++i) inserter.EnqueueData(MakeSample(1, i, i == 2 ? 2000 : 100, i));
  }
  EXPECT_EQ(log.Count("Database Cannot store a sample of 2000 bytes of topic 1, it is stored empty: "
                      "string or blob too big",
                      4),
            1);
  EXPECT_EQ(log.CountContaining("lost"), 0);
  const auto rows = ReadRows(Path(), 100);
  ASSERT_EQ(rows.size(), 4u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(rows[i].intact, i != 2) << i;
  Peek peek(Path());
  EXPECT_EQ(peek.Int("SELECT count(*) FROM data WHERE serialized_data IS NULL AND timestamp = 2"), 1);
}

TEST_F(StoreTest, TheWorkerTakesAFewSamplesWithoutBeingWokenUp) {
  Database db;
  ASSERT_TRUE(db.Open(Path()));
  ASSERT_TRUE(db.StartBulkInsertData());
  Produce(db, 1, 3, 10);
  Peek peek(Path());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (peek.Int("SELECT count(*) FROM data") < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(peek.Int("SELECT count(*) FROM data"), 3);
}

TEST_F(StoreTest, StopOnAnInserterThatNeverStartedDoesNothing) {
  Database db;
  ASSERT_TRUE(db.Open(Path()));
  db.Stop();
  db.StopBulkInsertData();
  // Not started: samples are written at once.
  EXPECT_TRUE(db.InsertData(MakeSample(1, 1, 4, 1)));
  EXPECT_EQ(db.GetDataCount(1), 1u);
}

// A user reads the file with another connection during the recording; the inserter waits for
// the locks to go and loses nothing, also when a read lasts longer than the engine's busy
// timeout.
TEST_F(StoreTest, TwoThreadsLoseNothingWhileAReaderHoldsTheFile) {
  LogCapture log;
  // The first wave fits the engine's page cache, so that the wait falls on the commit.
  const uint32_t first_wave = 2000;
  const uint32_t second_wave = 10000;
  {
    Database db;
    ASSERT_TRUE(db.Open(Path()));
    ASSERT_TRUE(db.StartBulkInsertData());
    Peek reader(Path());
    // A read transaction keeps a shared lock: the inserter cannot commit until it ends. The
    // first one lasts longer than the engine's busy timeout.
    reader.Exec("BEGIN");
    reader.Int("SELECT count(*) FROM data");
    std::thread first([&] { Produce(db, 2, first_wave, 100); });
    std::this_thread::sleep_for(std::chrono::milliseconds(6500));
    reader.Exec("COMMIT");
    first.join();

    std::thread second([&] { Produce(db, 2, second_wave, 100, first_wave); });
    for (int round = 0; round < 3; ++round) {
      reader.Exec("BEGIN");
      reader.Int("SELECT count(*) FROM data");
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      reader.Exec("COMMIT");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    second.join();
    db.StopBulkInsertData();
  }
  EXPECT_GE(log.CountContaining("is locked by another connection"), 1);
  EXPECT_EQ(log.CountContaining("lost"), 0);
  ExpectAllStored(Path(), 2, first_wave + second_wave, 100);
}

TEST_F(StoreTest, RowsTheFileRefusesAreReportedWithTheNumberOfSamplesLost) {
  Database db;
  ASSERT_TRUE(db.Open(Path()));
  {
    // Topic 13 fails its own statement; topic 14 undoes the whole transaction of its batch.
    Peek peek(Path());
    peek.Exec("CREATE TRIGGER refuse BEFORE INSERT ON data WHEN NEW.topic_id = 13 "
              "BEGIN SELECT RAISE(ABORT, 'topic 13 refused'); END;"
              "CREATE TRIGGER undo BEFORE INSERT ON data WHEN NEW.topic_id = 14 "
              "BEGIN SELECT RAISE(ROLLBACK, 'topic 14 undone'); END;");
  }
  LogCapture log;
  ASSERT_TRUE(db.StartBulkInsertData());
  db.StopBulkInsertData();
  // One batch: statements of 4 rows (three of topic 1 and the refused one), then 2 rows.
  Produce(db, 1, 3, 8);
  db.InsertData(MakeSample(13, 0, 8, 0));
  Produce(db, 1, 2, 8);
  db.Stop();
  EXPECT_EQ(log.Count("Database Cannot write 4 samples, they are lost: topic 13 refused", 4), 1);
  EXPECT_EQ(db.GetDataCount(1), 2u);

  // Statements of 4 rows (written), then 2 (one undoes the transaction, taking the 4 along),
  // then 1, in a transaction of its own.
  log.Clear();
  Produce(db, 1, 4, 8);
  db.InsertData(MakeSample(14, 0, 8, 0));
  Produce(db, 1, 2, 8);
  db.Stop();
  EXPECT_EQ(log.Count("Database Cannot write 6 samples, they are lost: topic 14 undone", 4), 1);
  EXPECT_EQ(db.GetDataCount(1), 3u);
}

TEST_F(StoreTest, ABatchStatementThatCannotBeMadeEndsTheWorkerWithAMessage) {
  Database db;
  ASSERT_TRUE(db.Open(Path()));
  {
    Peek peek(Path());
    peek.Exec("DROP TABLE data; CREATE TABLE data (something_else);");
  }
  LogCapture log;
  // The connection learns of the new table at its next statement.
  EXPECT_EQ(db.GetDataCount(1), 0xFFFFFFFFu);
  ASSERT_TRUE(db.StartBulkInsertData());
  Produce(db, 1, 300, 8);
  db.Stop();
  EXPECT_GE(log.Count("Cannnot create stmt", 4), 1);
  EXPECT_GE(log.CountContaining("Database Lost "), 1);
  EXPECT_EQ(log.CountContaining("samples: table data has no column named topic_id"), log.CountContaining("Database Lost "));
}

// While recording, the write-ahead log is copied into the file as it grows, not only at the end
// (where the file then stands alone), and a reader sees every committed sample meanwhile.
TEST_F(StoreTest, TheWriteAheadLogIsCopiedIntoTheFileWhileTheRecordingGoesOn) {
  constexpr size_t kSize = 16384;
  constexpr uint32_t kCount = 3000;  // about 48 MB: several times the log's checkpoint size
  const std::string wal = Path() + "-wal";
  {
    Database db;
    ASSERT_TRUE(db.Open(Path()));
    ASSERT_TRUE(db.BeginWriteAheadLog());
    ASSERT_TRUE(db.StartBulkInsertData());
    Produce(db, 1, kCount, kSize);
    EXPECT_TRUE(WaitUntil([&] { return std::filesystem::file_size(Path()) >= 32u << 20; }, std::chrono::seconds(20)))
        << "file " << std::filesystem::file_size(Path()) << " bytes, log " << std::filesystem::file_size(wal);
    db.StopBulkInsertData();
    EXPECT_EQ(Peek(Path()).Int("SELECT count(*) FROM data"), kCount);
    db.EndWriteAheadLog();
  }
  EXPECT_FALSE(std::filesystem::exists(wal));
  EXPECT_EQ(Peek(Path()).Rows("PRAGMA journal_mode"), (std::vector<std::vector<std::string>>{{"delete"}}));
  ExpectAllStored(Path(), 1, kCount, kSize);
}

// A split closes the part that is due when the next samples come: however long nothing comes
// after the last split, every part and the file (the last part) hold samples, each sample once,
// with the write-ahead log (a commit per batch) and with the rollback journal.
TEST_F(StoreTest, ASplitLeavesNeitherAPartNorTheFileWithoutSamples) {
  using namespace std::chrono_literals;
  for (const bool write_ahead_log : {true, false}) {
    SCOPED_TRACE(write_ahead_log ? "write-ahead log" : "rollback journal");
    TempDir dir;
    const std::string path = dir.File("r.sqlite3");
    constexpr uint32_t kRounds = 4, kPerRound = 20;
    std::vector<std::string> parts;
    {
      Database db;
      ASSERT_TRUE(db.Open(path));
      if (write_ahead_log) {
        ASSERT_TRUE(db.BeginWriteAheadLog());
      }
      ASSERT_TRUE(db.StartBulkInsertData());
      core::BulkInserter::Split split;
      split.max_duration = 50ms;
      split.part_path = [&dir](unsigned n) { return dir.File("r_" + std::to_string(n) + ".sqlite3"); };
      db.SetSplit(split);
      for (uint32_t round = 0; round < kRounds; ++round) {
        Produce(db, 1, kPerRound, 64, round * kPerRound);
        // Beyond the part's duration, and beyond the 1 s a transaction of the journal lasts.
        std::this_thread::sleep_for(write_ahead_log ? 150ms : 1200ms);
      }
      // Nothing comes for many times the part's duration before the end.
      std::this_thread::sleep_for(write_ahead_log ? 400ms : 1500ms);
      db.StopBulkInsertData();
      parts = db.Parts();
      db.EndWriteAheadLog();
    }
    EXPECT_GE(parts.size(), 2u);
    parts.push_back(path);
    int64_t total = 0;
    for (const std::string &part : parts) {
      const int64_t rows = Peek(part).Int("SELECT count(*) FROM data");
      EXPECT_GT(rows, 0) << part;
      total += rows;
    }
    EXPECT_EQ(total, kRounds * kPerRound);
  }
}

}  // namespace
}  // namespace rnr::test
