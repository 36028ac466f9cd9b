// The host layer: every service of the operating system that RelayDoc uses, behind one
// interface. The POSIX implementation maps DOS names, sharing, locks and error codes onto Linux.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// DOS error codes that the host layer reports (0 = success).
namespace dos {
constexpr uint16_t kOk = 0;
constexpr uint16_t kInvalidFunction = 1;  // also: no lock support on this file system
constexpr uint16_t kFileNotFound = 2;
constexpr uint16_t kPathNotFound = 3;  // also: a name longer than kMaxPath
constexpr uint16_t kTooManyOpenFiles = 4;
constexpr uint16_t kAccessDenied = 5;
constexpr uint16_t kInvalidHandle = 6;
constexpr uint16_t kOutOfMemory = 8;
constexpr uint16_t kBadFormat = 11;
constexpr uint16_t kSeekError = 25;
constexpr uint16_t kNotSameDevice = 17;
constexpr uint16_t kLockViolation = 33;
constexpr uint16_t kFileExists = 80;
constexpr uint16_t kReadFault = 100;
constexpr uint16_t kDiskFull = 101;
constexpr uint16_t kGeneralFailure = 31;
}  // namespace dos

// Longest path or file name accepted; a longer one is refused with dos::kPathNotFound.
constexpr size_t kMaxPath = 255;

// DOS directory entry attributes.
namespace attr {
constexpr uint8_t kReadOnly = 0x01;
constexpr uint8_t kHidden = 0x02;
constexpr uint8_t kSystem = 0x04;
constexpr uint8_t kVolume = 0x08;
constexpr uint8_t kDirectory = 0x10;
constexpr uint8_t kArchive = 0x20;
}  // namespace attr

enum class Access { kRead, kWrite, kReadWrite };

// Permission bits of a new file, taken less the umask. Others never get write access: a file
// that other programs share is shared through its group.
constexpr uint32_t kPrivateMode = 0600;
constexpr uint32_t kSharedMode = 0664;

// A host file handle; -1 when closed.
using Handle = int;
constexpr Handle kNoHandle = -1;

struct DirEntry {
  std::string name;  // the name as stored on this host (no directory part)
  int64_t size = 0;
  uint8_t attributes = 0;
  uint32_t packed_time = 0;  // DOS packed date and time of the last change
};

// Local time as the DOS clock gives it.
struct LocalTime {
  uint16_t year = 1980;
  uint8_t month = 1, day = 1;
  uint8_t day_of_week = 0;  // 0 = Sunday
  uint8_t hour = 0, minute = 0, second = 0, hundredths = 0;
};

// What a program started by run_argv did.
struct ProgramRun {
  uint16_t start_error = 0;          // DOS code of a failure to start it (0: it ran)
  uint16_t exit_code = 0;            // as for run: the exit status, or 0x100 + the signal number
  bool timed_out = false;            // killed at the time limit
  std::string output, error_output;  // its standard output and error, the first 64 KB of each
};

// What the system records of a directory entry, for the checks of who owns a file that a path
// in a file names.
struct FileStatus {
  bool regular = false, directory = false, link = false;
  uint32_t owner = 0, group = 0;
  uint32_t mode = 0;  // permission bits
  uint64_t device = 0, inode = 0, links = 0;
};

// The operations one file operation counter sees (fault injection and crash points).
enum class Op {
  kOpen,
  kCreate,
  kCreateNew,
  kClose,
  kRead,
  kWrite,
  kSize,
  kSeek,
  kTruncate,
  kDelete,
  kRename,
  kCommit,
  kLock,
  kUnlock,
  kFind,
  kMakeDir,
  kRun,
  kAccess,
};

class Host {
 public:
  virtual ~Host() = default;

  // Names. `resolve` turns a DOS or host name into an existing host path, or, when
  // `for_create` is set, the path where the named file is to be created (an existing file
  // of that name in another letter case is that file). Directories of the path must exist.
  [[nodiscard]] virtual uint16_t resolve(const std::string& name, bool for_create,
                                         std::string& path) = 0;

