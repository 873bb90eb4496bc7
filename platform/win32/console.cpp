#include "platform/console.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>

#include "platform/win32/wide_path.h"
#include "platform/win32/windows_api.h"

namespace qlx::platform {

namespace {

std::atomic<bool> gInterrupted{false};
// Set before an interrupt may use them.
std::string gNotice;
std::atomic<int> gAbortExitCode{-1};

void WriteToError(const std::string& text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written,
            nullptr);
}
// Set by DivertStandardOutput; its descriptor stays open for the process's life.
HANDLE gOriginalOutput = INVALID_HANDLE_VALUE;

BOOL WINAPI OnConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT: {
      // Runs on a thread of its own, so a hanging call does not stop it.
      const int abortCode = gAbortExitCode.load();
      if (gInterrupted.exchange(true) && abortCode >= 0) {
        WriteToError("\naborted\n");
        ExitProcess(static_cast<UINT>(abortCode));
      }
      if (abortCode >= 0) WriteToError(gNotice);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

HANDLE OriginalOutput() {
  return gOriginalOutput != INVALID_HANDLE_VALUE ? gOriginalOutput
                                                 : GetStdHandle(STD_OUTPUT_HANDLE);
}

}  // namespace

// A console answers GetConsoleMode; a pipe or a file does not.
bool IsTerminal(StandardStream stream) {
  HANDLE handle =
      stream == StandardStream::kOutput ? OriginalOutput() : GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

void CatchInterrupt() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

bool InterruptRequested() { return gInterrupted.load(); }

void AbortOnSecondInterrupt(const std::string& notice, int exitCode) {
  gNotice = notice;
  gAbortExitCode.store(exitCode);
}

// Both layers are redirected: the C run time's descriptor 1 (printf, cout)
// and the process's standard output handle (WriteFile, WriteConsole).
bool DivertStandardOutput(DivertTarget target) {
  if (gOriginalOutput != INVALID_HANDLE_VALUE) return true;
  fflush(stdout);
  const int replacement =
      target == DivertTarget::kStandardError ? _dup(2) : _wopen(L"NUL", _O_WRONLY | _O_BINARY);
  if (replacement < 0) return false;
  const int saved = _dup(1);
  const bool diverted = saved >= 0 && _dup2(replacement, 1) == 0;
  _close(replacement);
  if (!diverted) {
    if (saved >= 0) _close(saved);
    return false;
  }
  gOriginalOutput = reinterpret_cast<HANDLE>(_get_osfhandle(saved));
  SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(1)));
  return true;
}

bool WriteOriginalOutput(const char* data, size_t size) {
  HANDLE output = OriginalOutput();
  while (size > 0) {
    const DWORD chunk = size > 65536 ? 65536 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(output, data, chunk, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

std::vector<std::string> ProgramArguments(int /*argc*/, char** /*argv*/) {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(win32::Narrow(wide[i]));
  LocalFree(wide);
  return arguments;
}

// The C run time keeps a copy of the environment of its own: both are set, so
// that getenv and the processes started later see the value.
bool SetEnvironmentVariable(const std::string& name, const std::string& value) {
  const std::wstring wideName = win32::Widen(name);
  const std::wstring wideValue = win32::Widen(value);
  const std::wstring assignment = wideName + L"=" + wideValue;
  return _wputenv(assignment.c_str()) == 0 &&
         SetEnvironmentVariableW(wideName.c_str(), wideValue.c_str()) != 0;
}

// The C run time's wide environment, which keeps a variable set empty as
// the narrow one does.
bool ReadEnvironmentVariable(const std::string& name, std::string& value) {
  const wchar_t* set = _wgetenv(win32::Widen(name).c_str());
  if (set == nullptr) return false;
  value = win32::Narrow(set);
  return true;
}

}  // namespace qlx::platform
