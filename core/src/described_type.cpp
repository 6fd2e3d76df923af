/*
 * Compares the type name inside a metastring with the recorded one, ignoring a leading "::" on
 * either.
 */
#include "rnr/described_type.h"

#include <string_view>

#include "cdr_meta.h"
#include "rnr/printable.h"

namespace rnr::core {

std::string DescriptionMismatch(const std::string &metastring, const std::string &type_name) {
  cdr_meta *meta = nullptr;
  // A metastring that cannot be parsed gives the empty text too, the same answer as a match.
  if (cdr_parse(&meta, metastring.c_str()) != 0 || meta == nullptr) return std::string();
  const std::string described = cdr_meta_type_name(meta);
  cdr_free_meta(meta);
  auto bare = [](std::string_view name) { return name.substr(0, 2) == "::" ? name.substr(2) : name; };
  if (bare(described) == bare(type_name)) return std::string();
  return "the type description is of type " + Printable(described) + ", not of the recorded type " +
         Printable(type_name);
}

}  // namespace rnr::core
