// libFuzzer entry: metastrings (IDL text).
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return RnrFuzzParse(data, size); }
