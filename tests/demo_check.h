// What the README's demo leaves behind, checked the same way for the programs of the build and
// for the installed ones.
#pragma once

#include <string>

#include "tests/e2e_support.h"

// Runs scripts/demo with `program` on a copy of `examples` under `scratch` (fixed clock), and
// checks the fax files, batch file, log and what is left of the area; `examples` is unchanged.
void expect_demo_runs(const std::string& program, const std::string& examples,
                      const std::string& scratch);
