#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

#include "support/utf8_path.h"

namespace quibrel {

/// A fresh folder under the system's temporary folder, removed with everything in it. Its name
/// is one that no folder had: tests running at once, in one build or in several, never share
/// one.
class TempFolder {
 public:
  TempFolder() {
    std::random_device random;
    const auto base = std::filesystem::temp_directory_path();
    do {
      root_ = base / ("quibrel-" + std::to_string(random()) + "-" + std::to_string(random()));
    } while (!std::filesystem::create_directory(root_));
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  /// The path of `name` inside the folder, as UTF-8 bytes (the form the program's channel takes,
  /// whatever the system's temporary folder is called).
  std::string path(std::string_view name) const { return utf8_of(root_ / path_of_utf8(name)); }

  /// Creates `name` with exactly these bytes; returns its path.
  std::string write(std::string_view name, std::string_view bytes) const {
    std::ofstream(root_ / path_of_utf8(name), std::ios::binary)
        .write(bytes.data(), std::ssize(bytes));
    return path(name);
  }

  /// Every byte of the file at `file_path`.
  static std::string read(const std::string& file_path) {
    std::ifstream file(path_of_utf8(file_path), std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }

 private:
  std::filesystem::path root_;
};

}  // namespace quibrel
