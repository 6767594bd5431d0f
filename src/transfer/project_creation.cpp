#include "transfer/project_creation.h"

#include <filesystem>
#include <string>

#include "files/local_paths.h"
#include "project/project_file.h"
#include "protocol/caller_buffers.h"
#include "files/local_files.h"
#include "transfer/project_transfer.h"
#include "wire/command_text.h"

namespace kro {

Result PrjNew(LinkState& link, const char* directory, const char* projectName) {
  if (link.lockFlag() == 1) return KRO_E_LOCKED;
  // Only the host's own state 2 is refused: a project can be made on the PC alone.
  if (link.state() == 2) return KRO_E_NOT_CONNECTED;
  // Refused in every state: the project file, named after the project, could never be sent.
  if (AnyNull(directory, projectName) || !IsFieldName(projectName)) return KRO_E_INVALID_ARGUMENT;
  if (!FileExists(directory)) return KRO_E_FILE_MISSING;

  // A project name with separators gives nested directories, all made as needed.
  const std::string projectDirectory = ProjectPath(directory, projectName);
  std::error_code ec;
  std::filesystem::create_directories(PathOf(projectDirectory), ec);
  if (!std::filesystem::is_directory(PathOf(projectDirectory), ec)) return KRO_E_FILE_MISSING;

  // The new file replaces an existing one in one step, so no failure leaves the project
  // without a project file.
  const std::string projectFileName = ProjectFileName(LastComponent(projectDirectory));
  if (const Result r = WriteNewProjectFile(ProjectPath(projectDirectory, projectFileName)); r != KRO_OK) return r;
  if (link.state() != 1) return KRO_OK;
  return SendProjectFiles(link, projectDirectory, {projectFileName});
}

}  // namespace kro
