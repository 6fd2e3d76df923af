#include "rnr/replayer.h"

#include <sys/prctl.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "dds_topic.h"
#include "queltdds/cdr.h"
#include "rnr/logging.h"
#include "rnr/partitions.h"
#include "rnr/printable.h"
#include "rnr/record_file_open.h"
#include "rnr/replay_schedule.h"
#include "rnr/saturating.h"

namespace rnr::core::replay {

namespace {

// Discovered readers taken from the built-in reader at a time.
constexpr std::int32_t kDiscoveredPerTake = 32;
// A paused loop looks at its state again at least this often.
constexpr std::int64_t kPauseRecheckNs = 1000000000;
// A sleeping thread wakes up some tens of microseconds late on a loaded or virtual machine. The
// last stretch before a sample is due is therefore spent watching the clock: at most this long,
// and at most a tenth of the time since the previous sample was due, so that a fast stream does
// not keep a core busy (a 10 kHz stream watches 10 us a sample, a 10 Hz one 200 us).
constexpr std::int64_t kMaxSpinNs = 200000;
constexpr std::int64_t kSpinShareOfGap = 10;
// Latched samples written again before a start point: a keep-all writer counts as keeping this
// many per instance, and at most this many rows before the start point are looked at.
constexpr std::int32_t kReofferKeepAllDepth = 1000;
constexpr std::int64_t kReofferScanLimit = 100000;

}  // namespace

bool Replayer::Init(std::string file_path, int domain_id, const IdlTypes *idl_types) {
  ReplaySettings settings;
  settings.domain_id = domain_id;
  settings.wait_for_readers_ns = wait_for_readers_ns_;
  settings.start_delay_ns = start_delay_ns_;
  return Init(std::move(file_path), settings, idl_types);
}

bool Replayer::Init(std::string file_path, const ReplaySettings &settings, const IdlTypes *idl_types) {
  if (std::string error = settings.Check(); !error.empty()) {
    RNR_LOG(4, "Replayer Cannot replay with these settings: %s", error.c_str());
    return false;
  }
  settings_ = settings;
  SetWaitForReaders(settings.wait_for_readers_ns);
  SetStartDelay(settings.start_delay_ns);
  const int domain_id = settings.domain_id;
  file_path_ = std::move(file_path);
  if (!database_.Open(file_path_)) {
    RNR_LOG(4, "Replayer Cannot create replayer participant");
    return false;
  }

  dds_DomainParticipantFactory *factory = dds_DomainParticipantFactory_get_instance();
  dds_DomainParticipantFactoryQos factory_qos{};
  factory_qos.entity_factory.autoenable_created_entities = true;
  dds_DomainParticipantFactory_set_qos(factory, &factory_qos);

  participant_ = dds_DomainParticipantFactory_create_participant(factory, domain_id, &dds_PARTICIPANT_QOS_DEFAULT,
                                                                 nullptr, 0);
  if (participant_ == nullptr) {
    RNR_LOG(4, "Replayer Cannot create replayer participant");
    return false;
  }

  // Discovery of the readers on the domain runs from now on: the built-in subscriptions reader
  // collects from its first use, so it is used at once, before any writer exists.
  discovery_started_ns_ = clock_->NowNs();
  discovered_data_ = dds_DataSeq_create(kDiscoveredPerTake);
  discovered_infos_ = dds_SampleInfoSeq_create(kDiscoveredPerTake);
  dds_Subscriber *builtin = dds_DomainParticipant_get_builtin_subscriber(participant_);
  if (builtin != nullptr) subscriptions_ = dds_Subscriber_get_contained_datareader_by_name(builtin, "dds_BuiltinSubscriptions");
  if (subscriptions_ == nullptr || discovered_data_ == nullptr || discovered_infos_ == nullptr) {
    RNR_LOG(3, "Replayer Cannot follow the discovery of readers: the replay will not wait for them");
    subscriptions_ = nullptr;
  } else {
    TakeDiscoveredReaders();
  }

  // Writers are made disabled and enabled one by one, so that a failure shows per topic.
  dds_PublisherQos publisher_qos{};
  dds_DomainParticipant_get_default_publisher_qos(participant_, &publisher_qos);
  publisher_qos.entity_factory.autoenable_created_entities = false;
  publisher_ = dds_DomainParticipant_create_publisher(participant_, &publisher_qos, nullptr, 0);
  dds_PublisherQos_finalize(&publisher_qos);

  std::vector<rnr::core::TopicInfo> rows = database_.GetTopics();
  if (rows.empty()) {
    RNR_LOG(4, "Replayer Cannot get topic list from database");
    return false;
  }

  const TopicSelection selection(settings_);
  // Named and remapped topics must be in the file: a typo would otherwise replay nothing, or
  // everything under the old name, without a word.
  for (const std::string &name : settings_.topics) {
    if (std::none_of(rows.begin(), rows.end(), [&](const rnr::core::TopicInfo &row) { return row.GetTopicName() == name; })) {
      RNR_LOG(4, "Replayer Cannot replay topic %s: the file has no topic of that name", Printable(name).c_str());
      return false;
    }
  }
  for (const auto &remap : settings_.remaps) {
    if (std::none_of(rows.begin(), rows.end(), [&](const rnr::core::TopicInfo &row) {
          return row.GetTopicName() == remap.first && selection.Selects(row.GetTopicName());
        })) {
      RNR_LOG(4, "Replayer Cannot remap topic %s: no replayed topic of the file has that name",
              Printable(remap.first).c_str());
      return false;
    }
  }
  // Two recorded topics under one replayed name must share the type: a topic has one type.
  // (A file may hold one topic name with two types, recorded so; only a remap must not make one.)
  struct Replayed {
    std::string recorded_name;
    std::string type_name;
    bool remapped;
  };
  std::map<std::string, Replayed> type_of_replayed;
  for (const rnr::core::TopicInfo &row : rows) {
    if (!selection.Selects(row.GetTopicName())) continue;
    const std::string replayed = selection.ReplayedName(row.GetTopicName());
    const bool remapped = replayed != row.GetTopicName();
    auto [at, added] = type_of_replayed.emplace(replayed, Replayed{row.GetTopicName(), row.GetTypeName(), remapped});
    if (!added && at->second.type_name != row.GetTypeName() && (remapped || at->second.remapped)) {
      RNR_LOG(4, "Replayer Cannot publish topics %s (type %s) and %s (type %s) both as %s: a topic has one type",
              Printable(at->second.recorded_name).c_str(), Printable(at->second.type_name).c_str(),
              Printable(row.GetTopicName()).c_str(), Printable(row.GetTypeName()).c_str(), Printable(replayed).c_str());
      return false;
    }
  }

  // Every writer the file holds, with the partitions and QoS each sample of it is replayed with.
  std::vector<Database::WriterRow> writer_rows = database_.GetWriters();
  for (const rnr::core::TopicInfo &row : rows) {
    if (!selection.Selects(row.GetTopicName())) {
      RNR_LOG(2, "Replayer Topic %s is not selected for the replay", Printable(row.GetTopicName()).c_str());
      continue;
    }
    // The count's failure value (all bits set) reads as -1 and skips the topic like an empty one.
    auto count = static_cast<std::int32_t>(database_.GetDataCount(row.GetId()));
    if (count <= 0) {
      RNR_LOG(2, "Replayer No data! Skip creating datawriter info on topic(name: %s, type_name: %s)",
              row.GetTopicName().c_str(), row.GetTypeName().c_str());
      continue;
    }
    auto topic = std::make_unique<TopicInfo>();
    topic->topic_id = row.GetId();
    topic->type_name = row.GetTypeName();
    topic->recorded_name = row.GetTopicName();
    topic->topic_name = selection.ReplayedName(row.GetTopicName());
    topic->with_key = row.IsWithKey();
    if (topic->topic_name != topic->recorded_name) {
      RNR_LOG(2, "Replayer Topic %s is replayed as %s", Printable(topic->recorded_name).c_str(),
              Printable(topic->topic_name).c_str());
    }

    EntityInfo writer_info = database_.GetWriterInfo(row.GetId());
    topic->reliability = writer_info.qos.reliability.kind;
    topic->durability = writer_info.qos.durability.kind;
    dds_DataWriterQos_finalize(&writer_info.qos);
    std::string metastring = row.GetMetaString();
    if (metastring.empty() && idl_types != nullptr) {
      // Recorded without a description: an IDL file's type of that name makes the writer typed.
      std::optional<IdlTypes::Found> found = idl_types->Find(row.GetTypeName());
      if (found && !found->metastring.empty()) {
        metastring = found->metastring;
        RNR_LOG(2, "Replayer %s: type description of %s from %s", Printable(row.GetTopicName()).c_str(),
                Printable(row.GetTypeName()).c_str(), Printable(found->file).c_str());
      } else if (found) {
        RNR_LOG(3, "Replayer %s: type %s in %s cannot describe the topic (%s); its samples are written as recorded",
                Printable(row.GetTopicName()).c_str(), Printable(row.GetTypeName()).c_str(),
                Printable(found->file).c_str(), found->error.c_str());
      }
    }
    topic->metastring = metastring;
    if (!MakeWritersLocked(*topic, writer_rows)) {
      // The topic stays in the replay without a writer: its samples are counted as not written,
      // so that the failure shows in the counts and not only in the log.
      RNR_LOG(4, "Replayer Cannot create datawriter");
      RNR_LOG(4, "Replayer %s (type %s): no writer could be made; its samples cannot be replayed",
              Printable(topic->recorded_name).c_str(), Printable(topic->type_name).c_str());
    }
    topics_[topic->topic_id] = std::move(topic);
  }
  for (Database::WriterRow &writer_row : writer_rows) dds_DataWriterQos_finalize(&writer_row.info.qos);
  return MeasureSelection();
}

bool Replayer::MeasureSelection() {
  if (!OpenRecordFileForReading(read_connection_, file_path_).ok()) {
    RNR_LOG(4, "Replayer Cannot read %s: %s", Printable(file_path_).c_str(), read_connection_.LastErrorMessage().c_str());
    return false;
  }
  read_connection_.SetBusyTimeout(5000);
  sources_ = HasSampleSources(read_connection_);
  recorded_source_time_ = sources_ && settings_.source_time != ReplaySettings::SourceTime::kReplay;
  if (settings_.source_time == ReplaySettings::SourceTime::kRecorded && !sources_) {
    RNR_LOG(3, "Replayer %s keeps no source timestamps: the samples carry the replay's time",
            Printable(file_path_).c_str());
  }
  constexpr std::int64_t kEarliest = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kLatest = std::numeric_limits<std::int64_t>::max();
  std::int64_t file_first_ns = 0;
  if (settings_.start == ReplaySettings::Start::kOffset) {
    sqlite::Statement first;
    first.Prepare(read_connection_, std::string("SELECT min(timestamp) FROM data WHERE ") + kReplayableRows,
                  "the file's first timestamp");
    if (first.Step() != sqlite::StepResult::kRow) {
      RNR_LOG(4, "Replayer Cannot read %s: %s", Printable(file_path_).c_str(), first.status().Text().c_str());
      return false;
    }
    file_first_ns = first.ColumnInt64(0);
  }
  switch (settings_.start) {
    case ReplaySettings::Start::kFirstSample: from_ns_ = kEarliest; break;
    case ReplaySettings::Start::kOffset: from_ns_ = file_first_ns + settings_.start_ns; break;
    case ReplaySettings::Start::kTime: from_ns_ = settings_.start_ns; break;
  }
  until_ns_ = kLatest;
  if (settings_.end == ReplaySettings::End::kTime) until_ns_ = settings_.end_ns;

  // Per topic: samples, first and last time in the range (a duration's end needs the start).
  struct Figures {
    std::uint64_t count = 0;
    std::int64_t first_ns = kLatest;
    std::int64_t last_ns = kEarliest;
  };
  auto measure = [this](std::map<std::uint32_t, Figures> *figures) {
    sqlite::Statement query;
    // The rows the stream yields (DatabaseStream), and no others: the count told is the count sent.
    query.Prepare(read_connection_,
                  std::string("SELECT topic_id, count(*), min(timestamp), max(timestamp) FROM data WHERE ") +
                      kReplayableRows + " AND timestamp >= ?1 AND (timestamp < ?2 OR ?2 = 9223372036854775807) "
                      "GROUP BY topic_id",
                  "the selection's figures");
    query.BindInt64(1, from_ns_).BindInt64(2, until_ns_);
    sqlite::StepResult step;
    while ((step = query.Step()) == sqlite::StepResult::kRow) {
      const auto topic_id = static_cast<std::uint32_t>(query.ColumnInt64(0));
      if (topics_.count(topic_id) == 0) continue;
      (*figures)[topic_id] = {static_cast<std::uint64_t>(query.ColumnInt64(1)), query.ColumnInt64(2), query.ColumnInt64(3)};
    }
    if (step == sqlite::StepResult::kError) {
      RNR_LOG(4, "Replayer Cannot read %s: %s", Printable(file_path_).c_str(), query.status().Text().c_str());
      return false;
    }
    return true;
  };
  std::map<std::uint32_t, Figures> figures;
  if (!measure(&figures)) return false;
  Figures all;
  for (const auto &[id, f] : figures) {
    all.count += f.count;
    all.first_ns = std::min(all.first_ns, f.first_ns);
    all.last_ns = std::max(all.last_ns, f.last_ns);
  }
  origin_ns_ = settings_.start == ReplaySettings::Start::kFirstSample ? (all.count > 0 ? all.first_ns : 0) : from_ns_;
  if (settings_.end == ReplaySettings::End::kDuration) {
    until_ns_ = origin_ns_ > kLatest - settings_.end_ns ? kLatest : origin_ns_ + settings_.end_ns;
    figures.clear();
    if (!measure(&figures)) return false;
    all = Figures();
    for (const auto &[id, f] : figures) {
      all.count += f.count;
      all.first_ns = std::min(all.first_ns, f.first_ns);
      all.last_ns = std::max(all.last_ns, f.last_ns);
    }
  }
  from_ns_ = std::max(from_ns_, origin_ns_);
  UnreplayableRows bad;
  sqlite::Status count_failure;  // the figures above read the same table: nothing more to say
  if (CountUnreplayableRows(read_connection_, &bad, &count_failure) && bad.total() > 0) {
    RNR_LOG(3, "Replayer %s: %llu rows cannot be replayed and are skipped: %s", Printable(file_path_).c_str(),
            static_cast<unsigned long long>(bad.total()), bad.Text().c_str());
  }
  for (auto &[id, topic] : topics_) {
    auto found = figures.find(id);
    topic->samples_per_round = found == figures.end() ? 0 : found->second.count;
  }
  samples_per_round_ = all.count;
  if (all.count == 0 && settings_.Narrows()) {
    RNR_LOG(4, "Replayer Nothing to replay: no sample of the selected topics lies in the selected range");
    return false;
  }
  // A round covers the selection's recorded span and one mean gap more, so that the next round
  // follows the last sample as the samples follow each other, not in a burst. A selection of one
  // sample has no gaps: its rounds are a second apart.
  // Timestamps from a file may lie further apart than int64 holds: such spans saturate.
  const std::int64_t span_ns = all.count > 0 ? SaturatingSub(all.last_ns, origin_ns_) : 0;
  const std::int64_t mean_gap_ns =
      all.count > 1 ? SaturatingSub(all.last_ns, all.first_ns) / static_cast<std::int64_t>(all.count - 1) : 1000000000;
  round_length_ns_ = SaturatingAdd(span_ns, std::max<std::int64_t>(mean_gap_ns, 1));
  return true;
}

dds_DataWriter *Replayer::CreateDataWriter(TopicInfo &topic, const std::string &metastring,
                                           const dds_DataWriterQos *qos, dds_Publisher *publisher) {
  if (publisher == nullptr) publisher = publisher_;
  dds_TypeSupport *type_support = nullptr;
  if (!metastring.empty()) {
    type_support = dds_TypeSupport_create(metastring.c_str());
    if (type_support != nullptr) dds_TypeSupport_early_initialize(type_support);
  } else {
    type_support = topic.with_key ? dds_TypeSupport_raw_create_w_key() : dds_TypeSupport_raw_create();
  }
  dds_Topic *dds_topic = RegisterTypeAndCreateTopic(participant_, type_support, topic.topic_name, topic.type_name);
  if (dds_topic == nullptr) return nullptr;

  dds_DataWriter *writer = dds_Publisher_create_datawriter(publisher, dds_topic, qos, nullptr, 0);
  if (writer == nullptr) return nullptr;
  dds_ReturnCode_t ret = dds_DataWriter_enable(writer);
  if (ret != dds_RETCODE_OK) {
    RNR_LOG(4, "Replayer Cannot enable datawriter: ret=%s", dds_ReturnCode_to_string(ret));
    dds_Publisher_delete_datawriter(publisher, writer);
    return nullptr;
  }
  RNR_LOG(2, "Replayer Create DataWriter with topic_name: %s, type_name: %s", topic.topic_name.c_str(),
          topic.type_name.c_str());
  return writer;
}

dds_Publisher *Replayer::PublisherFor(const std::vector<std::string> &partitions) {
  if (partitions.empty()) return publisher_;
  auto found = partition_publishers_.find(partitions);
  if (found != partition_publishers_.end()) return found->second;
  dds_PublisherQos qos{};
  dds_DomainParticipant_get_default_publisher_qos(participant_, &qos);
  qos.entity_factory.autoenable_created_entities = false;
  dds_Publisher *publisher = FillPartitionQos(partitions, &qos.partition.name)
                                 ? dds_DomainParticipant_create_publisher(participant_, &qos, nullptr, 0)
                                 : nullptr;
  dds_PublisherQos_finalize(&qos);
  if (publisher == nullptr) {
    RNR_LOG(4, "Replayer Cannot create a publisher in partitions %s", Printable(PartitionsText(partitions)).c_str());
  }
  partition_publishers_[partitions] = publisher;
  return publisher;
}

bool Replayer::MakeWritersLocked(TopicInfo &topic, const std::vector<Database::WriterRow> &rows) {
  std::vector<const Database::WriterRow *> of_topic;
  for (const Database::WriterRow &row : rows) {
    if (row.info.topic_id == topic.topic_id) of_topic.push_back(&row);
  }
  // A topic whose writers the file does not hold is replayed with the default writer QoS.
  Database::WriterRow fallback;
  if (of_topic.empty()) {
    fallback.info = database_.GetWriterInfo(topic.topic_id);
    of_topic.push_back(&fallback);
  }
  bool any = false;
  for (const Database::WriterRow *row : of_topic) {
    ReplayWriter made;
    made.partitions = settings_.ReplayedPartitions(row->info.partitions);
    made.durable = row->info.qos.durability.kind != dds_VOLATILE_DURABILITY_QOS;
    made.reliable = row->info.qos.reliability.kind == dds_RELIABLE_RELIABILITY_QOS;
    std::size_t index = topic.writers.size();
    for (std::size_t i = 0; i < topic.writers.size(); ++i) {
      const ReplayWriter &w = topic.writers[i];
      if (w.partitions == made.partitions && w.durable == made.durable && w.reliable == made.reliable) {
        index = i;
        break;
      }
    }
    if (index == topic.writers.size()) {
      dds_DataWriterQos qos{};
      dds_DataWriterQos_copy(&qos, &row->info.qos);
      // A reliable writer that kept only the last sample would drop samples that a slower reader
      // has not acknowledged yet, as soon as a burst comes: a volatile one keeps them all and
      // waits for its readers instead. A durable one keeps what the recorded writer kept (its
      // history), so that late joiners get what they would have got from it.
      if (made.reliable && !made.durable) {
        qos.history.kind = dds_KEEP_ALL_HISTORY_QOS;
        qos.resource_limits.max_samples = dds_LENGTH_UNLIMITED;
        qos.resource_limits.max_instances = dds_LENGTH_UNLIMITED;
        qos.resource_limits.max_samples_per_instance = dds_LENGTH_UNLIMITED;
      }
      made.history_depth = qos.history.kind == dds_KEEP_ALL_HISTORY_QOS ? kReofferKeepAllDepth
                                                                         : std::max<std::int32_t>(1, qos.history.depth);
      // What a durable writer keeps for late readers is its history; Cyclone takes that from the
      // durability service's history, so both say the same.
      if (made.durable) {
        qos.durability_service.history_kind = qos.history.kind;
        qos.durability_service.history_depth = std::max<std::int32_t>(1, qos.history.depth);
      }
      if (dds_Publisher *publisher = PublisherFor(made.partitions)) {
        made.writer = CreateDataWriter(topic, topic.metastring, &qos, publisher);
      }
      dds_DataWriterQos_finalize(&qos);
      if (made.writer != nullptr) {
        dds_Entity_set_context(made.writer, 0, this);
        dds_Entity_set_context(made.writer, 1, &topic);
        if (!made.partitions.empty()) {
          RNR_LOG(2, "Replayer %s is written into partitions %s", Printable(topic.topic_name).c_str(),
                  Printable(PartitionsText(made.partitions)).c_str());
        }
      }
      topic.writers.push_back(std::move(made));
    }
    any = any || topic.writers[index].writer != nullptr;
    if (row->id != 0) writer_of_row_[row->id] = {topic.topic_id, index};
  }
  if (fallback.info.topic_id != 0) dds_DataWriterQos_finalize(&fallback.info.qos);
  topic.data_writer = topic.writers.empty() ? nullptr : topic.writers.front().writer;
  return any;
}

const ReplayWriter *Replayer::WriterFor(const TopicInfo &topic, std::uint32_t writer_row) const {
  if (writer_row != 0) {
    auto found = writer_of_row_.find(writer_row);
    if (found != writer_of_row_.end() && found->second.first == topic.topic_id &&
        found->second.second < topic.writers.size()) {
      return &topic.writers[found->second.second];
    }
  }
  return topic.writers.empty() ? nullptr : &topic.writers.front();
}

dds_ReturnCode_t Replayer::WriteSample(const ReplayWriter *writer, const StreamedData &sample) const {
  const std::int64_t source_ns = recorded_source_time_ ? sample.source_timestamp : -1;
  return dds_DataWriter_raw_write_w_timestamp(writer->writer, sample.data, sample.size, source_ns);
}

std::uint64_t Replayer::OfferLatched(std::int64_t before_ns) {
  std::uint64_t written = 0;
  for (auto &[id, entry] : topics_) {
    TopicInfo &topic = *entry;
    if (std::none_of(topic.writers.begin(), topic.writers.end(),
                     [](const ReplayWriter &w) { return w.durable && w.writer != nullptr; })) {
      continue;
    }
    // Instances are told apart by their key hash, which needs the type; a keyed topic without
    // one counts as one instance.
    cdr_meta *meta = nullptr;
    if (topic.with_key && !topic.metastring.empty() && cdr_parse(&meta, topic.metastring.c_str()) != 0) meta = nullptr;
    sqlite::Statement query;
    const char *sql = sources_ ? "SELECT d._id, d.serialized_data, s.writer_id, s.source_timestamp, d.timestamp FROM data AS d "
                                 "LEFT JOIN rnr_sample_sources AS s ON s.data_id = d._id "
                                 "WHERE d.topic_id = ?1 AND d.timestamp < ?2 ORDER BY d._id DESC LIMIT ?3"
                               : "SELECT _id, serialized_data, NULL, NULL, timestamp FROM data "
                                 "WHERE topic_id = ?1 AND timestamp < ?2 ORDER BY _id DESC LIMIT ?3";
    struct Kept {
      std::vector<std::uint8_t> bytes;
      StreamedData sample;
      const ReplayWriter *writer;
    };
    std::vector<Kept> kept;
    if (query.Prepare(read_connection_, sql, "the latched samples").ok()) {
      query.BindInt64(1, topic.topic_id).BindInt64(2, before_ns).BindInt64(3, kReofferScanLimit);
      std::map<std::pair<const ReplayWriter *, std::string>, std::int32_t> per_instance;
      std::int64_t scanned = 0;
      while (query.Step() == sqlite::StepResult::kRow) {
        ++scanned;
        StreamedData sample{};
        sample.row_id = query.ColumnInt64(0);
        sample.writer_id = query.IsNull(2) ? 0 : static_cast<std::uint32_t>(query.ColumnInt64(2));
        sample.source_timestamp = query.IsNull(3) ? -1 : query.ColumnInt64(3);
        sample.timestamp = query.ColumnInt64(4);
        const ReplayWriter *writer = WriterFor(topic, sample.writer_id);
        if (writer == nullptr || !writer->durable || writer->writer == nullptr) continue;
        const sqlite::Statement::Blob bytes = query.ColumnBlob(1);
        std::string instance;
        std::uint8_t hash[16];
        if (meta != nullptr && cdr_key_hash(meta, bytes.data, static_cast<std::uint32_t>(bytes.size), hash) == 0) {
          instance.assign(reinterpret_cast<const char *>(hash), sizeof hash);
        }
        std::int32_t &count = per_instance[{writer, instance}];
        if (count >= writer->history_depth) continue;
        ++count;
        Kept k{std::vector<std::uint8_t>(bytes.data, bytes.data + bytes.size), sample, writer};
        kept.push_back(std::move(k));
      }
      if (scanned == kReofferScanLimit) {
        RNR_LOG(3, "Replayer %s: only the last %lld samples before the start point were searched for latched "
                   "samples; an instance written only before them is not written again (start earlier to have it)",
                Printable(topic.topic_name).c_str(), static_cast<long long>(kReofferScanLimit));
      }
    }
    if (meta != nullptr) cdr_free_meta(meta);
    // Oldest first, as they were written.
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
      it->sample.data = it->bytes.data();
      it->sample.size = static_cast<std::uint32_t>(it->bytes.size());
      if (WriteSample(it->writer, it->sample) == dds_RETCODE_OK) ++written;
    }
    if (!kept.empty()) {
      RNR_LOG(2, "Replayer %s: %zu latched samples recorded before the start point written again",
              Printable(topic.topic_name).c_str(), kept.size());
    }
  }
  return written;
}

