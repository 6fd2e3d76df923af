/*
 * Decides whether a stored sample passes a filter. SetTopics prepares a type description for each
 * topic id; Matches uses it to decode the bytes to JSON, then searches that text or lets SQLite's
 * JSON functions pick out the field a condition names.
 */
#include "sample_matcher.h"

#include <cstdlib>

#include "queltdds/cdr.h"

namespace {

int AppendText(void *context, const char *text, size_t length) {
  static_cast<std::string *>(context)->append(text, length);
  return 1;
}

}  // namespace

// On failure `text` keeps its former content, since the output is built aside and moved in at the
// end.
bool DecodeSampleJson(const cdr_meta *meta, const uint8_t *bytes, size_t size, std::string *text) {
  // Written straight from the bytes: the text is all a large sample costs, not a value tree.
  std::string out;
  const cdr_json_options indented{0, 1, nullptr};
  if (cdr_write_json(meta, bytes, size, &indented, &AppendText, &out) != CDR_JSON_OK) return false;
  *text = std::move(out);
  return true;
}

// If the in-memory database or the statement fails, text filters still work and conditions match
// nothing.
SampleMatcher::SampleMatcher() {
  if (m_jsonDb.Open(":memory:", SQLITE_OPEN_READWRITE).ok()) {
    m_extractStatement.Prepare(m_jsonDb, "SELECT json_extract(?1, ?2), json_type(?1, ?2)", "reading a field");
  }
}

SampleMatcher::~SampleMatcher() {
  for (auto &entry : m_parsed) cdr_free_meta(entry.second);
}

// Parsed types outlive the topic list, so a type seen before is not parsed again. The entries only
// borrow them; the destructor frees them.
void SampleMatcher::SetTopics(const std::vector<TopicType> &topics) {
  m_topics.clear();
  for (const TopicType &topic : topics) {
    Entry &entry = m_topics[topic.id];
    entry.name = topic.name;
    if (topic.metastring.empty()) continue;
    auto parsed = m_parsed.find(topic.metastring);
    if (parsed == m_parsed.end()) {
      cdr_meta *meta = nullptr;
      cdr_parse(&meta, topic.metastring.c_str());
      // An unparsable text is kept as null, so that it is tried once only.
      parsed = m_parsed.emplace(topic.metastring, meta).first;
    }
    entry.meta = parsed->second;
  }
}

bool SampleMatcher::Matches(const SampleFilter &filter, int64_t topicId, const uint8_t *bytes, size_t size) {
  auto topic = m_topics.find(topicId);
  if (topic == m_topics.end() || topic->second.meta == nullptr) return false;
  if (!DecodeSampleJson(topic->second.meta, bytes, size, &m_text)) return false;
  // A text filter also accepts a sample by its topic's name.
  if (!filter.IsCondition()) return filter.MatchesText(m_text) || filter.MatchesText(topic->second.name);
  if (!m_extractStatement.is_prepared()) return false;
  // Resets the statement on every way out, as SQLite refuses new bindings on one that has been
  // stepped and not reset.
  rnr::sqlite::ScopedReset reset(m_extractStatement);
  m_extractStatement.BindText(1, m_text).BindText(2, filter.JsonPath());
  if (m_extractStatement.Step() != rnr::sqlite::StepResult::kRow) return false;
  const std::string type = m_extractStatement.ColumnText(1);
  // json_type gives SQL NULL only when the path leads nowhere; a field holding a JSON null has the
  // type "null" and counts as present.
  const bool present = !m_extractStatement.IsNull(1);
  const bool number = type == "integer" || type == "real";
  const std::string value = m_extractStatement.ColumnText(0);
  return filter.MatchesValue(present, number, number ? std::strtod(value.c_str(), nullptr) : 0.0, value);
}
