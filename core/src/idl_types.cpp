/*
 * Loads IDL files and turns a type named in them into a metastring when asked. Load parses each
 * file into files_; Find searches those in load order and keeps each answer in found_, misses
 * included. Load does not clear found_, so it belongs before the first Find.
 */
#include "rnr/idl_types.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "rnr/printable.h"
#include "xtypes_model.h"

namespace rnr::core {

namespace {

// Far beyond any IDL file a person writes, and the parser's own limit.
constexpr off_t kMaxIdlBytes = 16 << 20;

}  // namespace

// The text is kept next to the parsed types because Find looks a name up in the types but builds
// the metastring from the text.
struct IdlTypes::File {
  std::string path;
  std::string text;
  qdds::xt::TypeLibrary types;
};

// Constructor and destructor are defined here, where File is a complete type.
IdlTypes::IdlTypes() = default;
IdlTypes::~IdlTypes() = default;

// Stops at the first file that fails; the files before it stay loaded.
bool IdlTypes::Load(const std::vector<std::string> &paths, std::string *error) {
  for (const std::string &path : paths) {
    auto file = std::make_unique<File>();
    file->path = path;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
      *error = Printable(path) + ": " + (errno == ENOENT ? "no such IDL file" : std::strerror(errno));
      return false;
    }
    if (S_ISDIR(st.st_mode)) {
      *error = Printable(path) + " is a folder, not an IDL file";
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      *error = Printable(path) + " is not an IDL file (not a regular file)";
      return false;
    }
    if (st.st_size > kMaxIdlBytes) {
      *error = Printable(path) + " is too large for an IDL file";
      return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in && !in.eof()) {
      *error = Printable(path) + ": cannot read";
      return false;
    }
    file->text = text.str();
    std::string why;
    if (!qdds::xt::ParseIdlDefinitions(file->text, file->types, why)) {
      *error = Printable(path) + ": " + why;
      return false;
    }
    files_.push_back(std::move(file));
  }
  return true;
}

std::optional<IdlTypes::Found> IdlTypes::Find(const std::string &type_name) const {
  // "::geo::Point" and "geo::Point" become one name and so share one cached answer.
  const std::string name = type_name.rfind("::", 0) == 0 ? type_name.substr(2) : type_name;
  auto cached = found_.find(name);
  if (cached != found_.end()) return cached->second;
  std::optional<Found> result;
  for (const auto &file : files_) {
    if (file->types.FindNamed(name) == nullptr) continue;
    Found found;
    found.file = file->path;
    // The first file that has the type settles the search, even when the conversion fails: the
    // result then carries the error and an empty metastring. An empty optional means that no file
    // has the type.
    if (!qdds::xt::MetastringFromIdl(file->text, name, found.metastring, found.error)) found.metastring.clear();
    result = std::move(found);
    break;
  }
  found_.emplace(name, result);
  return result;
}

std::string IdlTypes::FileList() const {
  std::string list;
  for (const auto &file : files_) list += (list.empty() ? "" : ", ") + Printable(file->path);
  return list;
}

}  // namespace rnr::core
