// Names that come from a file, a peer or the command line, made safe to print on a terminal.
#ifndef RNR_CORE_PRINTABLE_H
#define RNR_CORE_PRINTABLE_H

#include <string>
#include <string_view>

namespace rnr::core {

// Control characters (escape sequences included) shown as \xNN, the C1 controls of UTF-8 as
// \u00NN; everything else as it is.
std::string Printable(std::string_view text);

}  // namespace rnr::core

#endif
