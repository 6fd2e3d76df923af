/*
 * Supplies fixed samples of the generated test types, and for four of them the exact JSON text
 * that a dump has to give. Each function returns a reference to a static object whose strings and
 * sequence buffers are literals or statics too, so a sample stays valid until the program ends and
 * must not be freed. Sequences are filled as maximum, length, buffer and a release flag, which is
 * false because the buffers are not heap memory. A sample and its text have to be changed
 * together.
 */
#include "test_samples.h"

#include <cfloat>
#include <cstdint>
#include <cstring>
#include <limits>

namespace rnr::test::types {

const Rnr_Test_Everything &EverythingSample() {
  static char *labels[] = {const_cast<char *>("alpha"), const_cast<char *>("")};
  static Rnr_Test_Point points[] = {{1.5, -2.25}, {0.1, 1e300}};
  static Rnr_Test_Point few[] = {{3, 4}};
  static int32_t row0[] = {1, 2, 3};
  // The second row is empty with a null buffer and has to come out as [].
  static dds_sequence_long rows[] = {{3, 3, row0, false}, {0, 0, nullptr, false}};
  static Rnr_Test_Color colors[] = {Rnr_Test_BLUE, Rnr_Test_RED};
  // A flag value with no bit set is dumped as an empty list, not left out.
  static Rnr_Test_Flags flag_list[] = {Rnr_Test_FLAG_C, 0};
  // The lambda runs once, on the first call. It returns a shallow copy, so what the sample points
  // to has to be static and not local to the lambda.
  static Rnr_Test_Everything e = [] {
    Rnr_Test_Everything s;
    // Clears padding and the unused union bytes too, and gives any member not set below a zero or
    // null value.
    std::memset(&s, 0, sizeof s);
    s.id = 42;
    s.text = const_cast<char *>("quote \" backslash \\ tab \t caf\xc3\xa9");
    std::strcpy(s.short_name, "short");
    s.labels = {2, 2, labels, false};
    s.points = {2, 2, points, false};
    s.few_points = {1, 1, few, false};
    s.nested = {2, 2, rows, false};
    // Distinct values show swapped dimensions: the rows are 0, 1, 2 and 10, 11, 12.
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 3; ++j) s.matrix[i][j] = i * 10 + j;
    s.corners[0] = {-1, -1};
    s.corners[1] = {1, 1};
    // The discriminator and the member set must match, as it alone decides which member is read:
    // GREEN selects green, and 3 selects big below.
    s.choice._d = Rnr_Test_GREEN;
    s.choice._u.green = const_cast<char *>("green!");
    s.by_int._d = 3;
    s.by_int._u.big = -0.5;
    s.hue = Rnr_Test_BLUE;
    s.tiny = Rnr_Test_SMALL_B;
    s.options = Rnr_Test_FLAG_A | Rnr_Test_FLAG_C;
    s.derived.parent.base_id = -7;
    s.derived.where = {2.5, 3.5};
    s.colors = {2, 2, colors, false};
    s.flag_list = {2, 2, flag_list, false};
    return s;
  }();
  return e;
}

// Unions show just the selected member, and the inherited base_id stands beside where with no
// level for the parent.
const char *const kEverythingJson = R"({
  "id": 42,
  "text": "quote \" backslash \\ tab \t café",
  "short_name": "short",
  "labels": [
    "alpha",
    ""
  ],
  "points": [
    {
      "x": 1.5,
      "y": -2.25
    },
    {
      "x": 0.1,
      "y": 1e+300
    }
  ],
  "few_points": [
    {
      "x": 3,
      "y": 4
    }
  ],
  "nested": [
    [1, 2, 3],
    []
  ],
  "matrix": [
    [0, 1, 2],
    [10, 11, 12]
  ],
  "corners": [
    {
      "x": -1,
      "y": -1
    },
    {
      "x": 1,
      "y": 1
    }
  ],
  "choice": {
    "green": "green!"
  },
  "by_int": {
    "big": -0.5
  },
  "hue": "BLUE",
  "tiny": "SMALL_B",
  "options": [
    "FLAG_A",
    "FLAG_C"
  ],
  "derived": {
    "base_id": -7,
    "where": {
      "x": 2.5,
      "y": 3.5
    }
  },
  "colors": [
    "BLUE",
    "RED"
  ],
  "flag_list": [
    [
      "FLAG_C"
    ],
    []
  ]
})";

