// The program's allocation functions, which the C++ library's containers use too.
//
// A lack of memory travels as std::bad_alloc from the allocation to the place that turns it
// into a status: a line whose kept bytes cannot be held is a read failure, a file that cannot
// be given its record is not opened. Throwing needs memory of its own. The C++ library keeps a
// reserve for that, but takes it before start-up, so it is missing exactly when memory is
// already short, and a throw then ends the process in an abort. The program therefore keeps a
// reserve of its own, taken at start-up and given back just before the first lack of memory
// is thrown: the exception, and the little that the run's way to its failure still allocates,
// find their memory there.
//
// Every form is replaced, so that allocations and releases always pair up (a sanitizer's
// build checks that they do).
#include "process/allocation.h"

#include <cstdlib>
#include <new>
#include <utility>

namespace {

constexpr std::size_t kReserveSize = 4096;

void* g_reserve = nullptr;

void* allocate(std::size_t size) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* memory = allocate(size)) return memory;
  std::free(std::exchange(g_reserve, nullptr));
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size);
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

bool reserve_memory_for_failures() {
  g_reserve = std::malloc(kReserveSize);
  return g_reserve != nullptr;
}

}  // namespace quibrel
