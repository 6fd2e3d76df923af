// The record file's tables and the statements that create them: the file format that every
// reader of a record file relies on. The texts stay exactly as they are, byte for byte: the
// engine keeps them in the file, and readers compare them.
#ifndef RNR_CORE_RECORD_SCHEMA_H
#define RNR_CORE_RECORD_SCHEMA_H

namespace rnr::core::record_schema {

inline constexpr char kTopicsTable[] = "topics";
inline constexpr char kWritersTable[] = "writers";
inline constexpr char kDataTable[] = "data";

// One row per recorded topic (pair of topic and type name): its type description and key flag.
inline constexpr char kCreateTopicsTable[] =
    "\nCREATE TABLE IF NOT EXISTS topics (\n"
    "\t_id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,\n"
    "\ttopic_name VARCHAR(255),\n"
    "\ttype_name VARCHAR(255),\n"
    "\tmetastring TEXT,\n"
    "\tis_with_key BOOLEAN,\n"
    "\tUNIQUE (topic_name, type_name)\n"
    ");\n";

// One row per discovered DataWriter: its GUID text and its QoS as JSON.
inline constexpr char kCreateWritersTable[] =
    "\nCREATE TABLE IF NOT EXISTS writers (\n"
    "\t_id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,\n"
    "\tguid VARCHAR(36),\n"
    "\ttopic_id INT,\n"
    "\tqos TEXT,\n"
    "\tUNIQUE (guid),\n"
    "\tFOREIGN KEY (topic_id) REFERENCES topics(_id)\n"
    ");\n";

// One row per captured sample, in the order of capture: its topic, its reception time in
// nanoseconds since the Unix epoch and its serialized bytes.
inline constexpr char kCreateDataTable[] =
    "\nCREATE TABLE IF NOT EXISTS data (\n"
    "\t_id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,\n"
    "\ttopic_id INTEGER,\n"
    "\twriter_id INTEGER NOT NULL DEFAULT 0,\n"
    "\ttimestamp TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL,\n"
    "\tserialized_data BLOB,\n"
    "\tFOREIGN KEY (topic_id) REFERENCES topics(_id)\n"
    ");\n";

struct Table {
  const char *name;
  const char *create_sql;  // creates the table when it is missing; leaves an existing one alone
};

// Ours alone, beside the format's tables (readers of the format pass over tables they do not
// know): the samples of each topic that a recording lost, made when a recording is saved. A
// file whose recording was saved without losses has the table with no rows.
inline constexpr char kLostSamplesTable[] = "rnr_lost_samples";
inline constexpr char kCreateLostSamplesTable[] =
    "CREATE TABLE IF NOT EXISTS rnr_lost_samples (topic_id INTEGER PRIMARY KEY, lost INTEGER NOT NULL)";

// Ours alone as well: for each sample that a recording captured from a DDS writer, that writer
// (its `writers` row) and the source timestamp the writer gave it, in nanoseconds since the Unix
// epoch. Two recordings of one domain hold the same sample under different reception times; the
// writer, the source timestamp and the bytes tell that it is the same one, which is how merging
// recordings keeps every sample once. Files recorded before the table existed, or converted from
// other formats, have no rows for their samples.
inline constexpr char kSampleSourcesTable[] = "rnr_sample_sources";
inline constexpr char kCreateSampleSourcesTable[] =
    "CREATE TABLE IF NOT EXISTS rnr_sample_sources (data_id INTEGER PRIMARY KEY, writer_id INTEGER NOT NULL, "
    "source_timestamp INTEGER NOT NULL)";

// The three tables in the order they are created (writers and data refer to topics).
inline constexpr Table kTables[] = {
    {kTopicsTable, kCreateTopicsTable},
    {kWritersTable, kCreateWritersTable},
    {kDataTable, kCreateDataTable},
};

}  // namespace rnr::core::record_schema

#endif
