// What a lack of memory does in the program, and in the C++ library's containers it uses.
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
// The reserve is given back by the new-handler, which every form of the library's operator
// new calls when it finds no memory, before it throws. The allocation functions themselves
// are not replaced: they stay the library's, or in a sanitizer's build the sanitizer's, which
// checks that each release matches the form of its allocation (and ends the process with a
// report where memory runs out, calling no handler).
#include "process/allocation.h"

#include <cstdlib>
#include <new>
#include <utility>

namespace {

constexpr std::size_t kReserveSize = 4096;

void* g_reserve = nullptr;

// Throws at once rather than returning: a return would have the allocation tried again, and
// the memory just given back would go to it instead of to the exception.
[[noreturn]] void give_back_reserve() {
  std::free(std::exchange(g_reserve, nullptr));
  throw std::bad_alloc();
}

}  // namespace

namespace quibrel {

bool reserve_memory_for_failures() {
  g_reserve = std::malloc(kReserveSize);
  if (g_reserve == nullptr) return false;
  std::set_new_handler(give_back_reserve);
  return true;
}

}  // namespace quibrel