  // Files. Every file is opened deny-none: the access decides only read and write. Only a
  // regular file opens: a symbolic link at the final name is not followed (dos::kPathNotFound),
  // and a directory, FIFO, socket or device is refused at once (dos::kAccessDenied), never
  // waited on. Links in the directories above are followed.
  [[nodiscard]] virtual uint16_t open(const std::string& name, Access access, Handle& handle) = 0;
  // Creates the file or empties an existing one; opened for reading and writing.
  [[nodiscard]] virtual uint16_t create(const std::string& name, Handle& handle) = 0;
  // Creates a file that must not exist yet; dos::kFileExists if it does. `mode` is taken less
  // the umask: kPrivateMode for files that hold what only this user may read (fax files),
  // kSharedMode for files that other programs of this host open as their own (base files).
  [[nodiscard]] virtual uint16_t create_new(const std::string& name, Handle& handle,
                                            uint32_t mode = kPrivateMode) = 0;
  [[nodiscard]] virtual uint16_t close(Handle handle) = 0;
  // Reads up to `count` bytes at `offset`; fewer at the end of the file is no error.
  [[nodiscard]] virtual uint16_t read_at(Handle handle, int64_t offset, void* buffer, size_t count,
                                         size_t& actual) = 0;
  // Writes all `count` bytes at `offset`; a short write is dos::kDiskFull.
  [[nodiscard]] virtual uint16_t write_at(Handle handle, int64_t offset, const void* buffer,
                                          size_t count) = 0;
  [[nodiscard]] virtual uint16_t size(Handle handle, int64_t& size) = 0;
  // Positions the file for the transfers that follow (DOS function 42h). Every transfer of
  // this host names its offset, so there is nothing to move: a negative offset is refused.
  [[nodiscard]] virtual uint16_t seek(Handle handle, int64_t offset) {
    (void)handle;  // nothing to move on this host
    return offset < 0 ? dos::kSeekError : dos::kOk;
  }
  [[nodiscard]] virtual uint16_t truncate(Handle handle, int64_t size) = 0;
  [[nodiscard]] virtual uint16_t commit(Handle handle) = 0;
  // Starts writing the file's data to disk without waiting for it, so that a later commit of
  // it finds less to wait for. A hint only: it puts nothing on disk for sure.
  virtual void start_commit(Handle handle) { (void)handle; }
  // Exclusive region locks without waiting: dos::kLockViolation on a conflict, and
  // dos::kInvalidFunction where the file system has no lock support.
  [[nodiscard]] virtual uint16_t lock(Handle handle, int64_t offset, int64_t length) = 0;
  [[nodiscard]] virtual uint16_t unlock(Handle handle, int64_t offset, int64_t length) = 0;

  // Opens `name` for reading and appending: every write goes to the file's end as it is at
  // that moment, whatever the offset says. A symbolic link at the final name is refused
  // (dos::kPathNotFound), and so is anything but a regular file (dos::kAccessDenied); links in
  // the directories above are followed. With `create`, a missing file is created exclusively
  // with `mode` less the umask, and `created` says so.
  [[nodiscard]] virtual uint16_t open_append(const std::string& name, bool create, Handle& handle,
                                             bool& created, uint32_t mode = kPrivateMode);
  // Exclusive lock of the whole file, to any end it may grow to, without waiting; the codes of
  // `lock`. Open-file-description locks: other processes taking the same lock are excluded.
  [[nodiscard]] virtual uint16_t lock_whole(Handle handle);
  [[nodiscard]] virtual uint16_t unlock_whole(Handle handle);
  // A directory opened for the opens in it below (`name` a directory, with or without a
  // trailing separator); closed with `close`.
  [[nodiscard]] virtual uint16_t open_directory(const std::string& name, Handle& handle);
  // Opens the file `name` of the directory open as `directory` for reading, as `open` does:
  // one part, matched exactly (no other letter case), a regular file only, a link not
  // followed. It saves the walk of the whole path where many files of one directory are
  // opened (a scan of stored messages).
  //
  // `listed_regular`: a search of this directory listed `name` as a regular file, so its type
  // is not asked again (no fstat). What may have replaced it since is still harmless: a link
  // is not followed and a socket does not open (as without it); a FIFO or a directory opens,
  // without waiting, but every read of it fails (ESPIPE, EISDIR), so nothing is taken from
  // it; and a device node can only be made by root, or linked from the same file system by
  // someone who may read and write that device already.
  [[nodiscard]] virtual uint16_t open_in(Handle directory, const std::string& name, Handle& handle,
                                         bool listed_regular = false);
  // 0 when `name` (a link at the final name not followed) is the file open as `handle`;
  // dos::kFileNotFound when the name is gone or now names another file.
  [[nodiscard]] virtual uint16_t same_file(Handle handle, const std::string& name);
  // Puts the directory entry of `name` on disk: an fsync of the directory that holds it.
  [[nodiscard]] virtual uint16_t commit_directory(const std::string& name);
  // Sets the permission bits of an open file to exactly `mode` (the umask does not apply).
  [[nodiscard]] virtual uint16_t set_mode(Handle handle, uint32_t mode);
  // 0 when this process may write `name`, a file or a directory (dos::kAccessDenied when it
  // may not, also on a read-only file system).
  [[nodiscard]] virtual uint16_t may_write(const std::string& name);
  // The status of `name` itself: a link at the final name is that link, not its target.
  [[nodiscard]] virtual uint16_t status(const std::string& name, FileStatus& st);
  // The status of an open file.
  [[nodiscard]] virtual uint16_t status_of(Handle handle, FileStatus& st);
  // The user this process acts as (its effective user id).
  virtual uint32_t user_id() { return 0; }
  // The id of a user or group of this host by name; false when there is none.
  virtual bool find_user(const std::string& name, uint32_t& id);
  virtual bool find_group(const std::string& name, uint32_t& id);

