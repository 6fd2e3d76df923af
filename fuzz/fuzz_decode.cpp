// libFuzzer entry: serialized payloads decoded through built-in metastrings.
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return RnrFuzzDecode(data, size); }
