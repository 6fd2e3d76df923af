// Whether samples meet the browser's filter, decided away from the windows: each sample is
// decoded through its topic's type description to the JSON text the detail shows, and the
// filter looks at that text or at one field of it. One matcher serves one thread.
#ifndef RNR_GUI_SAMPLE_MATCHER_H
#define RNR_GUI_SAMPLE_MATCHER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "rnr/sqlite.h"
#include "sample_filter.h"

struct cdr_meta;

// The JSON text of a sample decoded through `meta`, as indented JSON; false (and *text as it
// was) when the bytes do not fit the type.
bool DecodeSampleJson(const cdr_meta *meta, const uint8_t *bytes, size_t size, std::string *text);

class SampleMatcher {
 public:
  // What the matcher needs of a topic: its name (a text filter also finds it) and the type
  // description its samples are decoded with; empty when they cannot be decoded.
  struct TopicType {
    int id = 0;
    std::string name;
    std::string metastring;
  };

  SampleMatcher();
  ~SampleMatcher();
  SampleMatcher(const SampleMatcher &) = delete;
  SampleMatcher &operator=(const SampleMatcher &) = delete;

  // The topics of the file; a description parsed before is kept while its text is the same.
  void SetTopics(const std::vector<TopicType> &topics);
  // Whether the sample of topic `topicId` with these bytes meets `filter`. A sample that cannot
  // be decoded never does.
  bool Matches(const SampleFilter &filter, int64_t topicId, const uint8_t *bytes, size_t size);

 private:
  struct Entry {
    std::string name;
    const cdr_meta *meta = nullptr;  // null: not decoded
  };
  // json_extract() and json_type() are SQLite's: an in-memory connection serves them.
  // Declared before its statement, which goes first.
  rnr::sqlite::Connection m_jsonDb;
  rnr::sqlite::Statement m_extractStatement;
  // Parsed descriptions by their text; owned, released with cdr_free_meta.
  std::unordered_map<std::string, cdr_meta *> m_parsed;
  std::unordered_map<int64_t, Entry> m_topics;
  std::string m_text;
};

#endif
