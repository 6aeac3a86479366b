#include "support/full_disk.h"

namespace quibrel {

// /dev/full accepts the open and refuses every byte from the start.
FullDisk::FullDisk() : path_("/dev/full") {}
FullDisk::~FullDisk() = default;
void FullDisk::fill() {}

}  // namespace quibrel
