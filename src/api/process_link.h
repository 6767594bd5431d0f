// The process's own link, the one the exported functions work on. Nothing below the exports
// reaches it: every internal operation is given the link it works on.
#pragma once

#include "link/link_state.h"

namespace kro {

LinkState& ProcessLink();

}  // namespace kro