bool Replayer::TakeDiscoveredReaders() {
  if (subscriptions_ == nullptr) return false;
  bool changed = false;
  const std::int64_t now_ns = clock_->NowNs();
  for (;;) {
    if (dds_DataReader_take(subscriptions_, discovered_data_, discovered_infos_, kDiscoveredPerTake, dds_ANY_SAMPLE_STATE,
                            dds_ANY_VIEW_STATE, dds_ANY_INSTANCE_STATE) != dds_RETCODE_OK) {
      return changed;
    }
    const std::uint32_t count = dds_DataSeq_length(discovered_data_);
    for (std::uint32_t i = 0; i < count; ++i) {
      const dds_SampleInfo *info = dds_SampleInfoSeq_get(discovered_infos_, i);
      if (info == nullptr) continue;
      // The instance handle holds the reader's GUID, also on the sample that says it is gone.
      const dds_GUID guid = dds_InstanceHandle_to_guid(&info->instance_handle);
      std::string key(reinterpret_cast<const char *>(guid.prefix), sizeof guid.prefix);
      key.append(reinterpret_cast<const char *>(&guid.entity_id), sizeof guid.entity_id);
      const void *sample = dds_DataSeq_get(discovered_data_, i);
      if (!info->valid_data || sample == nullptr) {
        auto gone = discovered_readers_.find(key);
        if (gone != discovered_readers_.end()) {
          changed |= IsReplayedTopic(gone->second.topic_name);
          discovered_readers_.erase(gone);
        }
        continue;
      }
      const auto &data = *static_cast<const dds_SubscriptionBuiltinTopicData *>(sample);
      DiscoveredReader reader;
      reader.topic_name = data.topic_name_full[0] != '\0' ? data.topic_name_full : data.topic_name;
      reader.type_name = data.type_name_full[0] != '\0' ? data.type_name_full : data.type_name;
      reader.reliability = data.reliability.kind;
      reader.durability = data.durability.kind;
      if (discovered_readers_.count(key) == 0) {
        RNR_LOG(1, "Replayer Discovered a reader of topic %s (type %s) %.3f s after the participant was made",
                reader.topic_name.c_str(), reader.type_name.c_str(),
                static_cast<double>(now_ns - discovery_started_ns_) / 1e9);
      }
      changed |= IsReplayedTopic(reader.topic_name);
      discovered_readers_[key] = std::move(reader);
    }
    dds_DataReader_return_loan(subscriptions_, discovered_data_, discovered_infos_);
    if (count < static_cast<std::uint32_t>(kDiscoveredPerTake)) return changed;
  }
}

