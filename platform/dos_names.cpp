// DOS names on this host: resolution of DOS and host names, case-insensitive lookup and DOS
// wildcards (the rules are at the top of dos_names.h).
#include "platform/dos_names.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/host.h"

namespace platform {

namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }

unsigned char ascii_lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }
unsigned char ascii_upper(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

bool equal_nocase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

bool wild_match(const char* p, const char* n) {
  while (*p) {
    if (*p == '*') {
      while (*p == '*') ++p;
      if (!*p) return true;
      for (const char* s = n; *s; ++s)
        if (wild_match(p, s)) return true;
      return wild_match(p, n + strlen(n));
    }
    if (*p == '.' && p[1] == '*' && !*n) {
      const char* q = p + 1;
      while (*q == '*') ++q;
      if (!*q) return true;
    }
    if (!*n) return false;
    if (*p != '?' && ascii_lower(*p) != ascii_lower(*n)) return false;
    ++p;
    ++n;
  }
  return !*n;
}

std::string base_name(const std::string& part) { return part.substr(0, part.find('.')); }

bool is_nul_name(const std::string& part) { return equal_nocase(base_name(part), "NUL"); }

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Names with at most this many letters are looked up by trying their case variants, which costs
// a few stat calls instead of reading a directory that may hold thousands of message files.
constexpr size_t kMaxVariantLetters = 4;

// Case-insensitive lookup of `part` in `dir`: the first match in byte order.
bool find_nocase(const std::string& dir, const std::string& part, std::string& found) {
  std::vector<size_t> letters;
  for (size_t i = 0; i < part.size(); ++i)
    if (ascii_lower(part[i]) != ascii_upper(part[i])) letters.push_back(i);
  if (letters.size() <= kMaxVariantLetters) {
    // Upper-case letters sort before lower-case ones, so counting up with the first letter as
    // the highest bit visits the variants in byte order: the first that exists is the match.
    const size_t count = size_t{1} << letters.size();
    for (size_t v = 0; v < count; ++v) {
      std::string name = part;
      for (size_t k = 0; k < letters.size(); ++k) {
        const bool lower = (v >> (letters.size() - 1 - k)) & 1;
        char& c = name[letters[k]];
        c = static_cast<char>(lower ? ascii_lower(c) : ascii_upper(c));
      }
      struct stat st;
      if (::lstat(join_path(dir, name).c_str(), &st) == 0) {
        found = name;
        return true;
      }
    }
    return false;
  }
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return false;
  bool any = false;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (equal_nocase(name, part) && (!any || name < found)) {
      found = name;
      any = true;
    }
  }
  ::closedir(d);
  return any;
}

}  // namespace

bool wild_match(const std::string& pattern, const std::string& name) {
  return wild_match(pattern.c_str(), name.c_str());
}

bool has_wildcards(const std::string& part) {
  return part.find_first_of("*?") != std::string::npos;
}

void split_pattern(const std::string& pattern, std::string& directory, std::string& last) {
  const size_t cut = pattern.find_last_of("/\\");
  if (cut != std::string::npos) {
    directory = pattern.substr(0, cut + 1);
    last = pattern.substr(cut + 1);
  } else if (pattern.size() >= 2 && pattern[1] == ':') {
    directory = pattern.substr(0, 2);
    last = pattern.substr(2);
  } else {
    directory.clear();
    last = pattern;
  }
}

std::string join_path(const std::string& dir, const std::string& part) {
  if (dir.empty()) return part;
  if (dir.back() == '/') return dir + part;
  return dir + "/" + part;
}

bool is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_dos_device_name(const std::string& name) {
  const size_t cut = name.find_last_of("/\\:");
  const std::string base = base_name(cut == std::string::npos ? name : name.substr(cut + 1));
  for (const char* device : {"NUL", "CON", "AUX", "PRN"})
    if (equal_nocase(base, device)) return true;
  if (base.size() != 4 || base[3] < '1' || base[3] > '9') return false;
  const std::string head = base.substr(0, 3);
  return equal_nocase(head, "COM") || equal_nocase(head, "LPT");
}

uint16_t resolve_dos_name(const std::string& name, bool for_create, std::string& path,
                          bool nul_probe) {
  path.clear();
  if (name.size() > kMaxPath) return dos::kPathNotFound;
  if (name.empty()) return dos::kFileNotFound;
  // The system ends a name at a NUL byte: passed on, such a name would open a shorter path.
  if (name.find('\0') != std::string::npos) return dos::kPathNotFound;
  std::string rest = name;
  std::string cur;
  if (rest.size() >= 2 && rest[1] == ':' && isalpha(static_cast<unsigned char>(rest[0]))) {
    char letter = static_cast<char>(toupper(static_cast<unsigned char>(rest[0])));
    const char* root = ::getenv((std::string("RELAYDOC_DRIVE_") + letter).c_str());
    if (!root || !*root) return dos::kPathNotFound;
    cur = root;
    rest = rest.substr(2);
  } else if (is_sep(rest[0])) {
    cur = "/";
  }
  std::vector<std::string> parts;
  std::string part;
  for (char c : rest) {
    if (is_sep(c)) {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty()) parts.push_back(part);
  if (parts.empty()) {
    path = cur.empty() ? "." : cur;
    return is_directory(path) ? dos::kOk : dos::kPathNotFound;
  }
  // A path whose every part exists as written is the common case: one stat settles it.
  {
    std::string whole = cur;
    for (const std::string& p : parts) whole = join_path(whole, p);
    if (exists(whole)) {
      path = whole;
      return dos::kOk;
    }
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    const std::string& p = parts[i];
    std::string candidate = join_path(cur, p);
    struct stat st;
    if (::lstat(candidate.c_str(), &st) == 0) {
      cur = candidate;
    } else {
      std::string found;
      if (p != "." && p != ".." && find_nocase(cur, p, found)) {
        cur = join_path(cur, found);
      } else if (last && nul_probe && is_nul_name(p) && is_directory(cur.empty() ? "." : cur)) {
        path = "/dev/null";
        return dos::kOk;
      } else if (last && for_create) {
        if (!cur.empty() && !is_directory(cur)) return dos::kPathNotFound;
        path = candidate;
        return dos::kOk;
      } else {
        return last ? dos::kFileNotFound : dos::kPathNotFound;
      }
    }
    if (!last && !is_directory(cur)) return dos::kPathNotFound;
  }
  path = cur;
  return dos::kOk;
}

}  // namespace platform
