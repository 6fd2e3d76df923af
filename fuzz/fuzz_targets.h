// The functions the fuzzers drive, shared with the tests that run them over the corpus.
#ifndef RNR_FUZZ_FUZZ_TARGETS_H
#define RNR_FUZZ_FUZZ_TARGETS_H

#include <cstddef>
#include <cstdint>

// Input: IDL text. Parses it; what parses is written out as IDL again, and that text must parse
// to the same IDL (a mismatch aborts, so the fuzzer reports it).
int RnrFuzzParse(const uint8_t *data, size_t size);

// Input: one byte that picks one of the built-in metastrings, then a payload. Decodes the
// payload, dumps it as JSON and computes its key hash.
int RnrFuzzDecode(const uint8_t *data, size_t size);

// How many metastrings the decode target picks from.
size_t RnrFuzzMetastringCount();
const char *RnrFuzzMetastring(size_t index);

// The first metastrings are those of the test types (tests/types/idl), exactly as the library
// writes them from Cyclone's type objects: the one copy of that text, which the tests compare with.
enum RnrFuzzTestType : size_t {
  kRnrFuzzEverything,  // Rnr::Test::Everything: every construct Cyclone can write
  kRnrFuzzAppendable,  // Rnr::Test::Appendable
  kRnrFuzzMutable,     // Rnr::Test::Mutable
  kRnrFuzzNestedKey    // Rnr::Test::NestedKey
};

#endif
