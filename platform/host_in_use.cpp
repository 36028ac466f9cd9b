// The host in use: a replacement that a test installed, else the POSIX host. Only a build with
// the tests (RELAYDOC_TEST_HOOKS) lets the environment wrap it in a test host.
#include "platform/host.h"

#ifdef RELAYDOC_TEST_HOOKS
#include "platform/test_hooks.h"
#endif

namespace platform {

namespace {
Host* g_replacement = nullptr;
}  // namespace

Host& host() {
  if (g_replacement) return *g_replacement;
#ifdef RELAYDOC_TEST_HOOKS
  static Host& chosen = host_from_environment(posix_host());
  return chosen;
#else
  return posix_host();
#endif
}

void set_host(Host* replacement) { g_replacement = replacement; }

}  // namespace platform
