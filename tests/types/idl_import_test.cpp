// Metastrings from IDL files: one type picked by its scoped name from a file of many, written
// with every type it uses and nothing else, annotated @topic, and read back by cdr_parse; every
// failure a one-line reason through the C API.
#include <gtest/gtest.h>

#include <string>

#include "queltdds/cdr.h"

namespace rnr::test::types {
namespace {

struct Picked {
  int rc = -1;
  std::string metastring;
  std::string error;
  bool metastring_null = true;
};

Picked Pick(const char *idl, const char *type_name) {
  char *metastring = reinterpret_cast<char *>(1);  // pre-filled: a failure must null it
  char *error = reinterpret_cast<char *>(1);
  Picked p;
  p.rc = cdr_metastring_from_idl(idl, type_name, &metastring, &error);
  p.metastring_null = metastring == nullptr;
  if (metastring) p.metastring = metastring;
  if (error) p.error = error;
  cdr_free_text(metastring);
  cdr_free_text(error);
  return p;
}

// A file as a user writes one: several modules, unrelated types, a topic annotation on another
// type, comments and a preprocessor line.
const char kFile[] = R"(#pragma once
// shapes
module geo {
  enum Color { RED, GREEN, BLUE };
  typedef sequence<long, 4> Ids;
  struct Point { double x; double y; };
  module deep { struct Inner { string name; }; };
  @topic
  struct Unrelated { long z; };
  struct Shape {
    @key long id;
    Color color;
    Point where;
    Ids ids;
  };
};
module a { module b { module c { struct T { geo::deep::Inner inner; }; }; }; };
)";

TEST(IdlImport, PicksOneTypeWithWhatItUsesAndMarksItTopic) {
  struct Case {
    const char *type_name;
    const char *expected;
  } cases[] = {
      {"geo::Shape",
       "module geo {\n"
       "  enum Color {\n    RED,\n    GREEN,\n    BLUE\n  };\n"
       "  @final\n  struct Point {\n    double x;\n    double y;\n  };\n"
       "  typedef sequence<long, 4> Ids;\n"
       "  @topic\n  @final\n  struct Shape {\n    @key long id;\n    geo::Color color;\n    geo::Point where;\n"
       "    geo::Ids ids;\n  };\n"
       "};\n"},
      // Nested modules, the used type from another module; a leading "::" is the same name.
      {"::a::b::c::T",
       "module geo {\n  module deep {\n    @final\n    struct Inner {\n      string name;\n    };\n  };\n};\n"
       "module a {\n  module b {\n    module c {\n      @topic\n      @final\n      struct T {\n"
       "        geo::deep::Inner inner;\n      };\n    };\n  };\n};\n"},
      // The file's own @topic does not stay on a type that was not asked for.
      {"geo::Point", "module geo {\n  @topic\n  @final\n  struct Point {\n    double x;\n    double y;\n  };\n};\n"},
  };
  for (const Case &c : cases) {
    Picked p = Pick(kFile, c.type_name);
    ASSERT_EQ(p.rc, 0) << c.type_name << ": " << p.error;
    EXPECT_EQ(p.metastring, c.expected) << c.type_name;
    EXPECT_TRUE(p.error.empty());
    cdr_meta *meta = nullptr;
    ASSERT_EQ(cdr_parse(&meta, p.metastring.c_str()), 0) << p.metastring;
    cdr_free_meta(meta);
  }
}

TEST(IdlImport, FailuresAreOneLineReasonsAndNoText) {
  struct Case {
    const char *idl;
    const char *type_name;
    const char *error;
  } cases[] = {
      {kFile, "geo::Nope", "no type named geo::Nope (it defines geo::Point, geo::deep::Inner, geo::Unrelated, geo::Shape, a::b::c::T)"},
      {kFile, "Shape", "no type named Shape ("},
      {kFile, "geo::Color", "geo::Color is not a struct or a union"},
      {kFile, "geo::Ids", "geo::Ids is not a struct or a union"},
      {"enum E { A };\n", "E2", "no type named E2 (it defines no struct or union)"},
      {"module m {\n  struct S {\n    long x\n  };\n};\n", "m::S", "line 4: expected ';'"},
      {"struct S { Missing m; };", "S", "line 1: unknown name 'Missing'"},
      {"struct S { S inner; };", "S", "S: type S contains itself"},
      {"struct F;\nstruct S { long x; };\n", "S", "line 3: type F is declared but never defined"},
      {"", "S", "no type named S (it defines no struct or union)"},
  };
  for (const Case &c : cases) {
    Picked p = Pick(c.idl, c.type_name);
    EXPECT_NE(p.rc, 0) << c.type_name;
    EXPECT_TRUE(p.metastring_null) << c.type_name;
    EXPECT_EQ(p.error.rfind(c.error, 0), 0u) << c.type_name << ": " << p.error;
    EXPECT_EQ(p.error.find('\n'), std::string::npos) << p.error;
  }
  char *metastring = nullptr;
  EXPECT_NE(cdr_metastring_from_idl(nullptr, "S", &metastring, nullptr), 0);
  EXPECT_NE(cdr_metastring_from_idl("struct S { long x; };", nullptr, &metastring, nullptr), 0);
  EXPECT_NE(cdr_metastring_from_idl("struct S { long x; };", "S", nullptr, nullptr), 0);
  EXPECT_EQ(metastring, nullptr);
}

}  // namespace
}  // namespace rnr::test::types
