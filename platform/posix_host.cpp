// The POSIX host: files, locks, directory searches, processes, clock and console on Linux.
// Names go through resolve_dos_name (dos_names.h holds their rules).
//
// Sharing and locks. Open modes decide read and write access only; this host has no deny
// modes. Region locks are open-file-description locks (F_OFD_SETLK, exclusive, no waiting):
// they exclude other processes and other opens of the same file in this process, as DOS
// handles do, and conflict with the fcntl record locks of other programs. A conflict is 33; a
// file system without lock support is 1. Committing a file is fsync.
//
// Errors. Every errno becomes a DOS code in dos_error_from_errno, the one place that maps them;
// it keeps the errno of the last failure, so that a message can give the system's own reason
// (host_error_reason).
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/dos_names.h"
#include "platform/host.h"

extern char** environ;

namespace platform {

namespace {

// The last host error behind a DOS code (one thread: the programs have no other).
struct HostError {
  int error = 0;
  uint16_t code = 0;
};
HostError last_host_error;

// No errno: the reason of a name that is there but is neither a regular file nor a directory
// (a FIFO, a socket, a device), which the host refuses with access denied.
constexpr int kNotRegularFile = -1;
constexpr const char* kNotRegularFileText = "Not a regular file";

// The refusal of a name that is no regular file: a directory is said as the system says it, the
// others as what they are not.
uint16_t refuse_not_regular(bool directory) {
  note_host_error(directory ? EISDIR : kNotRegularFile, dos::kAccessDenied);
  return dos::kAccessDenied;
}

uint16_t dos_code_of(int error, bool writing) {
  switch (error) {
    case 0:
      return dos::kOk;
    case ENOENT:
      return dos::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return dos::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return dos::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return dos::kAccessDenied;
    case EBADF:
      return dos::kInvalidHandle;
    case ENOMEM:
      return dos::kOutOfMemory;
    case ENOEXEC:
      return dos::kBadFormat;
    case EXDEV:
      return dos::kNotSameDevice;
    case EEXIST:
      return dos::kFileExists;
    case EIO:
      return writing ? dos::kDiskFull : dos::kReadFault;
    case ENOSPC:
    case EDQUOT:
      return dos::kDiskFull;
    default:
      return dos::kGeneralFailure;
  }
}

// The errno that a DOS code stands for when no host error of that code was seen.
int errno_of(uint16_t code) {
  switch (code) {
    case dos::kInvalidFunction:
      return ENOLCK;
    case dos::kFileNotFound:
    case dos::kPathNotFound:
      return ENOENT;
    case dos::kTooManyOpenFiles:
      return EMFILE;
    case dos::kAccessDenied:
      return EACCES;
    case dos::kInvalidHandle:
      return EBADF;
    case dos::kOutOfMemory:
      return ENOMEM;
    case dos::kBadFormat:
      return ENOEXEC;
    case dos::kNotSameDevice:
      return EXDEV;
    case dos::kSeekError:
      return EINVAL;
    case dos::kLockViolation:
      return EAGAIN;
    case dos::kFileExists:
      return EEXIST;
    case dos::kReadFault:
    case dos::kGeneralFailure:
      return EIO;
    case dos::kDiskFull:
      return ENOSPC;
    default:
      return 0;
  }
}

}  // namespace

uint16_t dos_error_from_errno(int error, bool writing) {
  const uint16_t code = dos_code_of(error, writing);
  if (code != dos::kOk) note_host_error(error, code);
  return code;
}

void note_host_error(int error, uint16_t code) { last_host_error = HostError{error, code}; }

std::string host_error_reason(uint16_t code) {
  const int fallback = errno_of(code);
  if (fallback == 0) return "";
  const int error =
      last_host_error.code == code && last_host_error.error != 0 ? last_host_error.error : fallback;
  return error == kNotRegularFile ? kNotRegularFileText : std::strerror(error);
}

bool system_log_facility(const std::string& name, int& facility) {
  static const struct {
    const char* name;
    int facility;
  } kFacilities[] = {
      {"KERN", LOG_KERN},     {"USER", LOG_USER},         {"MAIL", LOG_MAIL},
      {"DAEMON", LOG_DAEMON}, {"AUTH", LOG_AUTH},         {"SYSLOG", LOG_SYSLOG},
      {"LPR", LOG_LPR},       {"NEWS", LOG_NEWS},         {"UUCP", LOG_UUCP},
      {"CRON", LOG_CRON},     {"AUTHPRIV", LOG_AUTHPRIV}, {"FTP", LOG_FTP},
      {"LOCAL0", LOG_LOCAL0}, {"LOCAL1", LOG_LOCAL1},     {"LOCAL2", LOG_LOCAL2},
      {"LOCAL3", LOG_LOCAL3}, {"LOCAL4", LOG_LOCAL4},     {"LOCAL5", LOG_LOCAL5},
      {"LOCAL6", LOG_LOCAL6}, {"LOCAL7", LOG_LOCAL7},
  };
  std::string upper = name;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (const auto& f : kFacilities) {
    if (upper == f.name) {
      facility = f.facility;
      return true;
    }
  }
  return false;
}

// Every field is kept to its bits, so that a value out of range cannot spill into another.
uint32_t pack_dos_time(const LocalTime& t) {
  const uint32_t year = t.year < 1980 ? 0 : (t.year - 1980u) & 0x7F;
  const uint32_t date = (year << 9) | ((t.month & 0x0Fu) << 5) | (t.day & 0x1Fu);
  const uint32_t time =
      ((t.hour & 0x1Fu) << 11) | ((t.minute & 0x3Fu) << 5) | ((t.second / 2u) & 0x1Fu);
  return (date << 16) | time;
}

namespace {
void collect(pid_t pid, int out_fd, int err_fd, unsigned time_limit_s, ProgramRun& result);

// The first stop signal that came (0: none). Written only by the handler.
volatile sig_atomic_t g_stop_signal = 0;

void note_stop_signal(int signal_number) {
  if (g_stop_signal == 0) g_stop_signal = signal_number;
}

// Whether this process caught the stop signals (catch_stop_signals): a child started below
// must not run those handlers in this process's memory before its exec.
volatile sig_atomic_t g_stop_signals_caught = 0;

// What the child of start_program does before its exec, and what it met.
struct ChildStart {
  const char* path;
  char** argv;
  int in_fd, out_fd, err_fd;  // -1: inherited
  bool own_group;
  uint64_t mask;  // the signal mask to exec with, as the kernel takes it
  int error = 0;  // errno of the step that failed, for the parent
};

// The child: on a stack of its own, in this process's memory until the exec (CLONE_VM), with
// every signal blocked. Only system calls: nothing here allocates, locks or runs a handler.
// The handlers this process installed are set back to the default for the child alone (it
// has a copy of the table); no other signal is touched, since the exec resets the rest.
__attribute__((no_sanitize("address", "undefined"))) int start_child(void* argument) {
  ChildStart& c = *static_cast<ChildStart*>(argument);
  struct KernelAction {
    unsigned long handler, flags, restorer, mask;
  } default_action = {0, 0, 0, 0};  // SIG_DFL
  bool ok = true;
  if (g_stop_signals_caught) {
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP})
      ok = ok && ::syscall(SYS_rt_sigaction, signal_number, &default_action, nullptr, 8) == 0;
  }
  ok = ok && (!c.own_group || ::syscall(SYS_setpgid, 0, 0) == 0);
  const int targets[3] = {0, 1, 2};
  const int fds[3] = {c.in_fd, c.out_fd, c.err_fd};
  for (int k = 0; k < 3 && ok; ++k)
    ok = fds[k] < 0 || ::syscall(SYS_dup3, fds[k], targets[k], 0) >= 0;
  ok = ok && ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &c.mask, nullptr, 8) == 0;
  if (ok) ::syscall(SYS_execve, c.path, c.argv, environ);
  c.error = errno;
  ::syscall(SYS_exit, 127);
  return 127;
}

