#include "transfer/pushed_files.h"

namespace kro {

// Placeholder until pushed files are stored: an UploadFile message is then treated like a
// message of any other name.
void InstallPushedFileHandler() {}

}  // namespace kro
