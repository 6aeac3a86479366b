#pragma once

#include <string>

namespace quibrel {

/// A path that opens for writing like a file and then refuses every byte, as a full disk
/// does, without administrator rights: /dev/full on POSIX; on Windows a named pipe of this
/// process whose reader goes away once the writer is connected. One writer open per object.
class FullDisk {
 public:
  FullDisk();
  ~FullDisk();
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

  /// The path to open for writing.
  const std::string& path() const { return path_; }
  /// Called once the path is open: from here on every write to it fails.
  void fill();

 private:
  std::string path_;
  void* reader_ = nullptr;  // Windows: the pipe's reading end, until `fill`
};

}  // namespace quibrel
