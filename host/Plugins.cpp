/*
 * Finds this executable's folder, the folder the plug-ins log to, and a plug-in's factory export.
 * PluginLogFolder and LoadPluginExport both build their paths on ProgramFolder, so when that
 * folder is unknown their paths are left relative.
 */
#include "host/Plugins.h"

#include "host/Cli.h"
#include "logging/IniFile.h"
#include "logging/Logger.h"
#include "platform/files.h"
#include "platform/library.h"

namespace qlx::host {

std::string ProgramFolder() {
  std::string extension;
  std::string baseName;
  std::string folder;
  if (!QLXSdk::SplitModulePath(extension, baseName, folder)) return {};
  return folder;
}

std::string PluginLogFolder() {
  QLXSdk::CIniFile config;
  // Load returning 0 counts as success; an unreadable file or an empty save_dir falls through to
  // the Log folder.
  if (config.Load(ProgramFolder() + "qlxlogger.cfg") == 0) {
    bool found = false;
    const std::string folder = config.GetString("config", "save_dir", &found);
    if (!folder.empty()) return folder;
  }
  const std::string folder = ProgramFolder() + "Log";
  const platform::FileAttributes log = platform::GetAttributes(folder);
  // A plain file called Log cannot hold log files, so the name Log_ is used instead.
  return log.exists && !log.isDirectory ? folder + "_" : folder;
}

void* LoadPluginExport(const std::string& file, const char* factory) {
  const std::string path = ProgramFolder() + file;
  platform::LibraryHandle library = platform::LoadLibraryAt(path);
  if (library == nullptr) throw JobError("cannot load " + path);
  void* address = platform::FindExport(library, factory);
  if (address == nullptr) throw JobError(path + " does not export " + factory);
  return address;
}

}  // namespace qlx::host
