// Preloaded into the real binary by the hostile-conditions tests, for a close of the output
// that fails, as one on a network share can when the server reports a lost write only then.
// glibc's fclose does not go through a preloaded close, so the stream's close is the one taken.
//
//   QUIBREL_FAILED_CLOSE=PATH   an fclose of a stream open on the file at PATH closes the
//       stream, then reports failure: EOF, with errno EIO. Other streams close as usual.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

using FcloseFunction = int (*)(std::FILE*);

FcloseFunction g_real_fclose = nullptr;
const char* g_failing_path = nullptr;

__attribute__((constructor)) void find_real_fclose() {
  g_real_fclose = reinterpret_cast<FcloseFunction>(dlsym(RTLD_NEXT, "fclose"));
  g_failing_path = std::getenv("QUIBREL_FAILED_CLOSE");
}

bool is_failing_file(std::FILE* stream) {
  struct stat file {};
  struct stat named {};
  return g_failing_path != nullptr && fstat(fileno(stream), &file) == 0 &&
         stat(g_failing_path, &named) == 0 && file.st_dev == named.st_dev &&
         file.st_ino == named.st_ino;
}

}  // namespace

extern "C" int fclose(std::FILE* stream) {
  const bool fails = is_failing_file(stream);
  const int result = g_real_fclose(stream);
  if (!fails) return result;
  errno = EIO;
  return EOF;
}
