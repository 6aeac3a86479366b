// The process entry: the run, once, and its status as the exit code.

#include <cstdlib>

#include "fixup/fixup_run.h"
#include "process/lifetime.h"

namespace {

// Start-up belongs before anything else of the program, whatever the order in which the
// linker lays out the other units: it takes the first initialisation priority a program may
// use. No other unit of the program has dynamic initialisation.
struct ProcessPreparation {
  ProcessPreparation() { quibrel::prepare_process(); }
};
[[gnu::init_priority(101)]] const ProcessPreparation preparation;

}  // namespace

// The command line is ignored, whatever it holds.
int main() {
  std::exit(quibrel::run_fixup());
}
