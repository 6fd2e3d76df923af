// Names that come from a file, a peer or the command line, made safe to print on a terminal.
#ifndef RNR_CORE_PRINTABLE_H
#define RNR_CORE_PRINTABLE_H

#include <string>
#include <string_view>

namespace rnr::core {

// Control characters (escape sequences included) shown as \xNN; everything else as it is.
std::string Printable(std::string_view text);

}  // namespace rnr::core

#endif
