// The MCAP reader's fuzz function, shared with the test that runs it over the corpus. Apart from
// fuzz_targets.h because it needs the MCAP reader and its compression libraries, not the types.
#ifndef RNR_FUZZ_FUZZ_MCAP_TARGET_H
#define RNR_FUZZ_FUZZ_MCAP_TARGET_H

#include <cstddef>
#include <cstdint>

// Input: the bytes of a file. Reads it as an MCAP file from the first byte to the last, touching
// every schema, channel and message handed out; a read that fails must say why.
int RnrFuzzMcapRead(const uint8_t *data, size_t size);

#endif