  // Whether a file (not a directory) `name`, one part without a separator, is in the directory
  // open as `directory` (see open_directory): matched exactly, then without regard to case, as
  // `resolve` does; a link is a file here, whether it leads anywhere or not. A look-up that
  // fails otherwise than "not there" gives its code. With create_new_in, it saves the walk of
  // both whole paths for each job (the fax output and hold directories).
  [[nodiscard]] virtual uint16_t exists_in(Handle directory, const std::string& name, bool& exists);
  // create_new of `name` in `directory`: dos::kFileExists also when the name exists in another
  // letter case, or as a link.
  [[nodiscard]] virtual uint16_t create_new_in(Handle directory, const std::string& name,
                                               Handle& handle, uint32_t mode = kPrivateMode);

  [[nodiscard]] virtual uint16_t remove(const std::string& name) = 0;
  [[nodiscard]] virtual uint16_t rename(const std::string& from, const std::string& to) = 0;
  // Renames `from` over `to` in one step, replacing the file that `to` names: a file rewritten
  // whole is put in place so. dos::kInvalidFunction where the host cannot.
  [[nodiscard]] virtual uint16_t replace(const std::string& from, const std::string& to) {
    (void)from;
    (void)to;
    return dos::kInvalidFunction;
  }

  // Directory search: DOS wildcards in the last part; an entry is listed when its hidden,
  // system, volume and directory bits are all allowed by `attributes` (as DOS find-first).
  // Entries come in byte order of their names. No match is dos::kFileNotFound (or 18 on
  // DOS; callers only test for non-zero).
  [[nodiscard]] virtual uint16_t find(const std::string& pattern, uint8_t attributes,
                                      std::vector<DirEntry>& entries) = 0;
  // The same search, each entry handed to `visit` as it is found and in no particular order,
  // until `visit` returns false: for callers that must not hold a listing of thousands of names.
  [[nodiscard]] virtual uint16_t find_each(const std::string& pattern, uint8_t attributes,
                                           const std::function<bool(const DirEntry&)>& visit) {
    std::vector<DirEntry> entries;
    uint16_t rc = find(pattern, attributes, entries);
    for (const DirEntry& e : entries)
      if (!visit(e)) break;
    return rc;
  }
  // The same walk for callers that need only the names (the map of a directory of thousands
  // of stored messages): an entry carries at least its name and its directory, hidden and
  // archive bits; its size, time and read-only bit may be left 0, since finding them costs
  // system calls per entry. The attribute filter is that of `find`.
  [[nodiscard]] virtual uint16_t find_names(const std::string& pattern, uint8_t attributes,
                                            const std::function<bool(const DirEntry&)>& visit) {
    return find_each(pattern, attributes, visit);
  }
  [[nodiscard]] virtual uint16_t make_directory(const std::string& name) = 0;
  // A fresh directory of this process alone (mode 0700, whatever the umask) in the existing
  // directory `parent`, named `prefix` and six characters chosen so that it is new (mkdtemp);
  // `path` is its full host path, with a trailing "/".
  [[nodiscard]] virtual uint16_t make_temp_directory(const std::string& parent,
                                                     const std::string& prefix, std::string& path);
  // Removes an empty directory.
  [[nodiscard]] virtual uint16_t remove_directory(const std::string& name);
  // The current directory, as a host path without a trailing separator.
  virtual std::string current_directory() = 0;
  // A unique, new, empty file in `directory` (the current one when empty), created
  // exclusively with mode 0600; `name` is its full host path.
  [[nodiscard]] virtual uint16_t create_unique(const std::string& directory, std::string& name) = 0;

  // Environment; an unset variable is the empty text.
  virtual std::string get_env(const std::string& name) = 0;

