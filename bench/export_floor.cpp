// The floor of an export: creates COUNT new files of SIZE bytes in DIRECTORY, writes and
// commits each one (fsync) before the next, and commits the directory once at the end, as the
// least a program must do to put that many fax files on disk one after the other. It calls
// the system directly, on purpose, as the read floor does.
//   relaydoc-bench-export-floor DIRECTORY COUNT SIZE
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: relaydoc-bench-export-floor DIRECTORY COUNT SIZE\n");
    return 2;
  }
  const long count = std::strtol(argv[2], nullptr, 10);
  const std::vector<char> bytes(static_cast<size_t>(std::strtol(argv[3], nullptr, 10)), 'x');
  const int dir = ::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    std::perror(argv[1]);
    return 1;
  }
  for (long i = 0; i < count; ++i) {
    const std::string name = "floor." + std::to_string(i);
    const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        ::fsync(fd) != 0 || ::close(fd) != 0) {
      std::perror(name.c_str());
      return 1;
    }
  }
  if (::fsync(dir) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  ::close(dir);
  return 0;
}
