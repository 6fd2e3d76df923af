// rnr topics: lists the topics, writers and readers that discovery finds on a domain.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "commands.h"
#include "interrupt.h"
#include "rnr/domain_survey.h"
#include "rnr/guid_text.h"
#include "rnr/partitions.h"
#include "rnr/topic_names.h"
#include "text_format.h"

namespace rnr::cli {

namespace {

using core::SurveyEndpoint;
using core::SurveyTopic;
using Clock = std::chrono::steady_clock;

const char *ReliabilityName(dds_ReliabilityQosPolicyKind kind) {
  return kind == dds_RELIABLE_RELIABILITY_QOS ? "reliable" : "best-effort";
}

// The switch has no default; a value outside the four listed kinds falls through to "unknown"
// below it.
const char *DurabilityName(dds_DurabilityQosPolicyKind kind) {
  switch (kind) {
    case dds_VOLATILE_DURABILITY_QOS: return "volatile";
    case dds_TRANSIENT_LOCAL_DURABILITY_QOS: return "transient-local";
    case dds_TRANSIENT_DURABILITY_QOS: return "transient";
    case dds_PERSISTENT_DURABILITY_QOS: return "persistent";
  }
  return "unknown";
}

// Taking the array by reference fixes its length at two bytes. Leading zeros are kept, so the
// bytes 0x01 and 0x0a give "010a".
std::string VendorIdHex(const uint8_t (&id)[2]) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "%02x%02x", id[0], id[1]);
  return hex;
}

// Texts that come from outside go through JsonString; the hex digits, the policy names and the
// booleans are made here from fixed characters and need no escaping.
std::string EndpointJson(const SurveyEndpoint &e) {
  return "{\"guid\":" + JsonString(core::GuidText(e.guid)) + ",\"vendor\":" + JsonString(core::VendorText(e.vendor_id)) +
         ",\"vendor_id\":\"" + VendorIdHex(e.vendor_id) + "\",\"type_information\":" +
         (e.has_type_information ? "true" : "false") + ",\"keyed\":" + (e.keyed ? "true" : "false") +
         ",\"reliability\":\"" + ReliabilityName(e.reliability) + "\",\"durability\":\"" +
         DurabilityName(e.durability) + "\",\"partitions\":" + [&e] {
           // The comma goes before each element but the first, so an endpoint without partitions
           // yields [].
           std::string list = "[";
           for (size_t i = 0; i < e.partitions.size(); ++i) list += (i == 0 ? "" : ",") + JsonString(e.partitions[i]);
           return list + "]";
         }() + "}";
}

std::string EndpointsJson(const std::vector<SurveyEndpoint> &endpoints) {
  std::string out = "[";
  for (size_t i = 0; i < endpoints.size(); ++i) out += (i == 0 ? "" : ",") + EndpointJson(endpoints[i]);
  return out + "]";
}

// Writes one JSON object per line with no array around them, so a consumer can parse line by line;
// no topics gives empty output.
std::string TopicsJson(const std::vector<SurveyTopic> &topics) {
  std::string out;
  for (const SurveyTopic &t : topics) {
    out += "{\"topic\":" + JsonString(t.topic_name) + ",\"type\":" + JsonString(t.type_name) +

           ",\"writer_count\":" + std::to_string(t.writers.size()) +
           ",\"reader_count\":" + std::to_string(t.readers.size()) + ",\"writers\":" + EndpointsJson(t.writers) +
           ",\"readers\":" + EndpointsJson(t.readers) + ",\"ros_topic\":" + JsonString(core::RosTopicName(t.topic_name)) +
           ",\"ros_type\":" + JsonString(core::RosTypeName(t.type_name)) + "}\n";
  }
  return out;
}

