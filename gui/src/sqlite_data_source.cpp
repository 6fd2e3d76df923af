/*
 * Answers the browser's queries on a record file with statements that Open prepares once and later
 * calls bind, step and reset. Queries for chosen topics read them from the temporary table
 * topic_ids, which SetWantedTopics refills first, so that list is shared by these calls and holds
 * only the latest choice. Sample ids are listed as a single run when they have no gaps, which
 * avoids reading every row, and one by one otherwise. Since statements and list are shared, a call
 * made while another is still stepping the same statement would disturb it.
 */
#include "sqlite_data_source.h"

#include <wx/log.h>
#include <wx/string.h>

#include "rnr/record_file_open.h"
#include "rnr/record_schema.h"

using rnr::sqlite::ScopedReset;
using rnr::sqlite::Statement;
using rnr::sqlite::Status;
using rnr::sqlite::StepResult;

// Replaces each statement with an empty one before closing the connection, because SQLite does not
// fully close a connection that still has statements. Open uses it on failure, so that no partly
// prepared set stays behind.
void SqliteDataSource::Close() {
  for (Statement *statement :
       {&m_topicsStatement, &m_samplesStatement, &m_payloadStatement, &m_listEntryStatement, &m_firstIdStatement,
        &m_countStatement, &m_allIdsStatement, &m_topicIdsStatement, &m_newIdsStatement, &m_newTopicIdsStatement,
        &m_headerStatement, &m_lastIdStatement, &m_scanStatement, &m_scanBytesStatement, &m_lostStatement}) {
    *statement = Statement();
  }
  m_db.Close();
}

bool SqliteDataSource::Open(const std::string &path) {
  m_path = path;
  Status status = rnr::core::OpenRecordFileForReading(m_db, path);
  // A file that is not a database fails here (or at the first prepare), never later.
  if (status.ok()) {
    // Comes before the statements are prepared: SQLite looks up table names while preparing, and
    // several of the statements name topic_ids.
    status = m_db.Exec("CREATE TEMP TABLE topic_ids(_id INT, FOREIGN KEY (_id) REFERENCES topics(_id));",
                       "creating the list of wanted topics");
  }
  struct Prepared {
    Statement *statement;
    const char *sql;
    const char *purpose;
  };
  const Prepared statements[] = {
      {&m_topicsStatement, "SELECT _id, topic_name, type_name, metastring FROM topics", "the topic list"},
      {&m_samplesStatement, "SELECT _id, topic_id, timestamp FROM data WHERE topic_id IN (SELECT _id FROM topic_ids);",
       "the sample list"},
      {&m_payloadStatement, "SELECT serialized_data FROM data WHERE _id = ?", "the payload query"},
      {&m_listEntryStatement, "INSERT INTO topic_ids (_id) VALUES (?)", "the list entry insert"},
      // Each alone, so that SQLite answers min and max from the ends of the table's tree and
      // counts its cells without reading the rows: when the ids have no gaps, these three give
      // the whole listing.
      {&m_firstIdStatement, "SELECT min(_id) FROM data", "the first sample id"},
      {&m_countStatement, "SELECT count(*) FROM data", "the number of samples"},
      {&m_allIdsStatement, "SELECT _id FROM data ORDER BY _id", "the sample ids"},
      {&m_topicIdsStatement, "SELECT _id FROM data WHERE topic_id IN (SELECT _id FROM topic_ids) ORDER BY _id",
       "the sample ids of the wanted topics"},
      {&m_headerStatement, "SELECT topic_id, timestamp FROM data WHERE _id = ?", "the sample header"},
      {&m_newIdsStatement, "SELECT _id FROM data WHERE _id > ? ORDER BY _id", "the new sample ids"},
      {&m_newTopicIdsStatement,
       "SELECT _id FROM data WHERE _id > ? AND topic_id IN (SELECT _id FROM topic_ids) ORDER BY _id",
       "the new sample ids of the wanted topics"},
      {&m_lastIdStatement, "SELECT max(_id) FROM data", "the last sample id"},
      // Row after row in the table's own order: each step returns a row, however few of them
      // the caller wants, so a caller can stop between any two.
      {&m_scanStatement, "SELECT _id, topic_id FROM data WHERE _id > ?1 AND _id <= ?2 ORDER BY _id",
       "the scan of the samples"},
      {&m_scanBytesStatement,
       "SELECT _id, topic_id, serialized_data FROM data WHERE _id > ?1 AND _id <= ?2 ORDER BY _id",
       "the scan of the samples with their bytes"},
  };
  for (const Prepared &p : statements) {
    // The first failure ends the preparing, so the message logged below is that of the statement
    // that failed.
    if (!status.ok()) break;
    status = p.statement->Prepare(m_db, p.sql, p.purpose);
  }
  // Files made before losses were kept have no such table: they say nothing about losses.
  bool hasLostTable = false;
  // The table is looked for by name first, so that a file without it can be told from one whose
  // table exists but cannot be read.
  if (status.ok()) {
    Statement present;
    status = present.Prepare(m_db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?",
                             "looking for the table of losses");
    if (status.ok()) {
      present.BindText(1, rnr::core::record_schema::kLostSamplesTable);
      const StepResult step = present.Step();
      // Only an error in the search itself fails the opening; a search that ends without a row
      // leaves hasLostTable false.
      if (step == StepResult::kError) status = present.status();
      hasLostTable = step == StepResult::kRow;
    }
  }
  if (status.ok() && hasLostTable) {
    // A table of losses that cannot be read leaves the samples readable; GetLostCounts says so.
    m_lostUnreadable = !m_lostStatement
                            .Prepare(m_db, "SELECT topic_id, lost FROM rnr_lost_samples WHERE lost > 0",
                                     "the table of losses")
                            .ok();
  }
  if (status.ok()) return true;
  wxLogError("sqlite3 error: %s", wxString::FromUTF8(status.message));
  Close();
  return false;
}

