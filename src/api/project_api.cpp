// Exported functions of the projects.
#include "api/guard.h"
#include "api/process_link.h"
#include "kro.h"
#include "project/project_creation.h"
#include "transfer/project_transfer.h"

using namespace kro;

KRO_API(uint32_t) KRO_PrjUpload(const char* directory, const char* projectName) {
  return Guarded([&] { return PrjUpload(ProcessLink(), directory, projectName); });
}

KRO_API(uint32_t) KRO_PrjDownload(const char* directory, const char* projectName) {
  return Guarded([&] { return PrjDownload(ProcessLink(), directory, projectName); });
}

KRO_API(uint32_t) KRO_PrjNew(const char* directory, const char* projectName) {
  return Guarded([&] { return PrjNew(ProcessLink(), directory, projectName); });
}