// Starts `path` with `argv` in the manner of posix_spawn (the parent waits only until the
// child has called exec), but without the walk over every signal that glibc's posix_spawn
// makes in the child. Standard input, output and error become `in_fd`, `out_fd` and `err_fd`
// (-1: inherited); `own_group` puts the child in a process group of its own. 0 and the pid, or
// the errno of what failed (the child then already reaped).
int start_program(const char* path, char** argv, int in_fd, int out_fd, int err_fd, bool own_group,
                  pid_t& pid) {
  pid = -1;
  ChildStart c{path, argv, in_fd, out_fd, err_fd, own_group, 0, 0};
  sigset_t all, old;
  sigfillset(&all);
  if (::pthread_sigmask(SIG_SETMASK, &all, &old) != 0) return errno;
  static_assert(sizeof(old) >= sizeof(c.mask));
  std::memcpy(&c.mask, &old, sizeof c.mask);
  // The child's stack: it makes a handful of calls.
  alignas(16) static thread_local char stack[32 * 1024];
  const int child =
      ::clone(start_child, stack + sizeof stack, CLONE_VM | CLONE_VFORK | SIGCHLD, &c);
  const int clone_error = errno;
  (void)::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (child < 0) return clone_error;
  if (c.error != 0) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return c.error;
  }
  pid = child;
  return 0;
}

// A directory entry as a search lists it: a link to a directory is a directory; a link to
// anything else keeps its own type, so that it is no regular file (and gets no archive bit),
// since no open follows it.
bool entry_stat(const std::string& path, struct stat& st) {
  if (::lstat(path.c_str(), &st) != 0) return false;
  struct stat target;
  if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode))
    st = target;
  return true;
}

// The attributes apart from read-only, which only a write-access check can tell.
uint8_t type_attributes(const std::string& name, bool directory, bool regular) {
  uint8_t a = 0;
  if (directory) a |= attr::kDirectory;
  if (regular) a |= attr::kArchive;
  if (!name.empty() && name[0] == '.') a |= attr::kHidden;
  return a;
}

uint8_t attributes_of(const std::string& name, const std::string& path, const struct stat& st) {
  uint8_t a = type_attributes(name, S_ISDIR(st.st_mode), S_ISREG(st.st_mode));
  if (!S_ISDIR(st.st_mode) && ::access(path.c_str(), W_OK) != 0) a |= attr::kReadOnly;
  return a;
}

// A name that this host would open as it stands: no "\", no drive letter, no empty part and
// no trailing separator, so that the resolved path of its exact match is the name itself.
bool is_plain_path(const std::string& name) {
  if (name.empty() || name.size() > kMaxPath || name.back() == '/') return false;
  if (name.size() >= 2 && name[1] == ':') return false;
  return name.find('\\') == std::string::npos && name.find('\0') == std::string::npos &&
         name.find("//") == std::string::npos;
}

