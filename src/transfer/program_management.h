// The programs of a project on the PC, and the controller's copy kept in step when connected.
// See KRO_PrgNew, KRO_PrgCopy, KRO_PrgRename, KRO_PrgDelete and KRO_SetPrgType in kro.h for
// the contracts and their codes.
#pragma once

#include <cstdint>

#include "link/link_state.h"
#include "base/result_codes.h"

namespace kro {

Result PrgNew(LinkState& link, const char* projectDirectory, const char* programName);
Result PrgCopy(LinkState& link, const char* projectDirectory, const char* programName, const char* newName);
Result PrgRename(LinkState& link, const char* projectDirectory, const char* oldName, const char* newName);
Result PrgDelete(LinkState& link, const char* projectDirectory, const char* programName);
Result SetPrgType(LinkState& link, const char* projectDirectory, const char* programName, std::int32_t taskType);

}  // namespace kro