  // Runs a program without a shell and waits for it. `start_error` is the DOS code of a
  // failure to start (0 when it ran); `exit_code` is its exit status in the low byte, or
  // 0x100 + the signal number when a signal ended it.
  virtual void run(const std::string& program, const std::string& arguments, uint16_t& start_error,
                   uint16_t& exit_code) = 0;
  // Runs argv[0] (a host path) with exactly the further arguments, one each, without a shell;
  // standard input is empty and both output streams are collected. A program still running
  // after `time_limit_s` seconds (0: no limit) is killed with the processes it started.
  virtual void run_argv(const std::vector<std::string>& argv, unsigned time_limit_s,
                        ProgramRun& result);
  // As run_argv, with standard output written into `output_file` (a host path) instead of
  // collected, for programs that write a document there: a new file, created exclusively and
  // owner-only, never through a link (start_error 80 when the name exists).
  virtual void run_argv_to_file(const std::vector<std::string>& argv, unsigned time_limit_s,
                                const std::string& output_file, ProgramRun& result);

  // Stops. Once `catch_stop_signals` has run, SIGTERM, SIGINT and SIGHUP no longer end the
  // process at once: the first one is recorded, and `stop_requested` returns its number (0
  // while none came), so that a program ends after the job at hand. Programs it starts get
  // the usual handling of these signals.
  virtual void catch_stop_signals() {}
  virtual int stop_requested() { return 0; }

  // Clock.
  virtual LocalTime now() = 0;
  virtual void pause_ms(unsigned milliseconds) = 0;

  // Console: one line to standard output, LF appended, flushed.
  virtual void console_line(const std::string& text) = 0;
  // Problems: one line to standard error, LF appended, flushed (a run from cron that went well
  // writes nothing there).
  virtual void error_line(const std::string& text) = 0;
  // The charset of the console's text as the user's locale names it (LC_ALL, LC_CTYPE, LANG):
  // "UTF-8", "ISO-8859-1", "ANSI_X3.4-1968" for the C locale. Empty when the locale is one this
  // host does not have: the console's charset is not known. The process's own locale stays "C".
  virtual std::string console_charset() { return ""; }

  // System log (syslog(3)): opened once with the program's name, which every line then carries
  // with the process id, and a facility (syslog.h's numbers, see system_log_facility); `level`
  // is one of log_level. Lines sent before it is opened, and by the host by default, go nowhere.
  virtual void open_system_log(const std::string& ident, int facility) {
    (void)ident;  // no system log by default
    (void)facility;
  }
  virtual void system_log(int level, const std::string& text) {
    (void)level;  // no system log by default
    (void)text;
  }
};

// Levels of system log lines, as syslog.h numbers them.
namespace log_level {
constexpr int kError = 3;    // LOG_ERR
constexpr int kWarning = 4;  // LOG_WARNING
constexpr int kInfo = 6;     // LOG_INFO
}  // namespace log_level

// The facility that `name` (DAEMON, USER, MAIL, LOCAL0 ... LOCAL7 and the others of syslog.h,
// in any case) names, in syslog.h's numbers; false for a name that names none.
bool system_log_facility(const std::string& name, int& facility);

// The host in use. By default the POSIX host; in a build with the tests, wrapped by the test
// hooks that the environment asks for (RELAYDOC_TEST_CLOCK, RELAYDOC_TEST_FAULT; see
// test_hooks.h). A build without the tests holds no test hook.
Host& host();
// Replaces the host in use (tests); nullptr restores the default. The caller keeps ownership.
void set_host(Host* replacement);

// The POSIX host itself.
Host& posix_host();

// Packed DOS stamp (date in the high word) of a local time; seconds are halved. The one
// packer of DOS stamps: calendar fields from elsewhere are packed through it too.
uint32_t pack_dos_time(const LocalTime& t);

// Maps a host errno to a DOS code; `writing` tells EIO apart. The errno is remembered as the
// reason of that code (see host_error_reason).
uint16_t dos_error_from_errno(int error, bool writing = false);
// Remembers the host error behind a DOS code that an operation returned: dos_error_from_errno
// does it for every failure it maps, and a test host that fails an operation records its code
// with the errno 0, so that an earlier reason is not taken for it.
void note_host_error(int error, uint16_t code);
// The system's own words for a failure that the host layer reported as `code`: the strerror
// text of the last host error that gave that code, else of the errno that the code stands for
// ("No such file or directory" for 2 and 3, "Permission denied" for 5, "No space left on
// device" for 101, ...); "Is a directory" and "Not a regular file" for a name that the host
// refused as no regular file (access denied). Empty for 0 and for codes that are not the
// host's (a format's own).
std::string host_error_reason(uint16_t code);

}  // namespace platform