// Only the path is carried over: the new source has its own connection, statements and empty list
// of wanted topics, so it can serve another thread without sharing this one's state. Null when no
// path was set or the file can no longer be opened.
std::shared_ptr<DataSource> SqliteDataSource::OpenAgain() const {
  auto again = std::make_shared<SqliteDataSource>();
  if (m_path.empty() || !again->Open(m_path)) return nullptr;
  return again;
}

// Adds to *out without clearing it and returns the number of topics added.
int SqliteDataSource::GetTopics(std::vector<Topic> *out) {
  ScopedReset reset(m_topicsStatement);
  StepResult step = m_topicsStatement.Step();
  if (step == StepResult::kError) return -1;
  int count = 0;
  while (step == StepResult::kRow) {
    Topic topic;
    topic.SetId(m_topicsStatement.ColumnInt(0));
    topic.SetName(m_topicsStatement.ColumnText(1));
    topic.SetTypeName(m_topicsStatement.ColumnText(2));
    topic.SetMetaString(m_topicsStatement.ColumnText(3));
    out->push_back(std::move(topic));
    ++count;
    step = m_topicsStatement.Step();
  }
  return count;
}

// Replaces the whole list. An empty topicIds leaves the table empty, and the queries that use it
// then match no sample; a repeated id makes a second row, which IN ignores. After a failure the
// list may be half filled, so callers give up without running their query.
bool SqliteDataSource::SetWantedTopics(const std::vector<int> &topicIds) {
  if (!m_db.Exec("DELETE FROM topic_ids", "emptying the list of wanted topics").ok()) return false;
  for (int id : topicIds) {
    // Inside the loop, because SQLite refuses new bindings on a statement that was stepped and not
    // reset.
    ScopedReset reset(m_listEntryStatement);
    if (m_listEntryStatement.BindInt64(1, id).Step() != StepResult::kDone) return false;
  }
  return true;
}

