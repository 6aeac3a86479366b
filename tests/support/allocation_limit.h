#pragma once

#include <cstddef>

namespace quibrel {

/// Test support: while one lives, every single allocation of more than `bytes` fails with
/// std::bad_alloc, as it would where memory has run out. A test program that uses it links
/// allocation_limit.cpp, which replaces the global allocation functions.
class AllocationLimit {
 public:
  explicit AllocationLimit(std::size_t bytes);
  ~AllocationLimit();
  AllocationLimit(const AllocationLimit&) = delete;
  AllocationLimit& operator=(const AllocationLimit&) = delete;
};

}  // namespace quibrel
