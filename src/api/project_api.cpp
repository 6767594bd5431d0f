// Exported functions of the projects, with their handle twins.
#include "api/link_call.h"
#include "kro.h"
#include "transfer/project_creation.h"
#include "transfer/project_transfer.h"

using namespace kro;

// Project upload and download fill the link's program, library and header lists, which have no
// lock. Two calls for one project must therefore not overlap, even when they come from different
// host threads.
KRO_API(uint32_t) KRO_PrjUpload(const char* directory, const char* projectName) {
  return OnProcessLink(PrjUpload, directory, projectName);
}
KRO_API(uint32_t) KRO_LinkPrjUpload(KRO_Link* link, const char* directory, const char* projectName) {
  return OnHandle(link, PrjUpload, directory, projectName);
}

KRO_API(uint32_t) KRO_PrjDownload(const char* directory, const char* projectName) {
  return OnProcessLink(PrjDownload, directory, projectName);
}
// The lists filled are those of this handle's link, so later program management for the project
// belongs on the same handle.
KRO_API(uint32_t) KRO_LinkPrjDownload(KRO_Link* link, const char* directory, const char* projectName) {
  return OnHandle(link, PrjDownload, directory, projectName);
}

KRO_API(uint32_t) KRO_PrjNew(const char* directory, const char* projectName) {
  return OnProcessLink(PrjNew, directory, projectName);
}
KRO_API(uint32_t) KRO_LinkPrjNew(KRO_Link* link, const char* directory, const char* projectName) {
  return OnHandle(link, PrjNew, directory, projectName);
}
