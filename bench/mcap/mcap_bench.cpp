// rnr convert and rnr merge on a record file of many samples, run as the program: to MCAP with
// each chunk compression, the MCAP file back to a record file, the file's two halves merged
// into one, and the file merged with itself (every sample held twice, kept once); against a
// baseline measured in the same run, copying the same record file with the sqlite3 program's
// ".backup" (page by page, no decoding). Three rounds run every case in turn, and each case's
// median counts; its peak resident memory is the largest of the three. Prints one table;
// asserts nothing.
//
//   mcap_bench [SAMPLES]        (default 1000000)
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char *const kSchema =
    "CREATE TABLE topics (_id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, topic_name VARCHAR(255),"
    " type_name VARCHAR(255), metastring TEXT, is_with_key BOOLEAN, UNIQUE (topic_name, type_name));"
    "CREATE TABLE writers (_id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, guid VARCHAR(36), topic_id INT,"
    " qos TEXT, UNIQUE (guid), FOREIGN KEY (topic_id) REFERENCES topics(_id));"
    "CREATE TABLE data (_id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, topic_id INTEGER,"
    " writer_id INTEGER NOT NULL DEFAULT 0, timestamp TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL,"
    " serialized_data BLOB, FOREIGN KEY (topic_id) REFERENCES topics(_id));"
    "INSERT INTO topics (topic_name, type_name, metastring, is_with_key) VALUES"
    " ('Pose', 'bench::Pose', 'module bench {\n  @topic\n  struct Pose {\n    long id;\n    double x;\n"
    "    double y;\n    sequence<octet> payload;\n  };\n};\n', 0),"
    " ('Status', 'bench::Status', NULL, NULL);"
    "INSERT INTO writers (guid, topic_id, qos) VALUES ('01020304 05060708 090a0b0c 00000103', 1, '{}');"
    "CREATE TABLE rnr_sample_sources (data_id INTEGER PRIMARY KEY, writer_id INTEGER NOT NULL,"
    " source_timestamp INTEGER NOT NULL);";

void Check(int rc, sqlite3 *db, const char *what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "mcap_bench: %s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

// Samples of two topics, 48 to 112 bytes (XCDR1 header, id, two doubles, a sequence of octets),
// 1 ms apart.
void MakeFile(const std::string &path, int samples) {
  sqlite3 *db = nullptr;
  Check(sqlite3_open(path.c_str(), &db), db, "open");
  Check(sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr), db, "schema");
  Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
  sqlite3_stmt *insert = nullptr;
  Check(sqlite3_prepare_v2(db, "INSERT INTO data (topic_id, timestamp, serialized_data) VALUES (?, ?, ?)", -1,
                           &insert, nullptr), db, "prepare");
  std::vector<uint8_t> bytes;
  for (int i = 0; i < samples; ++i) {
    const uint32_t payload = 16 + static_cast<uint32_t>(i % 65);
    bytes.assign({0x00, 0x01, 0x00, 0x00});
    auto put = [&bytes](const void *p, size_t n) {
      bytes.insert(bytes.end(), static_cast<const uint8_t *>(p), static_cast<const uint8_t *>(p) + n);
    };
    const int32_t id = i, pad = 0;
    const double x = i * 0.5, y = -i * 0.25;
    put(&id, 4);
    put(&pad, 4);
    put(&x, 8);
    put(&y, 8);
    put(&payload, 4);
    for (uint32_t k = 0; k < payload; ++k) bytes.push_back(static_cast<uint8_t>(k * 7 + i));
    sqlite3_bind_int(insert, 1, i % 4 == 3 ? 2 : 1);
    sqlite3_bind_int64(insert, 2, 1714571109000000000 + int64_t{i} * 1000000);
    sqlite3_bind_blob(insert, 3, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
    Check(sqlite3_step(insert), db, "insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  // Each sample's writer and source timestamp, as a recording notes them.
  Check(sqlite3_exec(db, "INSERT INTO rnr_sample_sources SELECT _id, 1, timestamp - 150000 FROM data", nullptr,
                     nullptr, nullptr), db, "sources");
  Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  sqlite3_close(db);
}

// The part of the record file at `source` whose rows satisfy `where` (on data._id), with all
// its topics and writers: what one of two recorders would have stored.
void MakePart(const std::string &source, const std::string &path, const std::string &where) {
  sqlite3 *db = nullptr;
  Check(sqlite3_open(path.c_str(), &db), db, "open");
  sqlite3_stmt *attach = nullptr;
  Check(sqlite3_prepare_v2(db, "ATTACH ?1 AS src", -1, &attach, nullptr), db, "attach");
  sqlite3_bind_text(attach, 1, source.c_str(), -1, SQLITE_TRANSIENT);
  Check(sqlite3_step(attach), db, "attach");
  sqlite3_finalize(attach);
  const std::string sql =
      "BEGIN;" + std::string(kSchema) +
      "DELETE FROM writers; DELETE FROM topics;"
      "INSERT INTO topics SELECT * FROM src.topics; INSERT INTO writers SELECT * FROM src.writers;"
      "INSERT INTO data SELECT * FROM src.data WHERE " + where + ";"
      "INSERT INTO rnr_sample_sources SELECT * FROM src.rnr_sample_sources WHERE data_id IN (SELECT _id FROM data);"
      "COMMIT;";
  Check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db, "part");
  sqlite3_close(db);
}

struct Timing {
  double seconds;
  long peak_kib;  // the program's peak resident memory
};

// Runs a program to its end, its output thrown away.
Timing Run(const std::vector<std::string> &args) {
  std::vector<char *> argv;
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(127);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "mcap_bench: %s %s failed\n", args[0].c_str(), args.size() > 1 ? args[1].c_str() : "");
    std::exit(1);
  }
  return {seconds, usage.ru_maxrss};
}

