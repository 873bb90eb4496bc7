#include "platform/debug_output_monitor.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/win32/windows_api.h"

namespace qlx::platform {
namespace {

// The session's monitor channel: a writer waits for "buffer ready", puts
// its process id and text into the shared buffer and sets "data ready".
constexpr DWORD kBufferSize = 4096;
constexpr int kChannelWaitSeconds = 60;  // for another monitor to let go

void CloseIfOpen(HANDLE handle) {
  if (handle != nullptr) CloseHandle(handle);
}

}  // namespace

struct DebugOutputMonitor::State {
  HANDLE bufferReady = nullptr;
  HANDLE dataReady = nullptr;
  HANDLE mapping = nullptr;
  const char* view = nullptr;
  std::thread reader;
  std::mutex mutex;
  std::condition_variable idled;
  bool stop = false;
  unsigned long long idlePeriods = 0;  // waits that found no text
  std::map<uint32_t, std::string> texts;

  // Creates the named objects; false (with none kept) when any existed
  // already, that is, when another monitor holds the channel.
  bool Claim();
  void Release();
  void Read();
};

// The last error tells an object that existed already from a new one.
bool DebugOutputMonitor::State::Claim() {
  SetLastError(ERROR_SUCCESS);
  bufferReady = CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_BUFFER_READY");
  bool taken = bufferReady == nullptr || GetLastError() == ERROR_ALREADY_EXISTS;
  SetLastError(ERROR_SUCCESS);
  dataReady = CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_DATA_READY");
  taken = taken || dataReady == nullptr || GetLastError() == ERROR_ALREADY_EXISTS;
  SetLastError(ERROR_SUCCESS);
  mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBufferSize,
                               L"DBWIN_BUFFER");
  taken = taken || mapping == nullptr || GetLastError() == ERROR_ALREADY_EXISTS;
  if (!taken) view = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
  if (view != nullptr) return true;
  Release();
  return false;
}

void DebugOutputMonitor::State::Release() {
  if (view != nullptr) UnmapViewOfFile(view);
  for (HANDLE handle : {bufferReady, dataReady, mapping}) CloseIfOpen(handle);
  view = nullptr;
  bufferReady = dataReady = mapping = nullptr;
}

void DebugOutputMonitor::State::Read() {
  SetEvent(bufferReady);
  for (;;) {
    const DWORD waited = WaitForSingleObject(dataReady, 20);
    std::lock_guard<std::mutex> hold(mutex);
    if (stop) return;
    if (waited != WAIT_OBJECT_0) {
      ++idlePeriods;
      idled.notify_all();
      continue;
    }
    uint32_t processId = 0;
    std::memcpy(&processId, view, sizeof processId);
    // The text ends at its zero byte, or at the buffer's end at the latest.
    const char* text = view + sizeof processId;
    const char* end = text + (kBufferSize - sizeof processId);
    texts[processId].append(text, std::find(text, end, '\0'));
    SetEvent(bufferReady);
  }
}

DebugOutputMonitor::DebugOutputMonitor(const std::string&) : state_(std::make_unique<State>()) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(kChannelWaitSeconds);
  while (!state_->Claim()) {
    if (std::chrono::steady_clock::now() > deadline) return;
    Sleep(100);
  }
  state_->reader = std::thread(&State::Read, state_.get());
}

// The channel's name goes first, so that no writer finds it any more; the
// writers that found it before are served until the reader idles twice.
DebugOutputMonitor::~DebugOutputMonitor() {
  if (!state_->reader.joinable()) return;
  {
    std::unique_lock<std::mutex> hold(state_->mutex);
    CloseHandle(state_->mapping);
    state_->mapping = nullptr;
    const unsigned long long start = state_->idlePeriods;
    state_->idled.wait_for(hold, std::chrono::seconds(10),
                           [&] { return state_->idlePeriods >= start + 2; });
    state_->stop = true;
  }
  state_->reader.join();
  state_->Release();
}

bool DebugOutputMonitor::Active() const { return state_->reader.joinable(); }

std::vector<std::pair<std::string, std::string>> DebugOutputMonitor::Variables() const {
  return {};
}

// Two waits of the reader that found nothing after the call mean that every
// text sent before it has been taken in.
std::string DebugOutputMonitor::TextOf(uint32_t processId) {
  std::unique_lock<std::mutex> hold(state_->mutex);
  if (!Active()) return std::string();
  const unsigned long long start = state_->idlePeriods;
  state_->idled.wait_for(hold, std::chrono::seconds(10),
                         [&] { return state_->idlePeriods >= start + 2; });
  const auto found = state_->texts.find(processId);
  return found == state_->texts.end() ? std::string() : found->second;
}

}  // namespace qlx::platform
