// Whole projects between a project directory on the PC and the controller.
#pragma once

#include <string>
#include <vector>

#include "link/link_state.h"
#include "base/result_codes.h"

namespace kro {

// The controller's project into `directory`//`projectName`: see KRO_PrjUpload in kro.h for the
// whole contract, its steps and its codes.
Result PrjUpload(LinkState& link, const char* directory, const char* projectName);

// The project in `directory`//`projectName` to the controller: see KRO_PrjDownload in kro.h.
Result PrjDownload(LinkState& link, const char* directory, const char* projectName);

// The files of `sendList`, names relative to `directory`, inline in one "DownProject"
// command: each name, its content and its digest. Every file is read, and refused when it
// holds "|" (KRO_E_CONTENT_HAS_SEPARATOR), has vanished (KRO_E_FILE_MISSING) or cannot be read
// (KRO_E_FILE_UNREADABLE), before anything is sent. Returns the controller's code of the
// "DownProject" reply, or why the exchange failed.
Result SendProjectFiles(LinkState& link, const std::string& directory, const std::vector<std::string>& sendList);

}  // namespace kro
