// MD5 (RFC 1321), for the one place XTypes asks for it: the key hash of a key whose serialized
// form is longer than 16 bytes. Not for anything that needs a secure hash.
#ifndef QUELTDDS_TYPES_MD5_H
#define QUELTDDS_TYPES_MD5_H

#include <cstddef>
#include <cstdint>

namespace qdds {

// The 16-byte MD5 digest of `size` bytes at `data`.
void Md5(const uint8_t *data, size_t size, uint8_t digest[16]);

}  // namespace qdds

#endif
