// The header floor of a *.MSG scan: opens each file named on the command line (see file_list.h),
// reads its 190-byte header and closes it. No reader can do less per message, so it times the
// least a scan of a stored-message directory can cost. It calls the system directly, on purpose:
// the host layer's own work is part of what the scan is measured against.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "file_list.h"

int main(int argc, char** argv) {
  char header[190];
  long short_files = 0;
  for (const std::string& name : file_list(argc, argv)) {
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      std::perror(name.c_str());
      return 1;
    }
    if (::read(fd, header, sizeof header) != static_cast<ssize_t>(sizeof header)) ++short_files;
    ::close(fd);
  }
  if (short_files > 0) std::fprintf(stderr, "%ld files shorter than a header\n", short_files);
  return 0;
}
