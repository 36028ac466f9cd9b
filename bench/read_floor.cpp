// The I/O floor of a scan: reads each file named on the command line (see file_list.h) once, front
// to back, in
// 128 KB blocks into one buffer, and does nothing with the bytes. No scan can read its files for
// less; `cat` costs more here, since it also writes what it reads. It calls the system directly,
// on purpose, as the header floor does.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "file_list.h"

int main(int argc, char** argv) {
  std::vector<char> block(128 * 1024);
  for (const std::string& name : file_list(argc, argv)) {
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      std::perror(name.c_str());
      return 1;
    }
    ssize_t n = 0;
    while ((n = ::read(fd, block.data(), block.size())) > 0) {
    }
    ::close(fd);
    if (n < 0) {
      std::perror(name.c_str());
      return 1;
    }
  }
  return 0;
}