bool Replayer::IsReplayedTopic(const std::string &topic_name) const {
  return std::any_of(topics_.begin(), topics_.end(),
                     [&](const auto &entry) { return entry.second->topic_name == topic_name; });
}

int Replayer::CountMatchingReaders(const TopicInfo &topic) const {
  int matching = 0;
  for (const auto &entry : discovered_readers_) {
    const DiscoveredReader &reader = entry.second;
    if (reader.topic_name != topic.topic_name || reader.type_name != topic.type_name) continue;
    if (reader.reliability == dds_RELIABLE_RELIABILITY_QOS && topic.reliability != dds_RELIABLE_RELIABILITY_QOS) continue;
    if (reader.durability > topic.durability) continue;
    ++matching;
  }
  return matching;
}

// Which readers are "on the domain" is what discovery has reported, and right after the
// participant is made discovery is still under way: a reader it has not reported yet cannot be
// counted, and a writer has nothing to wait for while none is known. So the replayer does not
// decide before discovery has run kDiscoverySettleNs since the participant was made and no reader
// of a replayed topic has come or gone for kDiscoveryQuietNs. Measured in the tests' loopback-only
// network namespace (about 100 replays): a Cyclone reader already on the domain is reported 5 to
// 30 ms after the participant is made; a Fast DDS 2.9 reader after 20 to 130 ms in 40 % of the
// runs and after 1.00 to 1.13 s in the other 60 %, however long it had been there; hence 1.5 s.
// A Cyclone writer matches a reader as discovery reports it, so the readers found are the ones
// the writers have matched, but for what the discovery data here does not carry (partitions,
// data representation: a writer of recorded XCDR2 samples does not match a reader that takes
// XCDR1 only, as Fast DDS 2.9's): the log says "found", not "matched". A reliable writer keeps
// what it writes for each matched reliable reader until that reader acknowledges it, so a
// reader whose own side matches the writer a little later still gets the first sample.
void Replayer::WaitForReaders() {
  if (wait_for_readers_ns_ <= 0 || topics_.empty() || subscriptions_ == nullptr) return;
  const std::int64_t started_ns = clock_->NowNs();
  const std::int64_t deadline_ns = started_ns + wait_for_readers_ns_;
  const std::int64_t settled_ns = discovery_started_ns_ + kDiscoverySettleNs;
  std::int64_t last_change_ns = discovery_started_ns_;
  bool decided = false;
  std::int64_t now_ns = started_ns;
  for (;;) {
    now_ns = clock_->NowNs();
    if (TakeDiscoveredReaders()) last_change_ns = now_ns;
    if (now_ns >= settled_ns && now_ns - last_change_ns >= kDiscoveryQuietNs) {
      decided = true;
      break;
    }
    if (now_ns >= deadline_ns) break;
    clock_->SleepUntil(std::min(now_ns + kReaderPollNs, deadline_ns), 0, [this] { return state_.load() != kStopped; });
    if (state_.load() == kStopped) return;
  }

  std::vector<const TopicInfo *> in_file_order;
  for (const auto &entry : topics_) in_file_order.push_back(entry.second.get());
  std::sort(in_file_order.begin(), in_file_order.end(),
            [](const TopicInfo *a, const TopicInfo *b) { return a->topic_id < b->topic_id; });
  std::string counts;
  for (const TopicInfo *topic : in_file_order) {
    const int readers = CountMatchingReaders(*topic);
    if (!counts.empty()) counts += ", ";
    counts += "'" + topic->topic_name + "' " +
              (readers == 0 ? std::string("no reader") : std::to_string(readers) + (readers == 1 ? " reader" : " readers"));
  }
  const double waited_s = static_cast<double>(now_ns - started_ns) / 1e9;
  if (decided) {
    RNR_LOG(2, "Replayer Waited %.3f s for readers; found: %s", waited_s, counts.c_str());
  } else {
    RNR_LOG(2, "Replayer Gave up waiting for readers after %.3f s, before discovery had settled; found so far: %s",
            waited_s, counts.c_str());
  }
}