uint32_t packed_mtime(const struct stat& st) {
  struct tm tm;
  time_t t = st.st_mtime;
  if (!localtime_r(&t, &tm)) return 0;
  LocalTime lt;
  lt.year = static_cast<uint16_t>(tm.tm_year + 1900);
  lt.month = static_cast<uint8_t>(tm.tm_mon + 1);
  lt.day = static_cast<uint8_t>(tm.tm_mday);
  lt.hour = static_cast<uint8_t>(tm.tm_hour);
  lt.minute = static_cast<uint8_t>(tm.tm_min);
  lt.second = static_cast<uint8_t>(tm.tm_sec);
  return pack_dos_time(lt);
}

// Only these attributes filter a search; read-only and archive files are always listed.
bool allowed(uint8_t entry, uint8_t mask) {
  const uint8_t special = attr::kHidden | attr::kSystem | attr::kVolume | attr::kDirectory;
  return (entry & special & ~mask) == 0;
}

class PosixHost : public Host {
 public:
  uint16_t resolve(const std::string& name, bool for_create, std::string& path) override {
    return resolve_dos_name(name, for_create, path);
  }

  uint16_t open(const std::string& name, Access access, Handle& handle) override {
    handle = kNoHandle;
    int flags = access == Access::kRead ? O_RDONLY : access == Access::kWrite ? O_WRONLY : O_RDWR;
    // A link at the final name is not followed, and a FIFO or device is never waited on: the
    // file must be a regular one (see opened). O_NONBLOCK changes nothing for a regular file.
    flags |= O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    // A name written as this host writes paths is tried as it stands first: one walk of the
    // path instead of a stat and an open (a scan opens thousands of message files). Any
    // failure goes the whole way below, which also finds the name in another letter case.
    if (is_plain_path(name)) {
      int fd = ::open(name.c_str(), flags);
      if (fd >= 0) return opened(fd, handle);
    }
    std::string path;
    if (uint16_t rc = resolve(name, false, path)) return rc;
    int fd = ::open(path.c_str(), flags);
    // ENXIO: a FIFO that nobody reads, a socket or a device without its unit. No regular file
    // fails so; it is refused as opened() refuses the others.
    if (fd < 0) return errno == ENXIO ? refuse_not_regular(false) : dos_error_from_errno(errno);
    return opened(fd, handle);
  }

  uint16_t create(const std::string& name, Handle& handle) override {
    return create_with(name, O_CREAT | O_TRUNC, kSharedMode, handle);
  }

  uint16_t create_new(const std::string& name, Handle& handle, uint32_t mode) override {
    return create_with(name, O_CREAT | O_EXCL, static_cast<mode_t>(mode & 0777), handle);
  }

  uint16_t close(Handle handle) override {
    if (handle < 0) return dos::kInvalidHandle;
    return ::close(handle) == 0 ? dos::kOk : dos_error_from_errno(errno);
  }

  uint16_t read_at(Handle handle, int64_t offset, void* buffer, size_t count,
                   size_t& actual) override {
    actual = 0;
    if (offset < 0) return dos::kAccessDenied;
    auto* out = static_cast<char*>(buffer);
    while (actual < count) {
      ssize_t n = ::pread(handle, out + actual, count - actual, offset + actual);
      if (n < 0) {
        if (errno == EINTR) continue;
        return dos_error_from_errno(errno, false);
      }
      if (n == 0) break;
      actual += static_cast<size_t>(n);
    }
    return dos::kOk;
  }

