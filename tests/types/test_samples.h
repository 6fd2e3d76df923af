// Samples of the test types with values in every member, and the JSON each must decode to.
// The samples point into static storage: they stay valid for the whole run.
#ifndef RNR_TESTS_TYPES_TEST_SAMPLES_H
#define RNR_TESTS_TYPES_TEST_SAMPLES_H

#include "rnr_test_types.h"

namespace rnr::test::types {

const Rnr_Test_Everything &EverythingSample();
extern const char *const kEverythingJson;

const Rnr_Test_Primitives &PrimitivesSample();
extern const char *const kPrimitivesJson;

const Rnr_Test_Appendable &AppendableSample();
extern const char *const kAppendableJson;

const Rnr_Test_Mutable &MutableSample();
extern const char *const kMutableJson;

const Rnr_Test_NestedKey &NestedKeySample(int variant);
const Rnr_Test_SmallKey &SmallKeySample(int variant);

}  // namespace rnr::test::types

#endif