void Replayer::SetStateAndWake(State state) {
  state_.store(state);
  clock_->Wake();
}

void Replayer::Start() {
  if (replay_thread_.joinable()) {
    RNR_LOG(3, "Replayer Cannot start: the previous replay has not been stopped");
    return;
  }
  seek_pending_.store(false);
  steps_pending_.store(0);
  {
    std::lock_guard<std::mutex> lock(progress_mutex_);
    finished_ = false;
  }
  SetStateAndWake(kRunning);
  try {
    replay_thread_ = std::thread(&Replayer::RunReplay, this);
  } catch (const std::system_error &) {
    RNR_LOG(4, "Replayer Cannot start the replay thread");
    SetStateAndWake(kStopped);
  }
}

void Replayer::Pause() { SetStateAndWake(kPaused); }

void Replayer::Resume() { SetStateAndWake(kRunning); }

void Replayer::Step() {
  steps_pending_.fetch_add(1);
  std::int32_t running = kRunning;
  state_.compare_exchange_strong(running, kPaused);
  clock_->Wake();
}

void Replayer::Seek(std::int64_t position_ns) {
  seek_target_ns_.store(std::clamp<std::int64_t>(position_ns, 0, round_length_ns_));
  seek_pending_.store(true);
  clock_->Wake();
}

