// rnr retype: stores type descriptions from IDL files into the topics rows of a record file that
// were recorded without one. Only the metastring column of the chosen rows changes, in one
// transaction: either every description printed as set is in the file, or none is.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "rnr/idl_types.h"
#include "record_file.h"
#include "text_format.h"

namespace rnr::cli {

using rnr::core::IdlTypes;

namespace {

struct Change {
  const FileTopic *topic;
  std::string metastring;
  std::string file;
  bool replaces;  // the topic had a description, and -t named it
};

std::string TopicLabel(const FileTopic &t) { return Printable(t.topic_name) + " (" + Printable(t.type_name) + ")"; }

}  // namespace

int RunRetype(const RetypeOptions &options) {
  RecordFile file;
  std::string error;
  std::vector<FileTopic> topics;
  if (!file.Open(options.file, &error, true) || !file.ReadTopics(&topics, &error, false)) return Fail("retype", error);
  IdlTypes idl_types;
  if (!idl_types.Load(options.idl_files, &error)) return Fail("retype", error);

  for (const std::string &name : options.topic_names) {
    if (std::none_of(topics.begin(), topics.end(), [&name](const FileTopic &t) { return t.topic_name == name; })) {
      std::string known;
      for (const auto &t : topics) known += (known.empty() ? "" : ", ") + Printable(t.topic_name);
      return Fail("retype", options.file + " has no topic named '" + Printable(name) + "' (topics: " +
                                (known.empty() ? "none" : known) + ")");
    }
  }

  // Without -t every topic that lacks a description is a target; with -t exactly the named ones.
  std::vector<Change> changes;
  std::vector<std::string> not_set;
  for (const FileTopic &t : topics) {
    const bool named = std::find(options.topic_names.begin(), options.topic_names.end(), t.topic_name) !=
                       options.topic_names.end();
    if (options.topic_names.empty() ? !t.metastring.empty() : !named) continue;
    std::optional<IdlTypes::Found> found = idl_types.Find(t.type_name);
    if (!found) {
      not_set.push_back(TopicLabel(t) + ": not set: no type " + Printable(t.type_name) + " in " + idl_types.FileList());
    } else if (found->metastring.empty()) {
      not_set.push_back(TopicLabel(t) + ": not set: " + Printable(found->file) + ": " + found->error);
    } else {
      changes.push_back({&t, found->metastring, found->file, !t.metastring.empty()});
    }
  }
  if (changes.empty() && not_set.empty()) {
    std::printf("%s: every topic has a type description; nothing to do (-t TOPIC replaces one)\n",
                Printable(options.file).c_str());
    return kExitOk;
  }

  if (!changes.empty()) {
    sqlite::Transaction transaction(file.connection());
    sqlite::Status status = transaction.Begin();
    sqlite::Statement update;
    if (status.ok()) {
      status = update.Prepare(file.connection(), "UPDATE topics SET metastring = ?1 WHERE _id = ?2", "the topic update");
    }
    for (const Change &c : changes) {
      if (!status.ok()) break;
      sqlite::ScopedReset reset(update);
      update.BindText(1, c.metastring).BindInt64(2, c.topic->id);
      if (update.Step() != sqlite::StepResult::kDone) status = update.status();
    }
    if (status.ok()) status = transaction.Commit();
    if (!status.ok()) {
      transaction.Rollback();
      return Fail("retype", options.file + ": nothing changed: cannot store the type descriptions: " + status.message);
    }
  }
  for (const Change &c : changes) {
    std::printf("%s: type description %s from %s\n", TopicLabel(*c.topic).c_str(), c.replaces ? "replaced" : "set",
                Printable(c.file).c_str());
  }
  std::fflush(stdout);
  for (const std::string &line : not_set) Fail("retype", line);
  return not_set.empty() ? kExitOk : kExitFailure;
}

}  // namespace rnr::cli
