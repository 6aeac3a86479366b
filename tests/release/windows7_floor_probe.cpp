// Opens a file with CreateFile2, first shipped in Windows 8: with Windows 7 as the floor of the
// headers this must not compile. Built only by the release_windows7_floor test.
#include <windows.h>

HANDLE open_with_a_windows8_call() {
  return CreateFile2(L"probe.txt", GENERIC_READ, 0, OPEN_EXISTING, nullptr);
}
