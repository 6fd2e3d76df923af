#include "fuzz_targets.h"

#include <cstdlib>
#include <string>

#include "queltdds/cdr.h"
#include "cdr_meta.h"
#include "cdr_value.h"

namespace {

// Types that between them hold every construct the decoder knows. The first four are the
// metastrings of the test types, in the order of RnrFuzzTestType (the tests check that they
// still are), so payloads that Cyclone wrote seed the corpus; the others hold what Cyclone
// cannot write.
const char *const kMetastrings[] = {
    R"(module Rnr {
  module Test {
    typedef string<16> ShortName;
    typedef sequence<string> Names;
    @final
    struct Point {
      double x;
      double y;
    };
    typedef long Matrix[2][3];
    enum Color {
      RED,
      GREEN,
      @value(10) BLUE
    };
    @final
    union Choice switch (Rnr::Test::Color) {
      case Rnr::Test::RED:
        long red;
      case Rnr::Test::GREEN:
        string green;
      default:
        Rnr::Test::Point other;
    };
    @final
    union ByInt switch (short) {
      case 1:
      case 2:
        octet small;
      case 3:
        double big;
    };
    @bit_bound(8)
    enum Small {
      SMALL_A,
      SMALL_B
    };
    @bit_bound(16)
    bitmask Flags {
      FLAG_A,
      FLAG_B,
      @position(5) FLAG_C
    };
    @final
    struct Base {
      long base_id;
    };
    @final
    struct Derived : Rnr::Test::Base {
      Rnr::Test::Point where;
    };
    @topic
    @final
    struct Everything {
      @key long id;
      string text;
      Rnr::Test::ShortName short_name;
      Rnr::Test::Names labels;
      sequence<Rnr::Test::Point> points;
      sequence<Rnr::Test::Point, 3> few_points;
      sequence<sequence<long> > nested;
      Rnr::Test::Matrix matrix;
      Rnr::Test::Point corners[2];
      Rnr::Test::Choice choice;
      Rnr::Test::ByInt by_int;
      Rnr::Test::Color hue;
      Rnr::Test::Small tiny;
      Rnr::Test::Flags options;
      Rnr::Test::Derived derived;
      sequence<Rnr::Test::Color> colors;
      sequence<Rnr::Test::Flags> flag_list;
    };
  };
};
)",
    R"(module Rnr {
  module Test {
    @appendable
    struct Item {
      long count;
      string label;
    };
    @topic
    @appendable
    struct Appendable {
      @key string name;
      sequence<Rnr::Test::Item> items;
      @optional long maybe;
      @optional long absent;
    };
  };
};
)",
    R"(module Rnr {
  module Test {
    @mutable
    struct Detail {
      @id(3) long a;
      @optional string note;
    };
    @final
    struct Point {
      double x;
      double y;
    };
    @topic
    @mutable
    struct Mutable {
      @key @id(10) long key;
      @optional double reading;
      @optional Rnr::Test::Detail detail;
      @external Rnr::Test::Point where;
      sequence<Rnr::Test::Detail> details;
    };
  };
};
)",
    R"(module Rnr {
  module Test {
    @final
    struct Inner {
      @key long a;
      long b;
    };
    @topic
    @final
    struct NestedKey {
      @key Rnr::Test::Inner inner;
      @key string name;
      double value;
    };
  };
};
)",
    // wide characters, long double, optional members of a final type (parameters in XCDR1)
    R"(@topic @final struct W { wchar c; wstring s; long double q; sequence<wchar> cs; wstring<3> ws; @optional long o; };
)",
    // mutable types and unions in both versions, recursion through a sequence
    R"(@mutable struct Detail { @id(3) long a; @optional string note; };
@mutable union MU switch (long) { case 1: string s; case 2: Detail d; };
@appendable union AU switch (char) { case 'a': short s; default: long long l; };
@final struct Node { long value; sequence<Node> children; };
@bit_bound(64) bitmask Wide { W0, @position(63) W63 };
@topic @mutable struct M { @key @id(10) long key; @optional double reading; @optional Detail detail;
  sequence<Detail> details; MU mu; AU au; Node tree; Wide wide; };
)",
};

}  // namespace

size_t RnrFuzzMetastringCount() { return sizeof kMetastrings / sizeof kMetastrings[0]; }
const char *RnrFuzzMetastring(size_t index) { return kMetastrings[index]; }

int RnrFuzzParse(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  cdr_meta *meta = nullptr;
  if (cdr_parse(&meta, text.c_str()) != 0) {
    if (meta) abort();  // a failed parse leaves no description behind
    // The same text read as an IDL file, asked for a type by name: a result, nothing else.
    char *picked = nullptr, *error = nullptr;
    int rc = cdr_metastring_from_idl(text.c_str(), "Rnr::Test::Everything", &picked, &error);
    if ((rc == 0) != (picked != nullptr) || (rc != 0 && error == nullptr)) abort();
    cdr_free_text(picked);
    cdr_free_text(error);
    return 0;
  }
  std::string idl = qdds::xt::WriteIdl(meta->topic);
  if (!idl.empty()) {
    cdr_meta *again = nullptr;
    if (cdr_parse(&again, idl.c_str()) != 0) abort();
    if (qdds::xt::WriteIdl(again->topic) != idl) abort();
    cdr_free_meta(again);
    // Picked from the text by its name, the topic type gives the same metastring.
    char *picked = nullptr, *error = nullptr;
    if (cdr_metastring_from_idl(text.c_str(), cdr_meta_type_name(meta), &picked, &error) != 0) abort();
    if (picked == nullptr || idl != picked) abort();
    cdr_free_text(picked);
    cdr_free_text(error);
  }
  (void)cdr_meta_type_name(meta);
  (void)cdr_meta_is_keyed(meta);
  (void)cdr_meta_needs_xcdr2(meta);
  cdr_free_meta(meta);
  return 0;
}

namespace {

int Discard(void *, const char *, size_t) { return 1; }

struct Parsed {
  cdr_meta *metas[sizeof kMetastrings / sizeof kMetastrings[0]] = {};
  Parsed() {
    for (size_t i = 0; i < RnrFuzzMetastringCount(); ++i)
      if (cdr_parse(&metas[i], kMetastrings[i]) != 0) abort();
  }
  ~Parsed() {
    for (cdr_meta *m : metas) cdr_free_meta(m);
  }
};

}  // namespace

int RnrFuzzDecode(const uint8_t *data, size_t size) {
  static Parsed parsed;
  if (size < 1) return 0;
  const cdr_meta *meta = parsed.metas[data[0] % RnrFuzzMetastringCount()];
  const uint8_t *payload = data + 1;
  uint32_t n = static_cast<uint32_t>(size - 1);
  void *obj = nullptr;
  const bool decoded = xcdr_deserialize(meta, payload, n, &obj) == 0;
  if (decoded) {
    if (!obj) abort();
    cdr_dump_data_v2(meta, obj, Discard, nullptr, 3);
    cdr_free(meta, obj);
  } else if (obj) {
    abort();  // a failed decode hands out nothing
  }
  // The streamed text accepts exactly the payloads that decode, cut short or whole.
  for (uint32_t max_elements : {0u, 2u}) {
    const cdr_json_options options{max_elements, static_cast<int>(max_elements), nullptr};
    const int rc = cdr_write_json(meta, payload, n, &options, Discard, nullptr);
    if ((rc == CDR_JSON_OK) != decoded || (rc != CDR_JSON_OK && rc != CDR_JSON_NOT_DECODABLE)) abort();
  }
  uint8_t hash[16];
  cdr_key_hash(meta, payload, n, hash);
  return 0;
}
