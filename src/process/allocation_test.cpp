// A sanitizer's build: the program's answer to a lack of memory in place, the allocation
// functions are still the sanitizer's, which report a release by another form than the
// allocation's.
#include "process/allocation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

namespace quibrel {
namespace {

// Called through pointers, so that the compiler does not see the mismatch it would warn of.
void* (*volatile allocate_single)(std::size_t) =
    static_cast<void* (*)(std::size_t)>(&::operator new);
void* (*volatile allocate_array)(std::size_t) =
    static_cast<void* (*)(std::size_t)>(&::operator new[]);
void (*volatile release_single)(void*) = static_cast<void (*)(void*)>(&::operator delete);
void (*volatile release_by_free)(void*) = &std::free;

TEST(AllocationDeathTest, AReleaseByAnotherFormIsReported) {
  ASSERT_TRUE(reserve_memory_for_failures());
  struct Case {
    const char* name;
    void* (*allocate)(std::size_t);
    void (*release)(void*);
  };
  for (const Case& c : {Case{"new[], then delete", allocate_array, release_single},
                        Case{"new, then free", allocate_single, release_by_free}}) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(c.release(c.allocate(16)), "alloc-dealloc-mismatch");
  }
}

}  // namespace
}  // namespace quibrel
