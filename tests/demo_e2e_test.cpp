// The README's demo: scripts/demo on the bundled examples, with this build's program and a
// fixed clock; the demo's fax files, batch file, log and what is left of the area.
#include "tests/demo_check.h"

namespace {

TEST(DemoE2e, RunsOnACopyOfTheExamples) {
  ScratchDir tmp;
  expect_demo_runs(relaydoc_program(), source_dir() + "/examples", tmp.path());
}

}  // namespace