void Replayer::Stop() {
  SetStateAndWake(kStopped);
  if (replay_thread_.joinable()) replay_thread_.join();
}

void Replayer::PublishSchedule(const ReplaySchedule &schedule, std::int32_t round) {
  std::lock_guard<std::mutex> lock(progress_mutex_);
  published_schedule_ = schedule;
  round_ = round;
}

ReplayProgress Replayer::Progress() const {
  ReplayProgress progress;
  progress.state = state_.load();
  progress.round_length_ns = round_length_ns_;
  progress.rounds = settings_.rounds;
  progress.samples_per_round = samples_per_round_;
  progress.topic_count = topics_.size();
  progress.samples_reoffered = reoffered_.load();
  progress.recorded_source_time = recorded_source_time_;
  for (const auto &entry : topics_) {
    progress.samples_written += entry.second->written.load();
    progress.samples_failed += entry.second->failed.load();
  }
  std::lock_guard<std::mutex> lock(progress_mutex_);
  progress.finished = finished_;
  progress.failed = !read_error_.empty() || progress.samples_failed > 0;
  progress.round = round_ + 1;
  // While the replay runs, the place moves on with the clock between samples; paused or
  // finished, it is the latest sample's.
  std::int64_t place = last_place_ns_;
  if (running_thread_ && progress.state == kRunning) place = std::max(place, published_schedule_.PlaceAt(clock_->NowNs()));
  const std::int64_t round_start = static_cast<std::int64_t>(round_) * round_length_ns_;
  progress.position_ns = std::clamp<std::int64_t>(place - round_start, 0, round_length_ns_);
  return progress;
}

