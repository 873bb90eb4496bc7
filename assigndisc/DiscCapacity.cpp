// The capacity of one disc type for an assignment, after "assign_disc.ini"
// next to the host executable, read afresh at every call.
#include "assigndisc/DiscTypes.h"
#include "assigndisc/PartivoImpl.h"
#include "logging/Logger.h"

uint64_t CPartivoImpl::GetDiscMaxSize(int32_t discType) {
  std::string extension, baseName, programFolder;
  QLXSdk::SplitModulePath(extension, baseName, programFolder);
  const DiscCapacities capacities = ReadDiscCapacities(programFolder + "assign_disc.ini");
  for (const std::string& problem : capacities.problems) QLOG(QLXSdk::LOG_ERROR) << problem;
  return capacities.Bytes(discType);
}
