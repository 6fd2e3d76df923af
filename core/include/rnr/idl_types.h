// Types that the user supplies in IDL files for topics without a type description: writers that
// offer no type information while recording, and topics that a record file holds without one
// when it is read or replayed. A type is found by its fully qualified name, the name that a
// writer announces and the file's topics row keeps.
#ifndef RNR_CORE_IDL_TYPES_H
#define RNR_CORE_IDL_TYPES_H

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rnr::core {

class IdlTypes {
 public:
  IdlTypes();
  ~IdlTypes();
  IdlTypes(const IdlTypes &) = delete;
  IdlTypes &operator=(const IdlTypes &) = delete;

  // Reads and parses every file. On failure *error is one line naming the file and, for IDL it
  // cannot read, the parser's line ("types.idl: line 12: expected ';'").
  bool Load(const std::vector<std::string> &paths, std::string *error);

  struct Found {
    std::string file;        // the first of the files that defines the type
    std::string metastring;  // empty when the type cannot describe a topic
    std::string error;       // why, when metastring is empty
  };
  // The type named `type_name` from the first file that defines it; nothing when none does.
  // Not safe to call from two threads at once (answers are kept).
  std::optional<Found> Find(const std::string &type_name) const;

  bool empty() const { return files_.empty(); }
  // "a.idl, b.idl"
  std::string FileList() const;

 private:
  struct File;
  std::vector<std::unique_ptr<File>> files_;
  // Answers already given: each type is written once however many topics use it.
  mutable std::map<std::string, std::optional<Found>> found_;
};

}  // namespace rnr::core

#endif