std::vector<const TopicInfo *> Replayer::Topics() const {
  std::vector<const TopicInfo *> in_file_order;
  for (const auto &entry : topics_) in_file_order.push_back(entry.second.get());
  std::sort(in_file_order.begin(), in_file_order.end(),
            [](const TopicInfo *a, const TopicInfo *b) { return a->topic_id < b->topic_id; });
  return in_file_order;
}

std::string Replayer::ReadError() const {
  std::lock_guard<std::mutex> lock(progress_mutex_);
  return read_error_;
}

void Replayer::RunReplay() {
  // Wake-ups of this thread are what the gaps are made of: ask the kernel not to defer them.
  prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
  for (auto &entry : topics_) {
    entry.second->written.store(0);
    entry.second->failed.store(0);
  }
  {
    std::lock_guard<std::mutex> lock(progress_mutex_);
    running_thread_ = true;
    read_error_.clear();
    round_ = 0;
    last_place_ns_ = 0;
    published_schedule_ = ReplaySchedule(settings_.rate);
  }

  // The readers of the domain match the writers first, then the fixed start delay; a stop ends
  // either at once.
  WaitForReaders();
  if (start_delay_ns_ > 0) {
    clock_->SleepUntil(clock_->NowNs() + start_delay_ns_, 0, [this] { return state_.load() != kStopped; });
  }

  // Places on the schedule's timeline: recorded time since the start point, plus a round's
  // length for every round played before; the start point is place 0 of round 0.
  std::int32_t round = 0;
  auto place_of = [&](std::int64_t timestamp_ns) {
    const __int128 place = static_cast<__int128>(round) * round_length_ns_ + (static_cast<__int128>(timestamp_ns) - origin_ns_);
    return static_cast<std::int64_t>(std::clamp<__int128>(place, std::numeric_limits<std::int64_t>::min(),
                                                          std::numeric_limits<std::int64_t>::max()));
  };
  auto open_stream = [&](std::int64_t from_place_in_round) {
    const std::int64_t from = from_ns_ > std::numeric_limits<std::int64_t>::max() - from_place_in_round
                                  ? std::numeric_limits<std::int64_t>::max()
                                  : std::max(from_ns_, origin_ns_ + from_place_in_round);
    return sources_ ? std::make_unique<DatabaseStream>(read_connection_, from, until_ns_, DatabaseStream::WithSources{})
                    : std::make_unique<DatabaseStream>(read_connection_, from, until_ns_);
  };
  reoffered_.store(0);
  // A replay that starts past the first sample still hands late-joining readers what the durable
  // writers held at its start point.
  if (settings_.start != ReplaySettings::Start::kFirstSample && state_.load() != kStopped) {
    reoffered_.fetch_add(OfferLatched(from_ns_));
  }
  std::unique_ptr<DatabaseStream> stream = open_stream(0);
  ReplaySchedule schedule(settings_.rate);
  // Without a chosen start the first sample anchors when it is read (after a pause before it,
  // too); a chosen start is place 0 now, so the first sample keeps its distance from it.
  if (settings_.start != ReplaySettings::Start::kFirstSample) schedule.AnchorAt(0, clock_->NowNs());
  PublishSchedule(schedule, round);
  std::int64_t previous_due_ns = 0;
  std::string read_error;
  while (state_.load() != kStopped) {
    if (seek_pending_.exchange(false)) {
      const std::int64_t target = seek_target_ns_.load();
      reoffered_.fetch_add(OfferLatched(origin_ns_ + target));
      stream = open_stream(target);
      schedule.AnchorAt(place_of(origin_ns_ + target), clock_->NowNs());
      PublishSchedule(schedule, round);
      {
        std::lock_guard<std::mutex> lock(progress_mutex_);
        last_place_ns_ = place_of(origin_ns_ + target);
      }
      continue;
    }
    const bool stepping = state_.load() == kPaused && steps_pending_.load() > 0;
    if (state_.load() == kPaused && !stepping) {
      clock_->SleepUntil(clock_->NowNs() + kPauseRecheckNs, 0,
                         [this] { return state_.load() == kPaused && !ControlPending(); });
      if (state_.load() == kRunning) {
        schedule.Resume(clock_->NowNs());
        PublishSchedule(schedule, round);
      }
      continue;
    }

    StreamedData sample{};
    if (!stream->Next(&sample)) {
      if (!stream->status().ok()) {
        read_error = stream->status().Text();
        RNR_LOG(4, "Replayer Cannot read %s: %s; the replay ends here", Printable(file_path_).c_str(), read_error.c_str());
        break;
      }
      if (settings_.rounds != 0 && round + 1 >= settings_.rounds) break;
      ++round;
      stream = open_stream(0);
      PublishSchedule(schedule, round);
      continue;
    }
    auto found = topics_.find(sample.topic_id);
    if (found == topics_.end()) continue;  // a topic left out, or a row without a topic
    TopicInfo &topic = *found->second;
    const std::int64_t place = place_of(sample.timestamp);

    if (stepping) {
      steps_pending_.fetch_sub(1);
      schedule.AnchorAt(place, clock_->NowNs());
      PublishSchedule(schedule, round);
    } else {
      // The sample waits for its time. A pause holds it (it goes when the replay resumes, at its
      // place in the schedule, or at once when a step asks for it); a seek drops it, since the
      // replay goes on from elsewhere; a stop ends the replay without it.
      for (;;) {
        const std::int64_t read_ns = clock_->NowNs();
        const std::int64_t due_ns = schedule.Due(place, read_ns);
        if (due_ns > read_ns) {
          const std::int64_t spin_ns =
              std::clamp((due_ns - previous_due_ns) / kSpinShareOfGap, std::int64_t{0}, kMaxSpinNs);
          clock_->SleepUntil(due_ns, spin_ns, [this] { return state_.load() == kRunning && !ControlPending(); });
        }
        if (seek_pending_.load() || state_.load() != kPaused) {
          previous_due_ns = due_ns;
          break;
        }
        if (steps_pending_.load() > 0) {
          steps_pending_.fetch_sub(1);
          schedule.AnchorAt(place, clock_->NowNs());
          PublishSchedule(schedule, round);
          previous_due_ns = due_ns;
          break;
        }
        // The replay stays where the pause found it: resumed, the sample still waits what it had
        // left to wait, and the rest follow it at their recorded distances.
        const std::int64_t left_ns = std::max<std::int64_t>(0, due_ns - clock_->NowNs());
        while (state_.load() == kPaused && !ControlPending()) {
          clock_->SleepUntil(clock_->NowNs() + kPauseRecheckNs, 0,
                             [this] { return state_.load() == kPaused && !ControlPending(); });
        }
        if (state_.load() == kRunning) {
          schedule.AnchorAt(place, clock_->NowNs() + left_ns);
          PublishSchedule(schedule, round);
        }
      }
      if (seek_pending_.load()) continue;
      if (state_.load() == kStopped) break;
    }

    {
      std::lock_guard<std::mutex> lock(progress_mutex_);
      last_place_ns_ = std::max(last_place_ns_, place);
    }
    const std::int64_t written_ns = clock_->NowNs();
    dds_ReturnCode_t ret = dds_RETCODE_PRECONDITION_NOT_MET;
    const ReplayWriter *out = WriterFor(topic, sample.writer_id);
    if (out != nullptr && out->writer != nullptr) ret = WriteSample(out, sample);
    if (ret != dds_RETCODE_OK) {
      topic.failed.fetch_add(1);
      if (out != nullptr && out->writer != nullptr) {
        RNR_LOG(4, "Replayer Cannot write data (_id: %d, ret=%s)", static_cast<int>(sample.row_id),
                dds_ReturnCode_to_string(ret));
      }
    } else {
      topic.written.fetch_add(1);
      RNR_LOG(1, "Replayer Write Data(_id=%d, topic_id=%d)", static_cast<int>(sample.row_id),
              static_cast<int>(sample.topic_id));
    }
    if (sample_written_observer_) {
      sample_written_observer_(WrittenSample{sample.row_id, sample.topic_id, topic.topic_name, sample.timestamp,
                                             written_ns, ret == dds_RETCODE_OK});
    }
  }
  stream.reset();

  {
    std::lock_guard<std::mutex> lock(progress_mutex_);
    read_error_ = read_error;
    running_thread_ = false;
    finished_ = true;
  }
  if (finished_handler_ != nullptr) finished_handler_(reinterpret_cast<rnr_replayer *>(this));
}

