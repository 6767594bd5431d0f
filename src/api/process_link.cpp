#include "api/process_link.h"

#include "transfer/pushed_files.h"

namespace kro {

LinkState& ProcessLink() {
  // Created on first use and kept until the library is unloaded.
  static LinkState link(PushedFileStorage());
  return link;
}

}  // namespace kro
