#include <windows.h>

#include <atomic>

#include "support/full_disk.h"

namespace quibrel {

// A pipe of one instance, inbound to this process: the writer's open connects to it, and once
// its reading end is closed every write fails (ERROR_NO_DATA), as on a full disk. Its name is
// this process's own, so tests running at once never meet.
FullDisk::FullDisk() {
  static std::atomic<unsigned> made{0};
  path_ = "\\\\.\\pipe\\quibrel-full-disk-" + std::to_string(::GetCurrentProcessId()) + "-" +
          std::to_string(made++);
  const HANDLE reader = ::CreateNamedPipeA(
      path_.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 0, 0, nullptr);
  reader_ = reader == INVALID_HANDLE_VALUE ? nullptr : reader;
}

FullDisk::~FullDisk() {
  fill();
}

void FullDisk::fill() {
  if (reader_ != nullptr) ::CloseHandle(reader_);
  reader_ = nullptr;
}

}  // namespace quibrel
