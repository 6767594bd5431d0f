// Creating a project on the PC, and on the controller when connected.
#pragma once

#include "link/link_state.h"
#include "base/result_codes.h"

namespace kro {

// See KRO_PrjNew in kro.h for the whole contract and its codes.
Result PrjNew(LinkState& link, const char* directory, const char* projectName);

}  // namespace kro