  uint16_t write_at(Handle handle, int64_t offset, const void* buffer, size_t count) override {
    if (offset < 0) return dos::kAccessDenied;
    const auto* in = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < count) {
      ssize_t n = ::pwrite(handle, in + done, count - done, offset + done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return dos_error_from_errno(errno, true);
      }
      if (n == 0) return dos::kDiskFull;
      done += static_cast<size_t>(n);
    }
    return dos::kOk;
  }

  uint16_t size(Handle handle, int64_t& size) override {
    struct stat st;
    if (::fstat(handle, &st) != 0) return dos_error_from_errno(errno);
    size = st.st_size;
    return dos::kOk;
  }

  uint16_t truncate(Handle handle, int64_t size) override {
    return ::ftruncate(handle, size) == 0 ? dos::kOk : dos_error_from_errno(errno, true);
  }

  uint16_t commit(Handle handle) override {
    if (::fsync(handle) == 0 || errno == EINVAL || errno == EROFS) return dos::kOk;
    return dos_error_from_errno(errno, true);
  }

  void start_commit(Handle handle) override {
    (void)::sync_file_range(handle, 0, 0, SYNC_FILE_RANGE_WRITE);  // a hint: fsync decides
  }

  uint16_t lock(Handle handle, int64_t offset, int64_t length) override {
    return lock_op(handle, F_WRLCK, offset, length);
  }

  uint16_t unlock(Handle handle, int64_t offset, int64_t length) override {
    return lock_op(handle, F_UNLCK, offset, length);
  }

  uint16_t open_append(const std::string& name, bool create, Handle& handle, bool& created,
                       uint32_t mode) override {
    handle = kNoHandle;
    created = false;
    std::string path;
    if (uint16_t rc = resolve(name, create, path)) return rc;
    if (is_directory(path)) return refuse_not_regular(true);
    const int flags = O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    // An existing file is opened; a missing one is created exclusively, so that a file or link
    // that appears in between is never taken for our own.
    for (int attempt = 0; attempt < 2; ++attempt) {
      int fd = ::open(path.c_str(), flags);
      if (fd >= 0) return opened(fd, handle);
      if (errno == ENXIO) return refuse_not_regular(false);  // see open
      if (errno != ENOENT || !create) return dos_error_from_errno(errno);
      fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, static_cast<mode_t>(mode & 0777));
      if (fd >= 0) {
        handle = fd;
        created = true;
        return dos::kOk;
      }
      if (errno != EEXIST) return dos_error_from_errno(errno, true);
    }
    return dos::kFileExists;
  }

  uint16_t lock_whole(Handle handle) override { return lock_op(handle, F_WRLCK, 0, 0, true); }

  uint16_t unlock_whole(Handle handle) override { return lock_op(handle, F_UNLCK, 0, 0, true); }

  uint16_t open_directory(const std::string& name, Handle& handle) override {
    handle = kNoHandle;
    std::string dir = name;
    while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
    std::string path;
    if (uint16_t rc = resolve(dir, false, path)) return rc;
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return dos_error_from_errno(errno);
    handle = fd;
    return dos::kOk;
  }

  uint16_t open_in(Handle directory, const std::string& name, Handle& handle,
                   bool listed_regular) override {
    handle = kNoHandle;
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
      return dos::kPathNotFound;
    // As `open` for reading: no link followed, nothing waited on, no terminal taken, a regular
    // file only (asked here unless the search that listed it said so; see host.h).
    int fd = ::openat(directory, name.c_str(),
                      O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return errno == ENXIO ? refuse_not_regular(false) : dos_error_from_errno(errno);
    if (!listed_regular) return opened(fd, handle);
    handle = fd;
    return dos::kOk;
  }

  uint16_t same_file(Handle handle, const std::string& name) override {
    std::string path;
    if (resolve(name, false, path) != dos::kOk) return dos::kFileNotFound;
    struct stat open_st, name_st;
    if (::fstat(handle, &open_st) != 0) return dos_error_from_errno(errno);
    if (::lstat(path.c_str(), &name_st) != 0) return dos::kFileNotFound;
    return open_st.st_dev == name_st.st_dev && open_st.st_ino == name_st.st_ino
               ? dos::kOk
               : dos::kFileNotFound;
  }

  uint16_t commit_directory(const std::string& name) override {
    std::string path;
    if (uint16_t rc = resolve(name, true, path)) return rc;
    const size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : path.substr(0, slash);
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return dos_error_from_errno(errno);
    const uint16_t rc = commit(fd);
    ::close(fd);
    return rc;
  }

  uint16_t set_mode(Handle handle, uint32_t mode) override {
    return ::fchmod(handle, static_cast<mode_t>(mode & 07777)) == 0 ? dos::kOk
                                                                    : dos_error_from_errno(errno);
  }

  uint16_t may_write(const std::string& name) override {
    std::string path;
    if (uint16_t rc = resolve(name, false, path)) return rc;
    return ::access(path.c_str(), W_OK) == 0 ? dos::kOk : dos_error_from_errno(errno);
  }

  uint16_t exists_in(Handle dir, const std::string& name, bool& exists) override {
    exists = false;
    std::string found;
    uint16_t rc = name_in(dir, name, found);
    if (rc == dos::kFileNotFound) return dos::kOk;
    if (rc != 0) return rc;
    // A link is a taken name, whether it leads anywhere or not.
    struct stat st;
    if (::fstatat(dir, found.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return errno == ENOENT ? dos::kOk : dos_error_from_errno(errno);
    exists = !S_ISDIR(st.st_mode);
    return dos::kOk;
  }

  uint16_t create_new_in(Handle dir, const std::string& name, Handle& handle,
                         uint32_t mode) override {
    handle = kNoHandle;
    std::string found;
    const uint16_t rc = name_in(dir, name, found);
    if (rc == 0) return dos::kFileExists;  // that file, in whichever case
    if (rc != dos::kFileNotFound) return rc;
    const int fd = ::openat(dir, name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_CREAT | O_EXCL,
                            static_cast<mode_t>(mode & 0777));
    if (fd < 0) return dos_error_from_errno(errno, true);
    handle = fd;
    return dos::kOk;
  }

  uint16_t remove(const std::string& name) override {
    std::string path;
    if (uint16_t rc = resolve(name, false, path)) return rc;
    if (is_directory(path)) return refuse_not_regular(true);
    return ::unlink(path.c_str()) == 0 ? dos::kOk : dos_error_from_errno(errno);
  }

  uint16_t rename(const std::string& from, const std::string& to) override {
    std::string source, target;
    if (uint16_t rc = resolve(from, false, source)) return rc;
    if (uint16_t rc = resolve(to, true, target)) return rc;
    // As on DOS, a rename never replaces an existing file.
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
      return dos::kOk;
    if (errno != EINVAL && errno != ENOSYS) return dos_error_from_errno(errno);
    if (::link(source.c_str(), target.c_str()) != 0) return dos_error_from_errno(errno);
    ::unlink(source.c_str());
    return dos::kOk;
  }

  uint16_t replace(const std::string& from, const std::string& to) override {
    std::string source, target;
    if (uint16_t rc = resolve(from, false, source)) return rc;
    if (uint16_t rc = resolve(to, true, target)) return rc;
    return ::rename(source.c_str(), target.c_str()) == 0 ? dos::kOk : dos_error_from_errno(errno);
  }

  uint16_t find(const std::string& pattern, uint8_t attributes,
                std::vector<DirEntry>& entries) override {
    entries.clear();
    if (pattern.size() > kMaxPath) return dos::kPathNotFound;
    if (pattern.find('\0') != std::string::npos) return dos::kPathNotFound;
    std::string dir_part, last;
    split_pattern(pattern, dir_part, last);
    if (last.empty()) return dos::kFileNotFound;
    if (!has_wildcards(last)) {
      // One name: resolving all of it checks its directories and the name in one go. This is
      // the directory existence probe, the one place where "dir\NUL" finds the null device.
      std::string path;
      if (uint16_t rc = resolve_dos_name(pattern, false, path, true))
        return rc == dos::kFileNotFound ? dos::kFileNotFound : dos::kPathNotFound;
      DirEntry e;
      if (path == "/dev/null") {
        e.name = last;
        e.attributes = attr::kArchive;
      } else {
        struct stat st;
        if (!entry_stat(path, st)) return dos::kFileNotFound;
        e.name = path.substr(path.find_last_of('/') + 1);
        e.size = st.st_size;
        e.attributes = attributes_of(e.name, path, st);
        e.packed_time = packed_mtime(st);
      }
      if (!allowed(e.attributes, attributes)) return dos::kFileNotFound;
      entries.push_back(e);
      return dos::kOk;
    }
    std::string dir;
    if (dir_part.empty()) {
      dir = ".";
    } else if (resolve(dir_part, false, dir) != dos::kOk) {
      return dos::kPathNotFound;
    }
    if (!is_directory(dir)) return dos::kPathNotFound;
    uint16_t rc = scan_directory(dir, last, attributes, false, [&](const DirEntry& e) {
      entries.push_back(e);
      return true;
    });
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return rc;
  }

  uint16_t find_each(const std::string& pattern, uint8_t attributes,
                     const std::function<bool(const DirEntry&)>& visit) override {
    return walk(pattern, attributes, false, visit);
  }

  uint16_t find_names(const std::string& pattern, uint8_t attributes,
                      const std::function<bool(const DirEntry&)>& visit) override {
    return walk(pattern, attributes, true, visit);
  }

  uint16_t make_directory(const std::string& name) override {
    std::string path;
    if (uint16_t rc = resolve(name, true, path)) return rc;
    // Never writable by others, whatever the umask.
    return ::mkdir(path.c_str(), 0775) == 0 ? dos::kOk : dos_error_from_errno(errno);
  }

  uint16_t status(const std::string& name, FileStatus& st) override {
    st = FileStatus{};
    std::string path;
    if (uint16_t rc = resolve(name, false, path)) return rc;
    struct stat s;
    if (::lstat(path.c_str(), &s) != 0) return dos_error_from_errno(errno);
    fill_status(s, st);
    return dos::kOk;
  }

  uint16_t status_of(Handle handle, FileStatus& st) override {
    st = FileStatus{};
    struct stat s;
    if (::fstat(handle, &s) != 0) return dos_error_from_errno(errno);
    fill_status(s, st);
    return dos::kOk;
  }

  uint32_t user_id() override { return static_cast<uint32_t>(::geteuid()); }

  bool find_user(const std::string& name, uint32_t& id) override {
    std::vector<char> buffer(16384);
    struct passwd entry, *found = nullptr;
    if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
      return false;
    id = static_cast<uint32_t>(found->pw_uid);
    return true;
  }

  bool find_group(const std::string& name, uint32_t& id) override {
    std::vector<char> buffer(65536);
    struct group entry, *found = nullptr;
    if (::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
      return false;
    id = static_cast<uint32_t>(found->gr_gid);
    return true;
  }

  uint16_t make_temp_directory(const std::string& parent, const std::string& prefix,
                               std::string& path) override {
    path.clear();
    std::string dir;
    if (uint16_t rc = resolve(parent, false, dir)) return rc;
    if (!is_directory(dir)) return dos::kPathNotFound;
    if (prefix.find_first_of("/\\") != std::string::npos) return dos::kPathNotFound;
    const std::string templ = join_path(dir, prefix + "XXXXXX");
    if (templ.size() > kMaxPath) return dos::kPathNotFound;
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) return dos_error_from_errno(errno, true);  // mode 0700
    path = std::string(buf.data()) + "/";
    return dos::kOk;
  }

  uint16_t remove_directory(const std::string& name) override {
    std::string path;
    if (uint16_t rc = resolve(name, false, path)) return rc;
    return ::rmdir(path.c_str()) == 0 ? dos::kOk : dos_error_from_errno(errno);
  }

  std::string current_directory() override {
    char buf[4096];
    if (!::getcwd(buf, sizeof buf)) return ".";
    return buf;
  }

  uint16_t create_unique(const std::string& directory, std::string& name) override {
    name.clear();
    std::string dir;
    if (directory.empty()) {
      dir = "";
    } else if (uint16_t rc = resolve(directory, false, dir)) {
      return rc;
    } else if (!is_directory(dir)) {
      return dos::kPathNotFound;
    }
    std::string templ = join_path(dir, "rdXXXXXX");
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    int fd = ::mkstemp(buf.data());  // exclusive, mode 0600
    if (fd < 0) return dos_error_from_errno(errno, true);
    ::close(fd);
    name = buf.data();
    return dos::kOk;
  }

  std::string get_env(const std::string& name) override {
    const char* v = ::getenv(name.c_str());
    return v ? v : "";
  }

  void run(const std::string& program, const std::string& arguments, uint16_t& start_error,
           uint16_t& exit_code) override {
    start_error = 0;
    exit_code = 0;
    std::string path;
    if (uint16_t rc = resolve(program, false, path)) {
      start_error = rc;
      return;
    }
    std::vector<std::string> args{path};
    std::string word;
    for (char c : arguments) {
      if (c == ' ') {
        if (!word.empty()) args.push_back(word);
        word.clear();
      } else {
        word.push_back(c);
      }
    }
    if (!word.empty()) args.push_back(word);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    fflush(stdout);
    pid_t pid;
    int rc = start_program(path.c_str(), argv.data(), -1, -1, -1, false, pid);
    if (rc != 0) {
      start_error = dos_error_from_errno(rc);
      return;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) {
        exit_code = 0;
        return;
      }
    }
    if (WIFEXITED(status)) {
      exit_code = static_cast<uint16_t>(WEXITSTATUS(status) & 0xFF);
    } else if (WIFSIGNALED(status)) {
      exit_code = static_cast<uint16_t>(0x100 | (WTERMSIG(status) & 0xFF));
    }
  }

  void run_argv(const std::vector<std::string>& args, unsigned time_limit_s,
                ProgramRun& result) override {
    spawn(args, time_limit_s, -1, result);
  }

  void run_argv_to_file(const std::vector<std::string>& args, unsigned time_limit_s,
                        const std::string& output_file, ProgramRun& result) override {
    result = ProgramRun{};
    const int fd =
        ::open(output_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      result.start_error = dos_error_from_errno(errno, true);
      return;
    }
    spawn(args, time_limit_s, fd, result);
    ::close(fd);
  }

  // Starts args[0] with standard output into `out_fd`, or collected when it is -1.
  void spawn(const std::vector<std::string>& args, unsigned time_limit_s, int out_fd,
             ProgramRun& result) {
    result = ProgramRun{};
    if (args.empty()) {
      result.start_error = dos::kFileNotFound;
      return;
    }
    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
      result.start_error = dos_error_from_errno(errno);
      return;
    }
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
      result.start_error = dos_error_from_errno(errno);
      ::close(out_pipe[0]);
      ::close(out_pipe[1]);
      return;
    }
    const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd < 0) {
      result.start_error = dos_error_from_errno(errno);
      for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
      return;
    }
    std::vector<std::string> words = args;
    std::vector<char*> argv;
    for (auto& a : words) argv.push_back(a.data());
    argv.push_back(nullptr);
    fflush(stdout);
    // Its own process group, so that the time limit (and a stop) also ends what it started.
    pid_t pid;
    const int rc = start_program(words[0].c_str(), argv.data(), null_fd,
                                 out_fd >= 0 ? out_fd : out_pipe[1], err_pipe[1], true, pid);
    ::close(null_fd);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (rc != 0) {
      ::close(out_pipe[0]);
      ::close(err_pipe[0]);
      result.start_error = dos_error_from_errno(rc);
      return;
    }
    collect(pid, out_pipe[0], err_pipe[0], time_limit_s, result);
  }

  void catch_stop_signals() override {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = note_stop_signal;
    // Interrupted calls go on: every wait and transfer of this host finishes its job.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&action.sa_mask, signal_number);
    g_stop_signals_caught = 1;
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP})
      ::sigaction(signal_number, &action, nullptr);
  }

  int stop_requested() override { return g_stop_signal; }

  LocalTime now() override {
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tm;
    time_t t = ts.tv_sec;
    localtime_r(&t, &tm);
    LocalTime lt;
    lt.year = static_cast<uint16_t>(tm.tm_year + 1900);
    lt.month = static_cast<uint8_t>(tm.tm_mon + 1);
    lt.day = static_cast<uint8_t>(tm.tm_mday);
    lt.day_of_week = static_cast<uint8_t>(tm.tm_wday);
    lt.hour = static_cast<uint8_t>(tm.tm_hour);
    lt.minute = static_cast<uint8_t>(tm.tm_min);
    lt.second = static_cast<uint8_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
    lt.hundredths = static_cast<uint8_t>(ts.tv_nsec / 10000000);
    return lt;
  }

  void pause_ms(unsigned milliseconds) override {
    struct timespec ts {
      static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L
    };
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }

  void console_line(const std::string& text) override {
    fwrite(text.data(), 1, text.size(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
  }

  void error_line(const std::string& text) override {
    fwrite(text.data(), 1, text.size(), stderr);
    fputc('\n', stderr);
    fflush(stderr);
  }

  // Asked once. The locale is taken only for the question and then set back, so that nothing
  // else of the programs (case, character classes) changes with the user's locale.
  std::string console_charset() override {
    if (!console_charset_asked_) {
      console_charset_asked_ = true;
      const char* now = ::setlocale(LC_CTYPE, nullptr);
      const std::string before = now ? now : "C";
      if (::setlocale(LC_CTYPE, "") != nullptr) {
        const char* codeset = ::nl_langinfo(CODESET);
        console_charset_ = codeset ? codeset : "";
      }
      (void)::setlocale(LC_CTYPE, before.c_str());
    }
    return console_charset_;
  }

  void open_system_log(const std::string& ident, int facility) override {
    // openlog keeps the pointer: the name lives as long as the process.
    static std::string name;
    name = ident;
    ::openlog(name.c_str(), LOG_PID, facility);
    facility_ = facility;
  }

  void system_log(int level, const std::string& text) override {
    if (facility_ >= 0) ::syslog(facility_ | level, "%s", text.c_str());
  }

 private:
  int facility_ = -1;  // the system log's, once opened
  bool console_charset_asked_ = false;
  std::string console_charset_;
  // Only a regular file is a file here: a directory (which opens for reading on this host, and
  // never as a file on DOS), a FIFO, a socket or a device is refused as DOS refuses a
  // directory, with access denied.
  static uint16_t opened(int fd, Handle& handle) {
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      const int error = errno;
      ::close(fd);
      return dos_error_from_errno(error);
    }
    if (!S_ISREG(st.st_mode)) {
      ::close(fd);
      return refuse_not_regular(S_ISDIR(st.st_mode));
    }
    handle = fd;
    return dos::kOk;
  }

  // The entry of `dir` that `name` names: itself, else the first match without regard to case in
  // byte order (a link is an entry too). dos::kFileNotFound when there is none.
  static uint16_t name_in(Handle dir, const std::string& name, std::string& found) {
    if (name.empty() || name.size() > kMaxPath || name == "." || name == ".." ||
        name.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
      return dos::kPathNotFound;
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      found = name;
      return dos::kOk;
    }
    if (errno != ENOENT) return dos_error_from_errno(errno);
    // Only a name with letters has other spellings.
    bool letters = false;
    for (char c : name) letters = letters || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letters) return dos::kFileNotFound;
    const int copy = ::dup(dir);
    DIR* d = copy < 0 ? nullptr : ::fdopendir(copy);
    if (!d) {
      if (copy >= 0) ::close(copy);
      return dos_error_from_errno(errno);
    }
    ::rewinddir(d);
    bool any = false;
    errno = 0;
    while (struct dirent* e = ::readdir(d)) {
      const std::string entry = e->d_name;
      if (entry.size() == name.size() && strcasecmp(entry.c_str(), name.c_str()) == 0 &&
          (!any || entry < found)) {
        found = entry;
        any = true;
      }
      errno = 0;
    }
    const int error = errno;
    ::closedir(d);
    if (error != 0) return dos_error_from_errno(error);
    return any ? dos::kOk : dos::kFileNotFound;
  }

  // find_each, or find_names with `names_only`.
  uint16_t walk(const std::string& pattern, uint8_t attributes, bool names_only,
                const std::function<bool(const DirEntry&)>& visit) {
    std::string dir_part, last;
    split_pattern(pattern, dir_part, last);
    // Drive-relative patterns and single names go through find, which knows them all.
    if (!has_wildcards(last) || dir_part.empty() || dir_part.back() == ':' ||
        pattern.size() > kMaxPath || pattern.find('\0') != std::string::npos)
      return Host::find_each(pattern, attributes, visit);
    std::string dir;
    if (resolve(dir_part, false, dir) != dos::kOk || !is_directory(dir)) return dos::kPathNotFound;
    return scan_directory(dir, last, attributes, names_only, visit);
  }

  // The entries of `dir` matching the wildcard `last` and allowed by `attributes`, in directory
  // order, until `visit` returns false; dos::kFileNotFound when there is none. With
  // `names_only`, the type the directory records settles the attributes, and nothing is asked
  // per entry (a link, or a file system that records no type, is still looked at).
  uint16_t scan_directory(const std::string& dir, const std::string& last, uint8_t attributes,
                          bool names_only, const std::function<bool(const DirEntry&)>& visit) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return dos_error_from_errno(errno);
    bool any = false;
    DirEntry e;
    // readdir tells the end of the directory from a failed read only by errno.
    errno = 0;
    while (struct dirent* de = ::readdir(d)) {
      const char* name = de->d_name;
      if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
      if (!wild_match(last, name)) continue;
      e.name = name;
      e.size = 0;
      e.packed_time = 0;
      if (names_only && de->d_type != DT_UNKNOWN && de->d_type != DT_LNK) {
        e.attributes = type_attributes(e.name, de->d_type == DT_DIR, de->d_type == DT_REG);
      } else {
        std::string path = join_path(dir, name);
        struct stat st;
        if (!entry_stat(path, st)) continue;
        if (names_only) {
          e.attributes = type_attributes(e.name, S_ISDIR(st.st_mode), S_ISREG(st.st_mode));
        } else {
          e.size = st.st_size;
          e.attributes = attributes_of(e.name, path, st);
          e.packed_time = packed_mtime(st);
        }
      }
      if (!allowed(e.attributes, attributes)) continue;
      any = true;
      if (!visit(e)) {
        errno = 0;
        break;
      }
      errno = 0;
    }
    const int error = errno;
    ::closedir(d);
    // A listing cut short is a failed search, never "no more names".
    if (error != 0) return dos_error_from_errno(error);
    return any ? dos::kOk : dos::kFileNotFound;
  }

  uint16_t create_with(const std::string& name, int flags, mode_t mode, Handle& handle) {
    handle = kNoHandle;
    std::string path;
    if (uint16_t rc = resolve(name, true, path)) return rc;
    if (is_directory(path)) return refuse_not_regular(true);
    // Never through a link at the final name: a planted one would aim the write elsewhere. A
    // FIFO or device there is refused at once, as by open, rather than written into.
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | flags, mode);
    if (fd < 0)
      return errno == ENXIO ? refuse_not_regular(false) : dos_error_from_errno(errno, true);
    return opened(fd, handle);
  }

  static void fill_status(const struct stat& s, FileStatus& st) {
    st.regular = S_ISREG(s.st_mode);
    st.directory = S_ISDIR(s.st_mode);
    st.link = S_ISLNK(s.st_mode);
    st.owner = static_cast<uint32_t>(s.st_uid);
    st.group = static_cast<uint32_t>(s.st_gid);
    st.mode = static_cast<uint32_t>(s.st_mode & 07777);
    st.device = static_cast<uint64_t>(s.st_dev);
    st.inode = static_cast<uint64_t>(s.st_ino);
    st.links = static_cast<uint64_t>(s.st_nlink);
  }

  // `whole`: from 0 to any end (length 0); otherwise an empty region locks nothing.
  uint16_t lock_op(Handle handle, short type, int64_t offset, int64_t length, bool whole = false) {
    if (length <= 0 && !whole) return dos::kOk;
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = offset;
    fl.l_len = length;
    if (::fcntl(handle, F_OFD_SETLK, &fl) == 0) return dos::kOk;
    switch (errno) {
      case EAGAIN:
      case EACCES:
        return dos::kLockViolation;
      case EINVAL:
      case ENOLCK:
      case ENOSYS:
      case EOPNOTSUPP:
        return dos::kInvalidFunction;
      default:
        return dos_error_from_errno(errno);
    }
  }
};

}  // namespace

