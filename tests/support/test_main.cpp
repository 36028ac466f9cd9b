// The main of every test program: the tests run apart from what is installed on this machine.
// A configuration in /etc/relaydoc, a RELAYDOC directory or a test variable left in the shell
// would otherwise steer the runs (and their logs would be written there).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

int main(int argc, char** argv) {
  std::vector<std::string> names;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (name == "RELAYDOC" || name.rfind("RELAYDOC_TEST_", 0) == 0) names.push_back(name);
  }
  for (const std::string& name : names) unsetenv(name.c_str());
  // Tests that want a system directory name their own; every other one finds none.
  setenv("RELAYDOC_SYSCONFDIR", "/nonexistent/relaydoc-tests", 1);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
