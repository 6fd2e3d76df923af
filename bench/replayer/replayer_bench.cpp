// The replayer's side of the replay benchmark (run.py drives it):
//   make:   writes a record file of one stream of rnrtest::Unkeyed samples (seq, text "sample
//           <seq>", 16 payload bytes) at a given rate for a given time, or a burst whose
//           timestamps are all equal;
//   replay: replays a file onto a domain (at a rate factor, --factor) and returns when the
//           replay has finished.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "rnr/database.h"
#include "rnr/rnr_replayer.h"

extern "C" {
// C linkage keeps these names unmangled, so C code can link to them. The write function ignores
// its arguments, so a message passed to it is dropped.
int logger_level = 3;
void *logger_context = nullptr;
int module_logger_write(void *, int, int, int, int, const char *, ...) { return 0; }
}

namespace {

using Clock = std::chrono::steady_clock;

// Make stores this text with the topic. Its field order and types must stay in step with the bytes
// SerializeUnkeyed writes, and it marks no key field, in line with SetWithKey(false).
const char kUnkeyedMetastring[] =
    "module rnrtest {\n"
    "  @final @topic struct Unkeyed {\n"
    "    unsigned long seq;\n"
    "    string text;\n"
    "    sequence<octet> payload;\n"
    "  };\n"
    "};\n";

// Appends the low byte first, so 0x103 becomes 03 01 00 00. It adds no padding; the caller has to
// align.
void PutU32(std::vector<std::uint8_t> &out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// rnrtest::Unkeyed as a Cyclone writer serializes it: XCDR1, little endian.
std::vector<std::uint8_t> SerializeUnkeyed(std::uint32_t seq) {
  // The four header bytes do not count towards alignment, hence the "- 4" in the padding loop
  // below.
  std::vector<std::uint8_t> out = {0x00, 0x01, 0x00, 0x00};
  PutU32(out, seq);
  std::string text = "sample " + std::to_string(seq);
  // The length counts the terminating NUL: "sample 7" has 8 characters and is written as 9.
  PutU32(out, static_cast<std::uint32_t>(text.size() + 1));
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
  while ((out.size() - 4) % 4 != 0) out.push_back(0);
  // This length must start on a multiple of four. For seq 7 the body is 4 + 4 + 9 = 17 bytes, so
  // three zeros bring it to 20; the whole sample is then 44 bytes.
  PutU32(out, 16);
  for (std::uint32_t i = 0; i < 16; ++i) out.push_back(static_cast<std::uint8_t>((seq + i) & 0xff));
  return out;
}

int Make(const std::string &file, double rate, double seconds, long burst) {
  // Starts from a new file, so rows of an earlier run cannot mix with this one's. A file that does
  // not exist is no error here.
  std::filesystem::remove(file);
  rnr::core::Database database;
  if (!database.Open(file)) return 1;
  std::uint32_t topic_id = database.InsertTopic("Bench", "rnrtest::Unkeyed");
  rnr::core::TopicInfo topic;
  topic.SetId(topic_id);
  topic.SetTopicName("Bench");
  topic.SetTypeName("rnrtest::Unkeyed");
  topic.SetMetaString(std::string(kUnkeyedMetastring));
  topic.SetWithKey(false);
  database.UpdateTopic(topic);
  rnr::core::EntityInfo writer;
  writer.guid.prefix[0] = 1;
  writer.guid.entity_id = 0x103;
  writer.topic_id = topic_id;
  dds_DataWriterQos_copy(&writer.qos, &dds_DATAWRITER_QOS_DEFAULT);
  database.InsertEntityInfo(writer);
  dds_DataWriterQos_finalize(&writer.qos);

  const std::int64_t start_ns = 1700000000LL * 1000000000LL;
  // A positive burst overrides rate and seconds. Otherwise the product is cut to a whole number:
  // 2.5 Hz for 3 s gives 7 samples.
  long count = burst > 0 ? burst : static_cast<long>(rate * seconds);
  database.StartBulkInsertData();
  for (long i = 0; i < count; ++i) {
    std::vector<std::uint8_t> bytes = SerializeUnkeyed(static_cast<std::uint32_t>(i));
    rnr::core::RecordedData data;
    // Computed from the index rather than by adding up gaps, so rounding does not accumulate: at 3
    // Hz the offsets are 0, 333333333, 666666666 and 1000000000 ns.
    data.timestamp = burst > 0 ? start_ns : start_ns + static_cast<std::int64_t>(i * 1e9 / rate);
    data.topic_id = topic_id;
    data.size = bytes.size();
    data.payload.reset(new std::uint8_t[bytes.size()]);
    std::memcpy(data.payload.get(), bytes.data(), bytes.size());
    database.InsertData(std::move(data));
  }
  database.StopBulkInsertData();
  std::printf("count=%ld\n", count);
  return 0;
}

std::mutex g_mutex;
std::condition_variable g_finished_cv;
// Guarded by g_mutex and never reset, so one process can wait for one replay only.
bool g_finished = false;

int Replay(const std::string &file, int domain, double rate) {
  rnr_replay_settings settings;
  rnr_replay_settings_init(&settings);
  settings.domain_id = domain;
  settings.rate = rate;
  rnr_replayer *replayer = rnr_replayer_create_with_settings(file.c_str(), &settings);
  if (replayer == nullptr) return 1;
  // Registered before the start so that even a very short replay is noticed. The lambda captures
  // nothing, which is why the state it shares with Replay is global.
  rnr_replayer_set_on_replay_finished(replayer, [](void *) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_finished = true;
    g_finished_cv.notify_all();
  });
  auto started = Clock::now();
  rnr_replayer_start_replay(replayer);
  {
    std::unique_lock<std::mutex> lock(g_mutex);
    // The predicate covers a finish that comes before the wait as well as spurious wake-ups. There
    // is no timeout.
    g_finished_cv.wait(lock, [] { return g_finished; });
  }
  // Taken before the stop and the one-second pause, so neither counts as replay time.
  double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  rnr_replayer_stop_replay(replayer);
  // Give reliable readers the time to take the last samples before the writer leaves.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  rnr_replayer_destroy(replayer);
  std::printf("replay_seconds=%.3f\n", seconds);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: %s make FILE (--rate HZ --seconds S | --burst N)\n"
                 "       %s replay FILE --domain N [--factor RATE]\n",
                 argv[0], argv[0]);
    return 2;
  }
  std::string mode = argv[1], file = argv[2];
  double rate = 1000, seconds = 10, replay_rate = 1;
  long burst = 0;
  int domain = 70;
  // Options are read in pairs: an unknown key is skipped with its value, and a last key without a
  // value is ignored.
  for (int i = 3; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    if (key == "--rate") rate = std::atof(argv[i + 1]);
    else if (key == "--seconds") seconds = std::atof(argv[i + 1]);
    else if (key == "--burst") burst = std::atol(argv[i + 1]);
    else if (key == "--factor") replay_rate = std::atof(argv[i + 1]);
    else if (key == "--domain") domain = std::atoi(argv[i + 1]);
  }
  if (mode == "make") return Make(file, rate, seconds, burst);
  if (mode == "replay") return Replay(file, domain, replay_rate);
  return 2;
}