Replayer::~Replayer() {
  // A replay still running or paused is stopped first: a paused loop never reaches the end of
  // the data, and waiting for a running one to finish could take as long as the recording.
  if (replay_thread_.joinable()) {
    std::int32_t state = state_.load();
    if (state == kRunning || state == kPaused) state_.store(kStopped);
    clock_->Wake();
    replay_thread_.join();
  }
  // Writers first, then the publishers they were made in: deleting a publisher deletes nothing.
  for (auto &entry : topics_) {
    for (ReplayWriter &w : entry.second->writers) {
      if (w.writer == nullptr) continue;
      dds_Publisher *publisher = w.partitions.empty() ? publisher_ : partition_publishers_[w.partitions];
      dds_Publisher_delete_datawriter(publisher, w.writer);
      w.writer = nullptr;
    }
    entry.second->data_writer = nullptr;
  }
  for (auto &[partitions, publisher] : partition_publishers_) {
    if (publisher != nullptr) dds_DomainParticipant_delete_publisher(participant_, publisher);
  }
  partition_publishers_.clear();
  if (publisher_ != nullptr) {
    dds_DomainParticipant_delete_publisher(participant_, publisher_);
    publisher_ = nullptr;
  }
  if (participant_ != nullptr) {
    dds_DomainParticipantFactory_delete_participant(dds_DomainParticipantFactory_get_instance(), participant_);
    participant_ = nullptr;
  }
  if (discovered_data_ != nullptr) dds_DataSeq_delete(discovered_data_);
  if (discovered_infos_ != nullptr) dds_SampleInfoSeq_delete(discovered_infos_);
  database_.Stop();
}

}  // namespace rnr::core::replay