// Text that is already wide enough comes back uncut. The width counts bytes, not characters on the
// screen.
std::string Padded(const std::string &text, size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// The table: one line per topic, then one indented line per writer. Names come from peers, so
// they are shown with control characters escaped.
std::string TopicsTable(const std::vector<SurveyTopic> &topics) {
  if (topics.empty()) return "No topics found.\n";
  std::vector<std::string> names, types;
  // The starting widths are the lengths of the headings TOPIC and TYPE, so a column is never
  // narrower than its title. With a longest name of 12 bytes, TOPIC gets seven spaces of padding.
  size_t name_width = 5, type_width = 4;
  for (const SurveyTopic &t : topics) {
    // Names are escaped before they are measured: escaping can lengthen a name, and the column
    // must fit what is printed.
    names.push_back(Printable(t.topic_name));
    types.push_back(Printable(t.type_name));
    name_width = std::max(name_width, names.back().size());
    type_width = std::max(type_width, types.back().size());
  }
  std::string out = Padded("TOPIC", name_width) + "  " + Padded("TYPE", type_width) + "  WRITERS  READERS\n";
  bool without_type_information = false;
  for (size_t i = 0; i < topics.size(); ++i) {
    const SurveyTopic &t = topics[i];
    char counts[32];
    // The fields are seven wide to line up under WRITERS and READERS, which have seven letters
    // each.
    std::snprintf(counts, sizeof counts, "  %7zu  %7zu\n", t.writers.size(), t.readers.size());
    out += Padded(names[i], name_width) + "  " + Padded(types[i], type_width) + counts;
    // A ROS 2 program's topic: its ROS name beside the DDS one.
    const std::string ros_topic = core::RosTopicName(t.topic_name);
    if (!ros_topic.empty()) {
      const std::string ros_type = core::RosTypeName(t.type_name);
      out += "  ROS 2: " + Printable(ros_topic) + (ros_type.empty() ? "" : " (" + Printable(ros_type) + ")") + "\n";
    }
    // Only writers get a line of their own; readers appear in the table just as a count, while the
    // JSON form lists both.
    for (const SurveyEndpoint &w : t.writers) {
      out += "  writer " + core::GuidText(w.guid) + "  " + core::VendorText(w.vendor_id) + ", " +
             (w.keyed ? "keyed" : "unkeyed") + ", " + ReliabilityName(w.reliability) + ", " +
             DurabilityName(w.durability) + ", " +
             (w.has_type_information ? "type information" : "no type information") + ", partitions " +
             Printable(core::PartitionsText(w.partitions)) + "\n";
      // Collected over all topics, so the explanation below the table appears once however many
      // writers lack the information.
      without_type_information |= !w.has_type_information;
    }
  }
  if (without_type_information) {
    out += "\nA writer without type information is recorded all the same: its samples are\n"
           "stored as they arrive, and the topic's description comes from an IDL file\n"
           "(rnr record --idl FILE; later rnr dump --idl FILE or rnr retype) or from a\n"
           "writer that offers the type. (A Fast DDS 2.x endpoint that offers type\n"
           "information is not seen at all: turn it off in that application, see the README.)\n";
  }
  return out;
}

// Formats one listing and writes it in a single call. With watch, JSON listings follow one another
// with nothing in between, so the output stays one object per line.
void Print(const std::vector<SurveyTopic> &topics, const TopicsOptions &options, bool first) {
  std::string text = options.json ? TopicsJson(topics) : TopicsTable(topics);
  if (options.watch && !options.json) {
    // On a terminal the table is redrawn in place; elsewhere the listings follow one another.
    if (isatty(STDOUT_FILENO)) {
      // Moves the cursor to the top left and then erases the screen, so the new table takes the
      // place of the old one.
      text = "\x1b[H\x1b[2J" + text;
    } else if (!first) {
      text = "\n" + text;
    }
  }
  // Written by length and not as a format string, so a percent sign in a name is printed as it is.
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Output to a pipe or file is normally buffered; flushing lets a reader see each listing as soon
  // as it is made.
  std::fflush(stdout);
}

// Waits until the deadline or a Ctrl-C; false when interrupted.
bool SleepUntil(Clock::time_point deadline) {
  while (InterruptSignal() == 0) {
    auto now = Clock::now();
    if (now >= deadline) return true;
    // The cast drops the part below a millisecond, so 0.4 ms left would become a wait of 0. Adding
    // one avoids spinning through zero waits just before the deadline. The loop checks both the
    // signal and the clock again after a wake-up, so an early one does no harm.
    WaitForWake(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1);
  }
  return false;
}

}  // namespace

// Sets up the interrupt handlers before it joins the domain, since SleepUntil relies on them to
// end a wait. It then alternates waiting and printing: one listing without watch, otherwise one
// after another until a signal comes.
int RunTopics(const TopicsOptions &options) {
  if (!InstallInterruptHandlers()) return Fail("topics", "cannot set up the Ctrl-C handler");
  core::DomainSurvey survey;
  if (!survey.Start(options.domain_id)) {
    return Fail("topics", "cannot join domain " + std::to_string(options.domain_id) +
                              " (is the DDS configuration in CYCLONEDDS_URI valid?)");
  }
  // The first listing waits for the chosen time so that discovery can collect endpoints; a
  // snapshot taken right after the start could miss them.
  auto next = Clock::now() + std::chrono::nanoseconds(options.wait_ns);
  for (bool first = true;; first = false) {
    // Follows the shell convention for a program ended by a signal: Ctrl-C is signal 2, which
    // gives exit status 130.
    if (!SleepUntil(next)) return 128 + InterruptSignal();
    Print(survey.Snapshot(), options, first);
    if (!options.watch) return kExitOk;
    // Counts from the previous deadline and not from the present time, so the time spent printing
    // does not add up. If a listing takes longer than a second, the next one follows without a
    // wait.
    next += std::chrono::seconds(1);
  }
}

}  // namespace rnr::cli
