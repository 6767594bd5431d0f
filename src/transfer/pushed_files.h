// Files the controller pushes on data channel 1 ("UploadFile" messages).
#pragma once

namespace kro {

// Hands the listener the pushed-file handler of the transfer layer; called before every
// connect, so the link itself needs no transfer code.
void InstallPushedFileHandler();

}  // namespace kro
