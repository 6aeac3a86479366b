#include "support/allocation_limit.h"

#include <cstdlib>
#include <new>

namespace {

std::size_t g_allocation_limit = 0;  // 0: no limit

}  // namespace

// The only replaced allocation functions of the project: the program itself replaces none
// (process/allocation.cpp). The limit needs a look at each request before it is met, which no
// handler gives. Every non-aligned form is replaced, so that allocations and releases pair up;
// the aligned forms, which nothing here uses, stay the library's. In a sanitizer's build the
// test programs that link this file lose the check that a release matches its allocation's
// form (new and malloc are one here); the program and the other test programs keep it.
void* operator new(std::size_t size) {
  if (g_allocation_limit != 0 && size > g_allocation_limit) throw std::bad_alloc();
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* memory) noexcept {
  std::free(memory);
}
void operator delete[](void* memory) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
  std::free(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
  std::free(memory);
}

namespace quibrel {

AllocationLimit::AllocationLimit(std::size_t bytes) {
  g_allocation_limit = bytes;
}

AllocationLimit::~AllocationLimit() {
  g_allocation_limit = 0;
}

}  // namespace quibrel