// Hosts that do not provide an operation report it as not supported.
namespace {

// Reads a child's two output pipes (both closed here) and waits for it; at the time limit its
// process group is killed. It ends when the child has ended, even if something it started
// keeps the pipes open.
void collect(pid_t pid, int out_fd, int err_fd, unsigned time_limit_s, ProgramRun& result) {
  constexpr size_t kKeep = 64 * 1024;
  struct timespec start;
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&result.output, &result.error_output};
  char buffer[4096];
  auto drain = [&](int wait_ms) {
    if (fds[0].fd < 0 && fds[1].fd < 0) return;
    const int ready = ::poll(fds, 2, wait_ms);
    for (int i = 0; i < 2 && ready > 0; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        const size_t room = kKeep - std::min(kKeep, sinks[i]->size());
        sinks[i]->append(buffer, std::min(room, static_cast<size_t>(got)));
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
  };
  int status = 0;
  bool ended = false;
  while (!ended) {
    drain(100);
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) {
      ended = done == pid;
      break;
    }
    if (time_limit_s > 0) {
      struct timespec now;
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      const long long spent =
          (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000LL;
      if (spent >= static_cast<long long>(time_limit_s) * 1000LL) {
        result.timed_out = true;
        ::kill(-pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ended = true;
      }
    }
  }
  // What is already in the pipes still counts; nothing more is waited for.
  for (int rounds = 0; rounds < 64 && (fds[0].fd >= 0 || fds[1].fd >= 0); ++rounds) drain(0);
  for (const struct pollfd& p : fds)
    if (p.fd >= 0) ::close(p.fd);
  if (!ended) return;
  if (WIFEXITED(status)) {
    result.exit_code = static_cast<uint16_t>(WEXITSTATUS(status) & 0xFF);
  } else if (WIFSIGNALED(status)) {
    result.exit_code = static_cast<uint16_t>(0x100 | (WTERMSIG(status) & 0xFF));
  }
}

}  // namespace

void Host::run_argv(const std::vector<std::string>&, unsigned, ProgramRun& result) {
  result = ProgramRun{};
  result.start_error = dos::kInvalidFunction;
}

void Host::run_argv_to_file(const std::vector<std::string>&, unsigned, const std::string&,
                            ProgramRun& result) {
  result = ProgramRun{};
  result.start_error = dos::kInvalidFunction;
}

uint16_t Host::open_append(const std::string&, bool, Handle& handle, bool& created, uint32_t) {
  handle = kNoHandle;
  created = false;
  return dos::kInvalidFunction;
}
uint16_t Host::lock_whole(Handle) { return dos::kInvalidFunction; }
uint16_t Host::unlock_whole(Handle) { return dos::kInvalidFunction; }
uint16_t Host::open_directory(const std::string&, Handle& handle) {
  handle = kNoHandle;
  return dos::kInvalidFunction;
}
uint16_t Host::open_in(Handle, const std::string&, Handle& handle, bool) {
  handle = kNoHandle;
  return dos::kInvalidFunction;
}
uint16_t Host::same_file(Handle, const std::string&) { return dos::kInvalidFunction; }
uint16_t Host::commit_directory(const std::string&) { return dos::kInvalidFunction; }
uint16_t Host::set_mode(Handle, uint32_t) { return dos::kInvalidFunction; }
uint16_t Host::may_write(const std::string&) { return dos::kInvalidFunction; }
uint16_t Host::exists_in(Handle, const std::string&, bool& exists) {
  exists = false;
  return dos::kInvalidFunction;
}
uint16_t Host::create_new_in(Handle, const std::string&, Handle& handle, uint32_t) {
  handle = kNoHandle;
  return dos::kInvalidFunction;
}
uint16_t Host::status(const std::string&, FileStatus& st) {
  st = FileStatus{};
  return dos::kInvalidFunction;
}
uint16_t Host::status_of(Handle, FileStatus& st) {
  st = FileStatus{};
  return dos::kInvalidFunction;
}
bool Host::find_user(const std::string&, uint32_t&) { return false; }
bool Host::find_group(const std::string&, uint32_t&) { return false; }
uint16_t Host::make_temp_directory(const std::string&, const std::string&, std::string& path) {
  path.clear();
  return dos::kInvalidFunction;
}
uint16_t Host::remove_directory(const std::string&) { return dos::kInvalidFunction; }

Host& posix_host() {
  static PosixHost host;
  return host;
}

}  // namespace platform
