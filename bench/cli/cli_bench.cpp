// rnr dump and rnr info on a record file of many samples, each run as the program, against a
// baseline measured in the same run: a plain loop that reads every row of the file and writes
// its bytes as base64, the least any dump of the file does. Prints one table; asserts nothing.
//
//   cli_bench [SAMPLES]        (default 200000)
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// MakeFile runs these statements on an empty database, since CREATE TABLE fails on a table that
// already exists. Its inserts leave out writer_id, so each data row takes the default 0 and the
// writers table stays empty.
const char *const kSchema =
    "CREATE TABLE topics (_id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, topic_name VARCHAR(255),"
    " type_name VARCHAR(255), metastring TEXT, is_with_key BOOLEAN, UNIQUE (topic_name, type_name));"
    "CREATE TABLE writers (_id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, guid VARCHAR(36), topic_id INT,"
    " qos TEXT, UNIQUE (guid), FOREIGN KEY (topic_id) REFERENCES topics(_id));"
    "CREATE TABLE data (_id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, topic_id INTEGER,"
    " writer_id INTEGER NOT NULL DEFAULT 0, timestamp TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL,"
    " serialized_data BLOB, FOREIGN KEY (topic_id) REFERENCES topics(_id));";

// The members here and their order must match what Serialize writes, because the bytes carry no
// field names. There is no @key member, which agrees with the is_with_key value of 0 that MakeFile
// stores.
const char *const kMetastring =
    "module bench {\n  @final @topic\n  struct Sample {\n    long id;\n    double value;\n    string name;\n"
    "    sequence<octet> payload;\n  };\n};\n";

// One sample as XCDR1 little endian: header, long, pad to 8, double, string, sequence<octet>.
std::vector<uint8_t> Serialize(int32_t id, double value, const std::string &name, size_t payload) {
  // These four bytes are the encapsulation header, naming plain CDR in little endian. The put
  // calls below copy values in host byte order, so the header is true only on a little-endian
  // machine.
  std::vector<uint8_t> out = {0x00, 0x01, 0x00, 0x00};
  auto put = [&out](const void *p, size_t n) { out.insert(out.end(), static_cast<const uint8_t *>(p), static_cast<const uint8_t *>(p) + n); };
  // Alignment counts from the end of the 4-byte header, hence the minus 4. After id the vector
  // holds 8 bytes, (8 - 4) % 8 is 4, so four zeros follow and value starts at index 12.
  auto align = [&out](size_t a) { while ((out.size() - 4) % a != 0) out.push_back(0); };
  put(&id, 4);
  align(8);
  put(&value, 8);
  // A CDR string length counts the terminating NUL: "sample 0" gives 9. No align is needed before
  // it, since value ends at offset 16 of the body.
  uint32_t len = static_cast<uint32_t>(name.size() + 1);
  put(&len, 4);
  put(name.c_str(), len);
  // With a 9-byte string the body is 29 bytes long, so three zeros bring it to 32 before the
  // sequence count. With 64 octets the whole sample is then 104 bytes.
  align(4);
  uint32_t n = static_cast<uint32_t>(payload);
  put(&n, 4);
  for (size_t i = 0; i < payload; ++i) out.push_back(static_cast<uint8_t>(i + id));
  return out;
}

// Accepts DONE and ROW besides OK, so the same check serves sqlite3_step as well as open, exec and
// prepare. On anything else it ends the process.
void Check(int rc, sqlite3 *db, const char *what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "cli_bench: %s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

void MakeFile(const std::string &path, int samples) {
  sqlite3 *db = nullptr;
  Check(sqlite3_open(path.c_str(), &db), db, "open");
  Check(sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr), db, "schema");
  sqlite3_stmt *topic = nullptr;
  Check(sqlite3_prepare_v2(db, "INSERT INTO topics (topic_name, type_name, metastring, is_with_key) VALUES (?, ?, ?, 0)", -1, &topic, nullptr), db, "prepare");
  sqlite3_bind_text(topic, 1, "Bench", -1, SQLITE_STATIC);
  sqlite3_bind_text(topic, 2, "bench::Sample", -1, SQLITE_STATIC);
  sqlite3_bind_text(topic, 3, kMetastring, -1, SQLITE_STATIC);
  Check(sqlite3_step(topic), db, "topic");
  sqlite3_finalize(topic);
  // One transaction around all the inserts; without it SQLite would commit each row separately,
  // which is far slower.
  Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
  sqlite3_stmt *insert = nullptr;
  // The literal topic_id 1 relies on the topic inserted above being the first row of a new
  // AUTOINCREMENT table.
  Check(sqlite3_prepare_v2(db, "INSERT INTO data (topic_id, timestamp, serialized_data) VALUES (1, ?, ?)", -1, &insert, nullptr), db, "prepare");
  for (int i = 0; i < samples; ++i) {
    std::vector<uint8_t> bytes = Serialize(i, i * 0.25, "sample " + std::to_string(i), 64);
    // Widening i to 64 bits before the multiplication matters: as int, the product would overflow
    // from i = 2148 on.
    sqlite3_bind_int64(insert, 1, 1714571109000000000 + int64_t{i} * 1000000);
    // SQLITE_TRANSIENT makes SQLite copy the bytes, as the vector dies at the end of each pass
    // while the binding outlives it.
    sqlite3_bind_blob(insert, 2, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    Check(sqlite3_step(insert), db, "insert");
    // A stepped statement must be reset before new values can be bound to it.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  sqlite3_close(db);
}

std::string Base64(const uint8_t *data, size_t size) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // i never exceeds size, so the unsigned difference cannot wrap. A 104-byte sample makes 34 full
  // groups, 136 characters, and leaves two bytes to the tail loop.
  for (; size - i >= 3; i += 3) {
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    out += kAlphabet[v >> 18]; out += kAlphabet[(v >> 12) & 63]; out += kAlphabet[(v >> 6) & 63]; out += kAlphabet[v & 63];
  }
  for (; i < size; ++i) out += kAlphabet[data[i] & 63];  // tail: cost only, not a real encoding
  return out;
}

// The baseline: every row read and written as one line with its bytes in base64.
double BaselineSeconds(const std::string &path) {
  // The clock starts before the open and is read after the close, since the time of a child
  // program includes these steps too.
  auto start = std::chrono::steady_clock::now();
  sqlite3 *db = nullptr;
  Check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), db, "open");
  sqlite3_stmt *stmt = nullptr;
  Check(sqlite3_prepare_v2(db, "SELECT _id, topic_id, timestamp, serialized_data FROM data ORDER BY _id", -1, &stmt, nullptr), db, "prepare");
  std::FILE *out = std::fopen("/dev/null", "w");
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::string line = "{\"id\":" + std::to_string(sqlite3_column_int64(stmt, 0)) + ",\"timestamp\":" +
                       std::to_string(sqlite3_column_int64(stmt, 2)) + ",\"data_base64\":\"" +
                       Base64(static_cast<const uint8_t *>(sqlite3_column_blob(stmt, 3)),
                              static_cast<size_t>(sqlite3_column_bytes(stmt, 3))) +
                       "\"}\n";
    std::fwrite(line.data(), 1, line.size(), out);
  }
  std::fclose(out);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct ProgramRun {
  double seconds = 0;
  long max_rss_kb = 0;
  std::string first_line;
};

