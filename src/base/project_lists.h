// What a link keeps of the project it loaded last, the lists a project file fills.
#pragma once

#include <string>
#include <vector>

namespace kro {

// The program, library and header lists of the project loaded last: filled from a project
// file by project upload and download, changed by program management. They have no lock:
// operations on one project must not overlap.
struct ProjectLists {
  std::vector<std::string> programs;
  std::vector<std::string> libraries;
  std::vector<std::string> headers;
};

}  // namespace kro