// Returns 1 with *out filled when the ids form one unbroken run, 0 with *out untouched when they
// do not, and -1 on failure.
int SqliteDataSource::ListContiguousSampleIds(SampleIndex *out) {
  int64_t first = 0, count = 0, last = 0;
  // One read transaction for the three, so that a file being recorded cannot grow between them.
  if (!m_db.Exec("BEGIN", "starting a read").ok()) return -1;
  bool read = false;
  {
    // The block makes the resets happen before COMMIT: a read statement left unfinished would hold
    // the file's read lock past it.
    ScopedReset resetFirst(m_firstIdStatement), resetCount(m_countStatement), resetLast(m_lastIdStatement);
    read = m_firstIdStatement.Step() == StepResult::kRow && m_countStatement.Step() == StepResult::kRow &&
           m_lastIdStatement.Step() == StepResult::kRow;
    if (read) {
      first = m_firstIdStatement.ColumnInt64(0);
      count = m_countStatement.ColumnInt64(0);
      last = m_lastIdStatement.ColumnInt64(0);
    }
  }
  // Runs after a failed read as well, since a transaction left open would make the next BEGIN
  // fail.
  m_db.Exec("COMMIT", "ending a read");
  if (!read) return -1;
  // With ids 5 to 9, last - first + 1 is 5 and the count is 5, so there is no gap; without id 7
  // the count is 4 and the caller must list ids one by one. An empty table skips the test and
  // gives an empty run. Ids of 0 or below are refused because the index holds unsigned numbers.
  if (count != 0 && (first <= 0 || last - first + 1 != count)) return 0;
  SampleIndex index;
  index.AppendRun(static_cast<uint64_t>(first), static_cast<uint64_t>(count));
  *out = std::move(index);
  return 1;
}

// Visits ids above afterId up to and including upToId, in rising order: 100 and 200 cover 101 to
// 200, so a scan can go on from the last id visited. Returns 0 at the end of the range, 1 when
// visit asked to stop by returning false, and -1 on an error. visit must not start another scan of
// the same kind on this source, as both would step one statement.
int SqliteDataSource::ScanSamples(int64_t afterId, int64_t upToId, bool withBytes,
                                  const std::function<bool(const ScannedSample &)> &visit) {
  // The statement without the bytes spares SQLite from loading payloads nobody will look at.
  Statement &scan = withBytes ? m_scanBytesStatement : m_scanStatement;
  ScopedReset reset(scan);
  scan.BindInt64(1, afterId).BindInt64(2, upToId);
  StepResult step;
  ScannedSample sample;
  while ((step = scan.Step()) == StepResult::kRow) {
    sample.id = static_cast<uint64_t>(scan.ColumnInt64(0));
    sample.topicId = scan.ColumnInt64(1);
    if (withBytes) {
      const Statement::Blob bytes = scan.ColumnBlob(2);
      // Points into memory that SQLite owns and may reuse at the next step, so visit must copy
      // whatever it wants to keep.
      sample.bytes = bytes.data;
      sample.size = bytes.size;
    }
    if (!visit(sample)) return 1;
  }
  return step == StepResult::kError ? -1 : 0;
}

// min() gives a row even for an empty table, so -1 stands for a failure and not for a file without
// samples.
int64_t SqliteDataSource::GetFirstSampleId() {
  ScopedReset reset(m_firstIdStatement);
  if (m_firstIdStatement.Step() != StepResult::kRow) return -1;
  return m_firstIdStatement.ColumnInt64(0);
}

// An empty topicIds means all topics here. *out is replaced only once the listing has succeeded,
// so a failure leaves the caller's index as it was.
int SqliteDataSource::ListSampleIds(const std::vector<int> &topicIds, SampleIndex *out) {
  SampleIndex index;
  Statement *scan = &m_topicIdsStatement;
  if (topicIds.empty()) {
    const int contiguous = ListContiguousSampleIds(out);
    // 1 means *out is already complete, which this method reports as 0; only a listing with gaps
    // goes on to the row by row scan.
    if (contiguous != 0) return contiguous < 0 ? -1 : 0;
    scan = &m_allIdsStatement;
  } else if (!SetWantedTopics(topicIds)) {
    return -1;
  }
  ScopedReset reset(*scan);
  StepResult step;
  while ((step = scan->Step()) == StepResult::kRow) index.Append(static_cast<uint64_t>(scan->ColumnInt64(0)));
  if (step == StepResult::kError) return -1;
  *out = std::move(index);
  return 0;
}

// With afterId 40 and new rows 41 and 42, appends those two. As ids come in rising order, passing
// the last id already in *out keeps it sorted and free of duplicates.
int SqliteDataSource::AppendSampleIdsAfter(const std::vector<int> &topicIds, int64_t afterId, SampleIndex *out) {
  Statement *scan = topicIds.empty() ? &m_newIdsStatement : &m_newTopicIdsStatement;
  if (!topicIds.empty() && !SetWantedTopics(topicIds)) return -1;
  // Collected apart first, so that an error halfway through the scan adds nothing to *out.
  std::vector<uint64_t> added;
  ScopedReset reset(*scan);
  scan->BindInt64(1, afterId);
  StepResult step;
  while ((step = scan->Step()) == StepResult::kRow) added.push_back(static_cast<uint64_t>(scan->ColumnInt64(0)));
  if (step == StepResult::kError) return -1;
  for (uint64_t id : added) out->Append(id);
  return 0;
}

