#include "fuzz_targets.h"

#include <cstdlib>
#include <string>

#include "queltdds/cdr.h"
#include "cdr_value.h"
#include "typedesc.h"

namespace {

// Types that between them hold every construct the decoder knows.
const char *const kMetastrings[] = {
    // final: primitives, strings, sequences, arrays, unions, enums, bitmasks, inheritance
    R"(module F {
  enum Color { RED, GREEN, @value(10) BLUE };
  @bit_bound(8) enum Small { A, B };
  @bit_bound(16) bitmask Flags { FA, FB, @position(5) FC };
  typedef long Matrix[2][3];
  @final struct Point { double x; double y; };
  @final struct Base { long base_id; };
  @final struct Derived : Base { Point where; };
  @final union Choice switch (Color) { case RED: long red; case GREEN: string green; default: Point other; };
  @final union ByChar switch (char) { case 'a': octet a; case 'b': long long b; };
  @topic @final struct All {
    @key long id; boolean b; octet o; char c; wchar wc; int8 i8; uint8 u8; short s; unsigned short us;
    long l; unsigned long ul; long long ll; unsigned long long ull; float f; double d; long double ld;
    string s1; string<4> s2; wstring ws; wstring<3> ws2;
    sequence<Point> pts; sequence<Point, 2> few; sequence<sequence<long> > nested; sequence<long double> lds;
    Matrix m; Point corners[2]; Choice ch; ByChar bc; Color col; Small sm; Flags fl; Derived der;
    sequence<Color> cols; sequence<string> strs; wchar wcs[2];
  };
};
)",
    // appendable with optionals
    R"(@appendable struct Item { long count; string label; };
@topic @appendable struct App { @key string name; sequence<Item> items; @optional long maybe; @optional Item item; };
)",
    // mutable, nested, optional, external
    R"(@mutable struct Detail { @id(3) long a; @optional string note; };
@mutable union MU switch (long) { case 1: string s; case 2: Detail d; };
@topic @mutable struct Mut { @key @id(10) long key; @optional double reading; @optional Detail detail;
  @external Detail ext; sequence<Detail> details; MU mu; @optional long long big; };
)",
    // recursive through a sequence, nested keys
    R"(module R {
  @final struct Node;
  @final struct Node { long value; sequence<Node> children; };
  @final struct Inner { @key long a; long b; };
  @topic @final struct Tree { @key Inner inner; @key string name; Node root; };
};
)",
    // appendable union, bitmask of 64 bits, keyed by enum and short
    R"(enum E { E0, E1 };
@bit_bound(64) bitmask Wide { W0, @position(63) W63 };
@appendable union AU switch (E) { case E0: short s; case E1: Wide w; };
@topic @final struct K { @key E e; @key short k; AU au; sequence<AU, 3> aus; };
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
    return 0;
  }
  std::string idl = qdds::xt::WriteIdl(meta->topic);
  if (!idl.empty()) {
    cdr_meta *again = nullptr;
    if (cdr_parse(&again, idl.c_str()) != 0) abort();
    if (qdds::xt::WriteIdl(again->topic) != idl) abort();
    cdr_free_meta(again);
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
  if (xcdr_deserialize(meta, payload, n, &obj) == 0) {
    if (!obj) abort();
    cdr_dump_data_v2(meta, obj, Discard, nullptr, 3);
    cdr_free(meta, obj);
  } else if (obj) {
    abort();  // a failed decode hands out nothing
  }
  uint8_t hash[16];
  cdr_key_hash(meta, payload, n, hash);
  return 0;
}