long long FileSize(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

}  // namespace

int main(int argc, char **argv) {
  int samples = argc > 1 ? std::atoi(argv[1]) : 1000000;
  if (samples <= 0) samples = 1000000;
  char folder[] = "/tmp/rnr-mcap-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  const std::string dir = folder;
  const std::string source = dir + "/rec.sqlite3";
  MakeFile(source, samples);

  const std::string copy = dir + "/copy.sqlite3", back = dir + "/back.sqlite3", merged = dir + "/merged.sqlite3";
  const std::string first = dir + "/first.sqlite3", second = dir + "/second.sqlite3";
  MakePart(source, first, "_id % 2 = 1");
  MakePart(source, second, "_id % 2 = 0");
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string output;
    std::vector<double> seconds;
    long peak_kib = 0;
    long long bytes = 0;
  };
  std::vector<Case> cases;
  auto add = [&cases](const std::string &name, std::vector<std::string> args, const std::string &output) {
    Case c;
    c.name = name;
    c.args = std::move(args);
    c.output = output;
    cases.push_back(std::move(c));
  };
  add("baseline: sqlite3 .backup", {"sqlite3", source, ".backup '" + copy + "'"}, copy);
  for (const char *compression : {"zstd", "lz4", "none"}) {
    const std::string mcap = dir + "/out_" + compression + ".mcap";
    add(std::string("rnr convert to MCAP, ") + compression,
        {RNR_CLI_PATH, "convert", source, "-o", mcap, "--compression", compression}, mcap);
  }
  // After the zstd conversion of the same round, which makes its input.
  add("rnr convert MCAP (zstd) to record file", {RNR_CLI_PATH, "convert", dir + "/out_zstd.mcap", "-o", back}, back);
  add("rnr merge of its two halves", {RNR_CLI_PATH, "merge", first, second, "-o", merged}, merged);
  add("rnr merge of the file with itself", {RNR_CLI_PATH, "merge", source, source, "-o", merged}, merged);
  // Three rounds of every case in turn: a spell of load on a shared machine falls on all cases
  // alike rather than on the three runs of one.
  for (int round = 0; round < 3; ++round) {
    for (Case &c : cases) {
      unlink(c.output.c_str());
      const Timing t = Run(c.args);
      c.seconds.push_back(t.seconds);
      c.peak_kib = std::max(c.peak_kib, t.peak_kib);
      c.bytes = FileSize(c.output);
    }
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };

  std::printf("rnr convert and rnr merge on a record file of %d samples (%lld bytes), median of 3 rounds\n\n", samples,
              FileSize(source));
  std::printf("| case                                   | time (s) | samples/s  | speed vs baseline | output (MB) | peak memory (MB) |\n");
  std::printf("|----------------------------------------|----------|------------|-------------------|-------------|------------------|\n");
  const double baseline = median(cases[0].seconds);
  for (const Case &c : cases) {
    const double seconds = median(c.seconds);
    std::printf("| %-38s | %8.3f | %10.0f | %17.2f | %11.1f | %16.1f |\n", c.name.c_str(), seconds, samples / seconds,
                baseline / seconds, c.bytes / 1e6, c.peak_kib / 1024.0);
  }
  for (const char *name : {"/rec.sqlite3", "/copy.sqlite3", "/out_zstd.mcap", "/out_lz4.mcap", "/out_none.mcap",
                           "/back.sqlite3", "/first.sqlite3", "/second.sqlite3", "/merged.sqlite3"}) {
    unlink((dir + name).c_str());
  }
  rmdir(folder);
  return 0;
}
