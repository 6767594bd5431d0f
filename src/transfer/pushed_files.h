// Files the controller pushes on data channel 1 ("UploadFile" messages), which it sends after
// KRO_GetKROFiles. They carry no digest and are not acknowledged.
#pragma once

#include <string_view>

#include "link/link_state.h"

namespace kro {

// The transfer layer's handler of pushed files, for the link's listener: the link itself
// needs no transfer code. A message with fewer fields than a name and a size is ignored like
// a message of an unknown name.
PushedFileHandler PushedFileStorage();

// True when a name that the controller sent may be stored under the upload directory: it
// must be relative, name a file, and stay inside the directory. Refused are an empty name, a
// name with a NUL, a root ("/x", "\x", "\\server\x") or a drive ("C:x", "C:\x", on any
// platform, since a controller's name is never meant as a path of this PC), a ".." component
// (at either separator, "/" or "\", so that the rule is the same on every platform), and a
// name whose last component is empty or "." (it names a directory). On Windows, where the
// system drops trailing dots and spaces, so is any other component made only of them, and any
// ":" (a drive or an alternate data stream).
bool IsStorableName(std::string_view name);

// Handles one pushed file, from fields 2 and 3 of its message, while its raw bytes wait on
// the channel that `read` reads:
//  - the size text, with every "," dropped, must be a decimal number; otherwise the bytes
//    that follow cannot be told from the next frame, and false is returned so that the
//    listener ends the link as for a failed read;
//  - exactly that many bytes are read, growing the buffer as they arrive;
//  - before the host has named an upload directory (it starts empty), the bytes are dropped
//    and a diagnostic line says so: the current directory is never written;
//  - a name that IsStorableName refuses, or whose parent directory is missing and cannot be
//    created (one level is created when missing), drops the bytes; otherwise they are written
//    as the upload directory joined with the name, replacing the file whole;
//  - the size is added to the received byte count in every case where the bytes were read.
// A failed read (LinkError) propagates, and the listener treats it as any read failure.
bool StorePushedFile(LinkState& link, std::string_view name, std::string_view sizeText, const RawReader& read);

}  // namespace kro
