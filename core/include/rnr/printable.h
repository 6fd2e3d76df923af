// Names that come from a file, a peer or the command line, made safe to print on a terminal and
// to write into text that other tools read.
#ifndef RNR_CORE_PRINTABLE_H
#define RNR_CORE_PRINTABLE_H

#include <string>
#include <string_view>

namespace rnr::core {

// Control characters (escape sequences included) shown as \xNN, the C1 controls of UTF-8 as
// \u00NN, bytes that are no part of valid UTF-8 as U+FFFD; everything else as it is.
std::string Printable(std::string_view text);

// The text with every byte that is no part of valid UTF-8 replaced by U+FFFD, as the JSON
// output does it; valid text as it is.
std::string ValidUtf8(std::string_view text);

}  // namespace rnr::core

#endif