// Runs rnr with args, its output into a file; time and peak memory of that child.
ProgramRun RunRnr(const std::vector<std::string> &args, const std::string &output) {
  // argv[0] is the program's own path. The other entries point into the strings of args, which
  // must stay alive until the child has called execv; execv also needs the closing null pointer.
  std::vector<char *> argv = {const_cast<char *>(RNR_CLI_PATH)};
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, STDOUT_FILENO);
    execv(RNR_CLI_PATH, argv.data());
    // Reached only if execv fails. _exit skips the stdio buffers inherited from the parent, which
    // exit could write a second time; the parent sees 127 and stops the bench.
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  // wait4 reports the usage of this one child, whereas RUSAGE_CHILDREN would give the largest peak
  // of all children so far.
  wait4(pid, &status, 0, &usage);
  ProgramRun run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.max_rss_kb = usage.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "cli_bench: rnr %s failed\n", args[0].c_str());
    std::exit(1);
  }
  if (std::FILE *f = std::fopen(output.c_str(), "r")) {
    char line[512] = "";
    // At most 511 characters are kept, enough for the prefix main looks for. The copy is needed
    // because the next run truncates the same output file.
    if (std::fgets(line, sizeof line, f)) run.first_line = line;
    std::fclose(f);
  }
  return run;
}

}  // namespace

int main(int argc, char **argv) {
  int samples = argc > 1 ? std::atoi(argv[1]) : 200000;
  // atoi gives 0 for text that is not a number, so such an argument falls back to the default as
  // well.
  if (samples <= 0) samples = 200000;
  char folder[] = "/tmp/rnr-cli-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  const std::string path = std::string(folder) + "/bench.sqlite3";
  const std::string output = std::string(folder) + "/out.jsonl";
  MakeFile(path, samples);

  double baseline = BaselineSeconds(path);
  ProgramRun dump = RunRnr({"dump", path}, output);
  // Sample 0 is written with id 0, value 0 * 0.25 and name "sample 0". Finding them decoded shows
  // that dump did the real work before its time is reported.
  if (dump.first_line.find("\"value\":{\"id\":0,\"value\":0,\"name\":\"sample 0\"") == std::string::npos) {
    std::fprintf(stderr, "cli_bench: dump did not decode: %s\n", dump.first_line.c_str());
    return 1;
  }
  ProgramRun dump_limit = RunRnr({"dump", path, "--limit", "1000"}, output);
  ProgramRun info = RunRnr({"info", path}, output);

  // The 64 repeats the payload size MakeFile passes to Serialize; change both together.
  std::printf("rnr on a record file of %d samples (%d-byte payloads)\n\n", samples, 64);
  std::printf("| case                          | time (s) | samples/s  | x baseline | peak RSS (KiB) |\n");
  std::printf("|-------------------------------|----------|------------|------------|----------------|\n");
  std::printf("| baseline: read rows, base64   | %8.3f | %10.0f | %10.2f | %14s |\n", baseline, samples / baseline, 1.0, "-");
  std::printf("| rnr dump (decoded JSON lines) | %8.3f | %10.0f | %10.2f | %14ld |\n", dump.seconds, samples / dump.seconds,
              dump.seconds / baseline, dump.max_rss_kb);
  // No rate is shown here, because samples / seconds would count rows that the limit leaves out.
  std::printf("| rnr dump --limit 1000         | %8.3f | %10s | %10.2f | %14ld |\n", dump_limit.seconds, "-",
              dump_limit.seconds / baseline, dump_limit.max_rss_kb);
  std::printf("| rnr info                      | %8.3f | %10.0f | %10.2f | %14ld |\n", info.seconds, samples / info.seconds,
              info.seconds / baseline, info.max_rss_kb);
  unlink(path.c_str());
  unlink(output.c_str());
  // rmdir removes only an empty folder, so both files have to be unlinked first.
  rmdir(folder);
  return 0;
}
