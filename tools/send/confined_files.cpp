// The confinement of the files relaydoc-send takes (see confined_files.h).
#include "tools/send/confined_files.h"

#include "platform/dos_names.h"

using platform::host;

namespace {

// Decides whether a file may be taken or obeyed, from its place, its kind and its owner. Both
// public paths share one ownership rule: this user, or the configured owner user or group; root
// counts only for queue files. confine_file starts from a name, compares directories by identity
// rather than by spelling, and only then looks at the file itself. The queue check works on a
// status the caller already has and answers with a reason, empty when there is no objection.
bool owned_as_allowed(const platform::FileStatus& st, const DeliverySettings& owners,
                      bool root_too) {
  return st.owner == host().user_id() || (root_too && st.owner == 0) ||
         (owners.owner_user_set && st.owner == owners.owner_user) ||
         (owners.owner_group_set && st.group == owners.owner_group);
}

// The directory itself, whatever spelling or link leads to it: "dir/." follows them all.
bool same_directory(const std::string& a, const std::string& b) {
  platform::FileStatus sa, sb;
  // Inode numbers are unique only within one device, so both must agree. A directory that cannot
  // be looked up matches nothing.
  return host().status(a + ".", sa) == 0 && host().status(b + ".", sb) == 0 && sa.directory &&
         sb.directory && sa.device == sb.device && sa.inode == sb.inode;
}

std::string with_separator(const std::string& dir) {
  // same_directory appends "." directly, so the separator must be there: "out" becomes "out/",
  // while "C:" stays as it is.
  if (dir.empty()) return "./";
  const char last = dir.back();
  return last == '/' || last == '\\' || last == ':' ? dir : dir + "/";
}

}  // namespace

Confinement confine_file(const std::string& name, const std::string& dir, const std::string& label,
                         const DeliverySettings& owners, std::string& reason,
                         std::string& host_path) {
  reason.clear();
  host_path.clear();
  // "a/b/x.fax" splits into "a/b/" and "x.fax"; a bare name belongs to the current directory.
  const size_t cut = name.find_last_of("/\\");
  const std::string directory = cut == std::string::npos ? "./" : name.substr(0, cut + 1);
  const std::string last = cut == std::string::npos ? name : name.substr(cut + 1);
  if (last.empty() || last == "." || last == ".." ||
      !same_directory(directory, with_separator(dir))) {
    reason = "outside " + label;
    return Confinement::kRefused;
  }
  platform::FileStatus st;
  const uint16_t code = host().status(name, st);
  // Comes after the directory test, so a name in another directory is refused, not reported
  // missing. Both output strings stay empty here.
  if (code == platform::dos::kFileNotFound || code == platform::dos::kPathNotFound)
    return Confinement::kMissing;
  if (code != 0 || !st.regular || platform::is_dos_device_name(last)) {
    reason = "not a regular file";
    return Confinement::kRefused;
  }
  // A second name of the file may be anywhere: a hard link to a file of another user.
  if (st.links != 1) {
    reason = "linked elsewhere";
    return Confinement::kRefused;
  }
  // Root's files are not accepted here, unlike in queue_file_refusal.
  if (!owned_as_allowed(st, owners, false)) {
    reason = "owned by uid " + std::to_string(st.owner);
    return Confinement::kRefused;
  }
  if (host().resolve(name, false, host_path) != 0) {
    reason = "not a regular file";
    return Confinement::kRefused;
  }
  return Confinement::kTaken;
}

std::string queue_file_refusal(const platform::FileStatus& st, const DeliverySettings& owners,
                               const std::string& label) {
  if (!st.regular) return label + " not a regular file";
  if (!owned_as_allowed(st, owners, true))
    return label + " owned by uid " + std::to_string(st.owner);
  // Tests the write bit for others: mode 0646 is refused, 0644 is not.
  if (st.mode & 0002) return label + " writable by others";
  return "";
}

std::string batch_file_refusal(const platform::FileStatus& st, const DeliverySettings& owners) {
  return queue_file_refusal(st, owners, "batch file");
}