// The caller sets the id in *data beforehand. An unknown id and a failed query both give -1, with
// *data unchanged.
int SqliteDataSource::GetSampleHeader(Data *data) {
  ScopedReset reset(m_headerStatement);
  if (m_headerStatement.BindInt64(1, static_cast<int64_t>(data->GetId())).Step() != StepResult::kRow) return -1;
  data->SetTopicId(static_cast<uint64_t>(m_headerStatement.ColumnInt64(0)));
  data->SetTimestamp(static_cast<uint64_t>(m_headerStatement.ColumnInt64(1)));
  return 0;
}

// As with the first id, an empty table still gives a row, so -1 means that the query failed.
int64_t SqliteDataSource::GetLastSampleId() {
  ScopedReset reset(m_lastIdStatement);
  if (m_lastIdStatement.Step() != StepResult::kRow) return -1;
  return m_lastIdStatement.ColumnInt64(0);
}

// Unlike in ListSampleIds, an empty list of topics gives no samples. The query names no order, so
// callers must not rely on one; rows are added to whatever *out already holds.
int SqliteDataSource::GetDataWithoutPayloadByTopicIdList(const std::vector<Topic> &topics, std::vector<Data> *out) {
  std::vector<int> ids;
  for (const Topic &topic : topics) ids.push_back(topic.GetId());
  if (!SetWantedTopics(ids)) return -1;
  ScopedReset reset(m_samplesStatement);
  StepResult step = m_samplesStatement.Step();
  if (step == StepResult::kError) return -1;
  int count = 0;
  while (step == StepResult::kRow) {
    // Ids are read at their full 64 bits: a long recording holds more than 2^31 rows.
    Data data;
    data.SetId(static_cast<uint64_t>(m_samplesStatement.ColumnInt64(0)));
    data.SetTopicId(static_cast<uint64_t>(m_samplesStatement.ColumnInt64(1)));
    data.SetTimestamp(static_cast<uint64_t>(m_samplesStatement.ColumnInt64(2)));
    out->push_back(std::move(data));
    ++count;
    step = m_samplesStatement.Step();
  }
  return count;
}

int SqliteDataSource::GetDataPayload(Data *data) {
  // Read straight into the sample's bytes: a large sample is held once, not also by the engine.
  std::vector<uint8_t> stored;
  if (m_db.ReadBlob("data", "serialized_data", static_cast<int64_t>(data->GetId()), &stored).ok()) {
    data->SetPayload(std::move(stored));
    return 0;
  }
  // A NULL or missing row, which the query tells apart.
  ScopedReset reset(m_payloadStatement);
  // A missing row yields no result and gives -1, while a NULL value yields a row and gives an
  // empty payload with 0.
  if (m_payloadStatement.BindInt64(1, static_cast<int64_t>(data->GetId())).Step() != StepResult::kRow) return -1;
  const Statement::Blob bytes = m_payloadStatement.ColumnBlob(0);
  data->SetPayload(std::vector<uint8_t>(bytes.data, bytes.data + bytes.size));
  return 0;
}

int SqliteDataSource::GetLostCounts(std::map<int, int64_t> *out) {
  // Tested before is_prepared, because a statement that failed to prepare would otherwise look
  // like a file that has no table of losses.
  if (m_lostUnreadable) return -1;
  // Without the table the call succeeds and leaves *out alone.
  if (!m_lostStatement.is_prepared()) return 0;
  ScopedReset reset(m_lostStatement);
  // Filled apart from *out, so that a failed read does not leave the caller with part of the
  // counts. Topics that lost nothing are absent, since the query keeps only counts above 0.
  std::map<int, int64_t> lost;
  StepResult step;
  while ((step = m_lostStatement.Step()) == StepResult::kRow) {
    lost[m_lostStatement.ColumnInt(0)] = m_lostStatement.ColumnInt64(1);
  }
  if (step == StepResult::kError) return -1;
  *out = std::move(lost);
  return 0;
}
