// Reads a record file for the browser over a read-only connection of its own. Nothing is ever
// written to the file: the list of wanted topics lives in a temporary table of the connection.
#ifndef RNR_GUI_SQLITE_DATA_SOURCE_H
#define RNR_GUI_SQLITE_DATA_SOURCE_H

#include <string>

#include "data_source.h"

struct sqlite3;
struct sqlite3_stmt;

class SqliteDataSource : public DataSource {
 public:
  SqliteDataSource() = default;
  ~SqliteDataSource() override;
  SqliteDataSource(const SqliteDataSource &) = delete;
  SqliteDataSource &operator=(const SqliteDataSource &) = delete;

  // Opens the file and prepares every statement; false (and a logged error) when the file is
  // not a readable record file. Called once, before anything else.
  bool Open(const std::string &path);

  int GetTopics(std::vector<Topic> *out) override;
  int GetDataWithoutPayloadByTopicIdList(const std::vector<Topic> &topics, std::vector<Data> *out) override;
  int GetDataPayload(Data *data) override;

 private:
  void Close();

  sqlite3 *m_db = nullptr;
  sqlite3_stmt *m_topicsStatement = nullptr;
  sqlite3_stmt *m_samplesStatement = nullptr;
  sqlite3_stmt *m_payloadStatement = nullptr;
  sqlite3_stmt *m_listEntryStatement = nullptr;
};

#endif
