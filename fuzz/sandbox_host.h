// A host for the fuzz targets of the export run: a fixed clock, no console, no programs run,
// and no file touched outside the scratch directory, whatever names the input configures.
#pragma once

#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/test_hooks.h"

namespace fuzz {

// Filters file access before it reaches the TestHost base, which wraps the POSIX host. The file
// operations overridden here resolve a name to its host path and answer kPathNotFound unless that
// path lies below scratch_dir(); otherwise the base does the work. The clock is fixed once in the
// constructor, console and error lines are dropped, and run() starts nothing.
class SandboxHost : public platform::TestHost {
 public:
  SandboxHost() : TestHost(platform::posix_host()) {
    platform::LocalTime t;
    parse_clock("2026-12-22 10:30:15.25", t);
    fix_clock(t);
  }

  uint16_t resolve(const std::string& name, bool for_create, std::string& path) override {
    // Resolved first, because the check needs the host path and not the name as given. The base's
    // own error codes pass through unchanged.
    uint16_t r = TestHost::resolve(name, for_create, path);
    if (r == 0 && !inside(path)) return platform::dos::kPathNotFound;
    return r;
  }
  uint16_t open(const std::string& name, platform::Access access,
                platform::Handle& handle) override {
    if (!allowed(name)) return platform::dos::kPathNotFound;
    return TestHost::open(name, access, handle);
  }
  uint16_t create(const std::string& name, platform::Handle& handle) override {
    if (!allowed(name)) return platform::dos::kPathNotFound;
    return TestHost::create(name, handle);
  }
  uint16_t create_new(const std::string& name, platform::Handle& handle,
                      uint32_t mode = platform::kPrivateMode) override {
    if (!allowed(name)) return platform::dos::kPathNotFound;
    return TestHost::create_new(name, handle, mode);
  }
  uint16_t remove(const std::string& name) override {
    if (!allowed(name)) return platform::dos::kPathNotFound;
    return TestHost::remove(name);
  }
  uint16_t rename(const std::string& from, const std::string& to) override {
    // Both ends are checked, since a rename could otherwise carry a file into or out of the
    // directory.
    if (!allowed(from) || !allowed(to)) return platform::dos::kPathNotFound;
    return TestHost::rename(from, to);
  }
  uint16_t make_directory(const std::string& name) override {
    if (!allowed(name)) return platform::dos::kPathNotFound;
    return TestHost::make_directory(name);
  }
  uint16_t create_unique(const std::string& directory, std::string& name) override {
    // The final name is not known yet, so "x" stands in for it. Without a child name the scratch
    // directory itself would be refused, as inside() wants a path longer than the root.
    if (!allowed(directory + "/x")) return platform::dos::kPathNotFound;
    return TestHost::create_unique(directory, name);
  }
  std::string current_directory() override { return scratch_dir(); }
  void run(const std::string&, const std::string&, uint16_t& start_error,
           uint16_t& exit_code) override {
    // Reported as a program that could not be found. Both outputs are set, so the caller reads no
    // stale value.
    start_error = platform::dos::kFileNotFound;
    exit_code = 0;
  }
  void console_line(const std::string&) override {}
  void error_line(const std::string&) override {}

 private:
  static bool inside(const std::string& path) {
    const std::string& root = scratch_dir();
    // The slash after the root matters: with root /tmp/r, /tmp/r/a passes but /tmp/rx/a does not.
    // /tmp/r/../a also starts with the root, hence the search for "/../".
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
           path[root.size()] == '/' && path.find("/../") == std::string::npos &&
           path.find("/./") == std::string::npos;
  }
  // Names whose host path (existing, or to be created) lies in the scratch directory.
  bool allowed(const std::string& name) {
    std::string path;
    // The qualified calls bypass the override above. A name is turned down here only if it
    // resolves neither for creation nor as existing; `path` then comes from the call that
    // succeeded.
    if (TestHost::resolve(name, true, path) != 0 && TestHost::resolve(name, false, path) != 0)
      return false;
    return inside(path);
  }
};

}  // namespace fuzz