const Rnr_Test_Primitives &PrimitivesSample() {
  static Rnr_Test_Primitives p = [] {
    Rnr_Test_Primitives s;
    std::memset(&s, 0, sizeof s);
    s.b = true;
    s.o = 255;
    s.c = 'A';
    s.i8 = -128;
    s.u8 = 200;
    s.s16 = -32768;
    s.u16 = 65535;
    s.s32 = std::numeric_limits<int32_t>::min();
    s.u32 = std::numeric_limits<uint32_t>::max();
    s.s64 = std::numeric_limits<int64_t>::min();
    s.u64 = std::numeric_limits<uint64_t>::max();
    s.f32 = 0.1f;
    s.f64 = 5e-324;
    return s;
  }();
  return p;
}

// Cyclone's type objects describe int8 as char (its XTypes predates the int8 kind), so the
// metastring, and with it the dump, shows an int8 member as a one-character string.
const char *const kPrimitivesJson = R"({
  "b": true,
  "o": 255,
  "c": "A",
  "i8": "\u0080",
  "u8": 200,
  "s16": -32768,
  "u16": 65535,
  "s32": -2147483648,
  "u32": 4294967295,
  "s64": -9223372036854775808,
  "u64": 18446744073709551615,
  "f32": 0.1,
  "f64": 5e-324
})";

const Rnr_Test_Appendable &AppendableSample() {
  static Rnr_Test_Item items[] = {{1, const_cast<char *>("one")}, {2, const_cast<char *>("two")}};
  static int32_t maybe = 99;
  // Optional members are pointers: maybe points to 99 and is dumped as a number, while absent is
  // null.
  static Rnr_Test_Appendable a = {const_cast<char *>("pump-7"), {2, 2, items, false}, &maybe, nullptr};
  return a;
}

const char *const kAppendableJson = R"({
  "name": "pump-7",
  "items": [
    {
      "count": 1,
      "label": "one"
    },
    {
      "count": 2,
      "label": "two"
    }
  ],
  "maybe": 99,
  "absent": null
})";

const Rnr_Test_Mutable &MutableSample() {
  static Rnr_Test_Detail detail = {5, const_cast<char *>("note")};
  static Rnr_Test_Point where = {7, 8};
  static Rnr_Test_Detail details[] = {{1, nullptr}, {2, const_cast<char *>("second")}};
  // The null second member becomes "reading": null, and the first of the details has a null note
  // in the same way.
  static Rnr_Test_Mutable m = {11, nullptr, &detail, &where, {2, 2, details, false}};
  return m;
}

const char *const kMutableJson = R"({
  "key": 11,
  "reading": null,
  "detail": {
    "a": 5,
    "note": "note"
  },
  "where": {
    "x": 7,
    "y": 8
  },
  "details": [
    {
      "a": 1,
      "note": null
    },
    {
      "a": 2,
      "note": "second"
    }
  ]
})";

// Variant 0 has a short name and variant 1 one that takes the key past 16 bytes, so that it is
// hashed with MD5. The variant must not be negative, since -1 % 2 is -1 in C++.
const Rnr_Test_NestedKey &NestedKeySample(int variant) {
  static Rnr_Test_NestedKey samples[] = {
      {{1, 2}, const_cast<char *>("first"), 0.5},
      {{-1, 99}, const_cast<char *>("a rather long name that makes the key longer than sixteen bytes"), 1.5},
  };
  return samples[variant % 2];
}

const Rnr_Test_SmallKey &SmallKeySample(int variant) {
  static Rnr_Test_SmallKey samples[] = {{1, 2, 3}, {-100000, -3, 4}};
  return samples[variant % 2];
}

}  // namespace rnr::test::types
