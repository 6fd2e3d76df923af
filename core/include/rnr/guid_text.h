// How a GUID is written wherever this system shows or stores one (the writers table, the log).
#ifndef RNR_CORE_GUID_TEXT_H
#define RNR_CORE_GUID_TEXT_H

#include <cstdint>
#include <string>

#include "queltdds/types.h"

namespace rnr::core {

// The GUID as four groups of eight lower-case hex digits separated by single blanks, 35
// characters: the twelve prefix bytes in order, then the entity id most significant byte first,
// so that the entity kind is the last two digits ("01020304 05060708 090a0b0c 00000102").
std::string GuidText(const dds_GUID &guid);

// A GUID prefix (a participant's) in the same form: three groups, 26 characters.
std::string GuidPrefixText(const uint8_t (&prefix)[12]);

}  // namespace rnr::core

#endif
