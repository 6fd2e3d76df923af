// Reads a record file for the browser over a read-only connection of its own. Nothing is ever
// written to the file: the list of wanted topics lives in a temporary table of the connection.
#ifndef RNR_GUI_SQLITE_DATA_SOURCE_H
#define RNR_GUI_SQLITE_DATA_SOURCE_H

#include <string>

#include "data_source.h"
#include "rnr/sqlite.h"

class SqliteDataSource : public DataSource {
 public:
  SqliteDataSource() = default;
  ~SqliteDataSource() override = default;
  SqliteDataSource(const SqliteDataSource &) = delete;
  SqliteDataSource &operator=(const SqliteDataSource &) = delete;

  // Opens the file and prepares every statement; false (and a logged error) when the file is
  // not a readable record file. Called once, before anything else.
  bool Open(const std::string &path);

  std::shared_ptr<DataSource> OpenAgain() const override;
  int GetTopics(std::vector<Topic> *out) override;
  int GetDataWithoutPayloadByTopicIdList(const std::vector<Topic> &topics, std::vector<Data> *out) override;
  int GetDataPayload(Data *data) override;
  int GetLostCounts(std::map<int, int64_t> *out) override;
  int ListSampleIds(const std::vector<int> &topicIds, SampleIndex *out) override;
  int AppendSampleIdsAfter(const std::vector<int> &topicIds, int64_t afterId, SampleIndex *out) override;
  int ListContiguousSampleIds(SampleIndex *out) override;
  int ScanSamples(int64_t afterId, int64_t upToId, bool withBytes,
                  const std::function<bool(const ScannedSample &)> &visit) override;
  int64_t GetFirstSampleId() override;
  int GetSampleHeader(Data *data) override;
  int64_t GetLastSampleId() override;

 private:
  void Close();
  // Fills the temporary list of wanted topics; false on failure.
  bool SetWantedTopics(const std::vector<int> &topicIds);

  std::string m_path;
  // The statements are declared after the connection they are made on, so they go first.
  rnr::sqlite::Connection m_db;
  rnr::sqlite::Statement m_topicsStatement;
  rnr::sqlite::Statement m_samplesStatement;
  rnr::sqlite::Statement m_payloadStatement;
  rnr::sqlite::Statement m_listEntryStatement;
  rnr::sqlite::Statement m_firstIdStatement;
  rnr::sqlite::Statement m_countStatement;
  rnr::sqlite::Statement m_allIdsStatement;
  rnr::sqlite::Statement m_topicIdsStatement;
  rnr::sqlite::Statement m_newIdsStatement;
  rnr::sqlite::Statement m_newTopicIdsStatement;
  rnr::sqlite::Statement m_headerStatement;
  rnr::sqlite::Statement m_lastIdStatement;
  rnr::sqlite::Statement m_scanStatement;
  rnr::sqlite::Statement m_scanBytesStatement;
  // Prepared only when the file has the table of losses.
  rnr::sqlite::Statement m_lostStatement;
  bool m_lostUnreadable = false;
};

#endif
