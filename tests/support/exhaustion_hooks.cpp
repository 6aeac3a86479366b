// Preloaded into the real binary by the memory-limit tests, to make memory run out exactly
// where a test wants it, also where an address-space limit never makes it run out.
//
//   QUIBREL_NO_LARGE_BLOCKS=1   every malloc of 64 KiB or more fails. The program asks for no
//       such block; the C++ library's reserve for throwing exceptions, taken before start-up,
//       is one, so the process runs without it, as it does when memory is short from the start.
//   QUIBREL_EXHAUST_AT=N        at the first malloc of exactly N bytes, the address space is
//       limited to what the process has mapped and the heap is drained: that allocation, and
//       every later one, find only memory that the process gives back.
//   QUIBREL_FAIL_ALLOCATION=N   the Nth malloc of the process, counting from its first, fails;
//       every other one is met.
//   QUIBREL_ALLOCATION_COUNT=PATH   as the process ends through exit, the number of mallocs it
//       made is written to PATH, so that a sweep knows where to stop.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>

extern "C" void* __libc_malloc(std::size_t size);

namespace {

constexpr std::size_t kLargeBlock = 64 * 1024;

bool g_read_settings = false;
bool g_no_large_blocks = false;
std::size_t g_exhaust_at = 0;
bool g_exhausted = false;
unsigned long g_fail_at = 0;  // 0: none
unsigned long g_allocations = 0;

// Read at the first allocation, which can come before any constructor of this library runs.
void read_settings() {
  g_read_settings = true;
  g_no_large_blocks = std::getenv("QUIBREL_NO_LARGE_BLOCKS") != nullptr;
  if (const char* size = std::getenv("QUIBREL_EXHAUST_AT"))
    g_exhaust_at = std::strtoul(size, nullptr, 10);
  if (const char* count = std::getenv("QUIBREL_FAIL_ALLOCATION"))
    g_fail_at = std::strtoul(count, nullptr, 10);
}

// Run by the dynamic loader as the process exits, after the program's own at-exit list.
__attribute__((destructor)) void write_allocation_count() {
  const char* path = std::getenv("QUIBREL_ALLOCATION_COUNT");
  if (path == nullptr) return;
  char text[32];
  const int length = std::snprintf(text, sizeof text, "%lu\n", g_allocations);
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  if (write(fd, text, static_cast<std::size_t>(length)) != length) std::abort();
  close(fd);
}

// The pages the process has mapped, as the first field of /proc/self/statm counts them.
long mapped_pages() {
  char text[64] = {};
  const int fd = open("/proc/self/statm", O_RDONLY);
  if (fd < 0) return -1;
  const ssize_t length = read(fd, text, sizeof text - 1);
  close(fd);
  return length > 0 ? std::strtol(text, nullptr, 10) : -1;
}

void exhaust() {
  g_exhausted = true;
  const long pages = mapped_pages();
  if (pages <= 0) std::abort();
  const auto bytes = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
  const rlimit limit{bytes, bytes};
  if (setrlimit(RLIMIT_AS, &limit) != 0) std::abort();
  while (__libc_malloc(16) != nullptr) {
  }
}

}  // namespace

extern "C" void* malloc(std::size_t size) {
  if (!g_read_settings) read_settings();
  if (++g_allocations == g_fail_at) return nullptr;
  if (g_no_large_blocks && size >= kLargeBlock) return nullptr;
  if (g_exhaust_at != 0 && size == g_exhaust_at && !g_exhausted) exhaust();
  return __libc_malloc(size);
}
