// The I/O floor of a scan: reads each file named on the command line (see file_list.h) once, front
// to back, in 128 KB blocks into one buffer, and does nothing with the bytes. No scan can read its
// files for less; `cat` costs more here, since it also writes what it reads. It calls the system
// directly, on purpose, as the header floor does.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "file_list.h"

namespace {
// Static and page-aligned: the same reads into a 128 KB vector (memory of its own from malloc)
// took three times as long here.
alignas(4096) char block[128 * 1024];
}  // namespace

int main(int argc, char** argv) {
  for (const std::string& name : file_list(argc, argv)) {
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      std::perror(name.c_str());
      return 1;
    }
    ssize_t n = 0;
    while ((n = ::read(fd, block, sizeof block)) > 0) {
    }
    ::close(fd);
    if (n < 0) {
      std::perror(name.c_str());
      return 1;
    }
  }
  return 0;
}
