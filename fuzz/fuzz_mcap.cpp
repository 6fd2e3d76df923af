// libFuzzer entry: MCAP files read from their first byte to their last.
#include "fuzz_mcap_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return RnrFuzzMcapRead(data, size); }
