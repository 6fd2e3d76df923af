// Decoding benchmark: per sample, our decode plus JSON dump (what the browser does with a
// selected sample) against Cyclone's own deserialization of the same bytes into a C sample
// (validation, then read; the sample released afterwards, as our decoded object is). Both sides
// run in the same process on the same payloads; the table shows times and their ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <dds/dds.h>
#include <dds/ddsi/ddsi_cdrstream.h>

#include "bench_types.h"
#include "queltdds/cdr.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<uint8_t> Serialize(const dds_topic_descriptor_t *desc, const void *sample) {
  dds_ostream_t os;
  dds_ostream_init(&os, 0, 2);
  dds_stream_write_with_byte_order(&os, static_cast<const char *>(sample), desc->m_ops, DDSRT_BOSEL_LE);
  std::vector<uint8_t> out = {0x00, 0x07, 0x00, 0x00};
  out.insert(out.end(), os.m_buffer, os.m_buffer + os.m_index);
  dds_ostream_fini(&os);
  return out;
}

int KeepText(void *context, const char *text, size_t length) {
  static_cast<std::string *>(context)->assign(text, length);
  return 1;
}

// Mean time per call of `fn` over `calls` calls, in nanoseconds.
template <typename Fn>
double NanosPerCall(int calls, Fn fn) {
  auto start = Clock::now();
  for (int i = 0; i < calls; ++i) fn();
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / calls;
}

struct Row {
  const char *name;
  size_t bytes;
  double cyclone_ns, decode_ns, decode_dump_ns;
  size_t json_bytes;
};

Row Measure(const char *name, const dds_topic_descriptor_t *desc, const void *sample, const cdr_meta *meta, int calls) {
  std::vector<uint8_t> payload = Serialize(desc, sample);
  std::vector<uint8_t> body(payload.begin() + 4, payload.end());
  std::vector<char> c_sample(desc->m_size);
  bool ok = true;

  auto cyclone = [&] {
    uint32_t actual = 0;
    if (!dds_stream_normalize_data(reinterpret_cast<char *>(body.data()), &actual, static_cast<uint32_t>(body.size()), false, 2,
                                   desc->m_ops))
      ok = false;
    std::memset(c_sample.data(), 0, c_sample.size());
    dds_istream_t is;
    dds_istream_init(&is, static_cast<uint32_t>(body.size()), body.data(), 2);
    dds_stream_read(&is, c_sample.data(), desc->m_ops);
    dds_stream_free_sample(c_sample.data(), desc->m_ops);
  };
  std::string text;
  auto decode = [&] {
    void *obj = nullptr;
    if (xcdr_deserialize(meta, payload.data(), static_cast<uint32_t>(payload.size()), &obj) != 0) ok = false;
    cdr_free(meta, obj);
  };
  auto decode_dump = [&] {
    void *obj = nullptr;
    if (xcdr_deserialize(meta, payload.data(), static_cast<uint32_t>(payload.size()), &obj) != 0) ok = false;
    if (cdr_dump_data_v2(meta, obj, KeepText, &text, 3) != 0) ok = false;
    cdr_free(meta, obj);
  };
  // Warm up, then interleave the sides so that both see the same machine load.
  for (int i = 0; i < calls / 10 + 1; ++i) {
    cyclone();
    decode_dump();
  }
  Row row{name, payload.size(), 0, 0, 0, text.size()};
  // Rounds alternate between the sides; each side's fastest round is its figure, the one least
  // disturbed by other work on a shared machine.
  const int rounds = 25;
  std::vector<double> c, d, dd;
  for (int r = 0; r < rounds; ++r) {
    c.push_back(NanosPerCall(calls, cyclone));
    d.push_back(NanosPerCall(calls, decode));
    dd.push_back(NanosPerCall(calls, decode_dump));
  }
  row.cyclone_ns = *std::min_element(c.begin(), c.end());
  row.decode_ns = *std::min_element(d.begin(), d.end());
  row.decode_dump_ns = *std::min_element(dd.begin(), dd.end());
  if (!ok) std::fprintf(stderr, "%s: a decode failed\n", name);
  return row;
}

std::string ReadFile(const char *path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main() {
  // The benchmark IDL is itself a metastring.
  std::string idl = ReadFile(RNR_BENCH_IDL);
  std::string status_idl = idl.substr(0, idl.find("  @topic\n  @final\n  struct Scan")) + "};\n";
  cdr_meta *status_meta = nullptr, *scan_meta = nullptr;
  if (cdr_parse(&status_meta, status_idl.c_str()) != 0 || cdr_parse(&scan_meta, idl.c_str()) != 0) {
    std::fprintf(stderr, "cannot parse %s\n", RNR_BENCH_IDL);
    return 1;
  }

  Bench_Status status = {7, 1700000000123456789ull, {1.25, -3.5, 0.785}, const_cast<char *>("base_link"), true};

  std::vector<float> ranges(2000);
  for (size_t i = 0; i < ranges.size(); ++i) ranges[i] = 0.5f + static_cast<float>(i % 97) * 0.031f;
  std::vector<Bench_Pose> path(200);
  for (size_t i = 0; i < path.size(); ++i) path[i] = {i * 0.1, i * -0.2, i * 0.01};
  std::vector<std::string> label_text(50);
  std::vector<char *> labels(50);
  for (size_t i = 0; i < labels.size(); ++i) {
    label_text[i] = "obstacle-" + std::to_string(i);
    labels[i] = label_text[i].data();
  }
  Bench_Scan scan;
  std::memset(&scan, 0, sizeof scan);
  scan.id = 3;
  scan.stamp = 1700000000987654321ull;
  scan.frame = const_cast<char *>("lidar_front");
  scan.ranges = {static_cast<uint32_t>(ranges.size()), static_cast<uint32_t>(ranges.size()), ranges.data(), false};
  scan.path = {static_cast<uint32_t>(path.size()), static_cast<uint32_t>(path.size()), path.data(), false};
  scan.labels = {static_cast<uint32_t>(labels.size()), static_cast<uint32_t>(labels.size()), labels.data(), false};

  Row rows[] = {
      Measure("small (Status)", &Bench_Status_desc, &status, status_meta, 20000),
      Measure("large (Scan)", &Bench_Scan_desc, &scan, scan_meta, 200),
  };

  std::printf("| sample | payload bytes | JSON bytes | Cyclone deserialize (µs) | our decode (µs) | our decode + JSON (µs) | decode ratio | decode + JSON ratio |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const Row &r : rows)
    std::printf("| %s | %zu | %zu | %.2f | %.2f | %.2f | %.1f | %.1f |\n", r.name, r.bytes, r.json_bytes, r.cyclone_ns / 1000,
                r.decode_ns / 1000, r.decode_dump_ns / 1000, r.decode_ns / r.cyclone_ns, r.decode_dump_ns / r.cyclone_ns);
  cdr_free_meta(status_meta);
  cdr_free_meta(scan_meta);
  return 0;
}
