// A unit test program that fails, for the bundle's own test: a run of the bundle with it must
// count it among the failures. Built for that test alone and never put in a published zip.
#include <cstdio>

int main() {
  std::puts("[  FAILED  ] PlantedFailure.FailsOnPurpose (a failure the bundle's run must count)");
  return 1;
}
