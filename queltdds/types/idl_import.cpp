// A metastring from an IDL file that a user supplies for a topic recorded without a type
// description: the file may hold many types and name none @topic, so the type is picked by its
// scoped name, and the text written for it is read back before it is handed out.
#include <cstdlib>
#include <cstring>

#include "queltdds/cdr.h"
#include "xtypes_model.h"

namespace qdds::xt {
namespace {

constexpr size_t kMaxNamesListed = 8;

// "a::b::T" from "::a::b::T" or "a::b::T".
std::string WithoutRootScope(const std::string &name) { return name.rfind("::", 0) == 0 ? name.substr(2) : name; }

// The structs and unions of the text, for the message when the named type is not among them.
std::string TopicCandidates(const TypeLibrary &lib) {
  std::string names;
  size_t listed = 0, total = 0;
  for (const auto &t : lib.Types()) {
    if (t->kind != Kind::Struct && t->kind != Kind::Union) continue;
    if (++total > kMaxNamesListed) continue;
    names += (listed++ ? ", " : "") + t->name;
  }
  if (total > kMaxNamesListed) names += ", ... (" + std::to_string(total) + " in all)";
  return names.empty() ? "it defines no struct or union" : "it defines " + names;
}

}  // namespace

bool MetastringFromIdl(const std::string &idl, const std::string &type_name, std::string &metastring,
                       std::string &error) {
  TypeLibrary lib;
  if (!ParseIdlDefinitions(idl, lib, error)) return false;
  const std::string wanted = WithoutRootScope(type_name);
  Type *found = nullptr;
  for (const auto &t : lib.Types())
    if (IsNamed(t->kind) && t->name == wanted) found = t.get();
  if (found == nullptr) {
    error = "no type named " + wanted + " (" + TopicCandidates(lib) + ")";
    return false;
  }
  if (found->kind != Kind::Struct && found->kind != Kind::Union) {
    error = wanted + " is not a struct or a union";
    return false;
  }
  if (!ValidateModel(found, error)) {
    error = wanted + ": " + error;
    return false;
  }
  for (const auto &t : lib.Types()) t->topic = t.get() == found;
  std::string text = WriteIdl(found);
  // What is handed out must read back as the same topic type: the text goes into record files.
  TypeLibrary check;
  std::string check_error;
  const Type *topic = text.empty() ? nullptr : ParseIdl(text, check, check_error);
  if (topic == nullptr || Resolve(topic)->name != wanted) {
    error = wanted + " cannot be written as a type description" + (check_error.empty() ? "" : ": " + check_error);
    return false;
  }
  metastring = std::move(text);
  return true;
}

}  // namespace qdds::xt

namespace {

char *CopyText(const std::string &s) {
  char *copy = static_cast<char *>(std::malloc(s.size() + 1));
  if (copy != nullptr) std::memcpy(copy, s.c_str(), s.size() + 1);
  return copy;
}

}  // namespace

extern "C" {

int cdr_metastring_from_idl(const char *idl_text, const char *type_name, char **metastring, char **error) {
  if (metastring != nullptr) *metastring = nullptr;
  if (error != nullptr) *error = nullptr;
  if (metastring == nullptr) return 1;
  std::string reason;
  try {
    if (idl_text == nullptr || type_name == nullptr) {
      reason = "no IDL text or no type name";
    } else {
      std::string text;
      if (qdds::xt::MetastringFromIdl(idl_text, type_name, text, reason)) {
        *metastring = CopyText(text);
        if (*metastring != nullptr) return 0;
        reason = "out of memory";
      }
    }
  } catch (...) {
    reason = "out of memory";
  }
  if (error != nullptr) *error = CopyText(reason);
  return 1;
}

void cdr_free_text(char *text) { std::free(text); }

}  // extern "C"
