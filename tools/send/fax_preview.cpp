// The preview of a fax file's pages (see fax_preview.h). The pages are cut at each form feed as
// the EFAX sender cuts them, rendered in the fax directory's page directory under a unique stem,
// and only the finished images are moved into the operator's directory.
#include "tools/send/fax_preview.h"

#include <algorithm>

#include "app/clock_log.h"
#include "msgbase/file_helpers.h"
#include "msgbase/text_helpers.h"
#include "platform/host.h"
#include "tools/send/confined_files.h"
#include "tools/send/fax_senders.h"
#include "tools/send/hold_queue.h"
#include "tools/send/scratch_directory.h"
#include "tools/send/send_tool.h"

using platform::host;

namespace {

constexpr const char* kGhostscriptShare = "/usr/share/ghostscript/";
// Screen resolution: a page of about 830 by 1170 pixels, small enough to look at.
constexpr const char* kPreviewResolution = "-r100";

void say_problem(const std::string& text) { host().error_line(printable_text(text)); }

// Ghostscript's text printer, in the library directory of the installed version.
bool find_gslp(std::string& path) {
  std::vector<platform::DirEntry> versions;
  if (host().find(std::string(kGhostscriptShare) + "*", platform::attr::kDirectory, versions) != 0)
    return false;
  // Newest last in byte order within one major version; any that has the printer will do.
  for (auto v = versions.rbegin(); v != versions.rend(); ++v) {
    if (!(v->attributes & platform::attr::kDirectory) || v->name[0] == '.') continue;
    const std::string candidate = kGhostscriptShare + v->name + "/lib/gslp.ps";
    if (file_exists(candidate) && host().resolve(candidate, false, path) == 0) return true;
  }
  return false;
}

std::string directory_of(const std::string& path) {
  const size_t sep = path.find_last_of('/');
  return sep == std::string::npos ? std::string("./") : path.substr(0, sep + 1);
}

// The names of the files that begin with `prefix` exactly (searches ignore case) and continue
// as `wildcard` says, in byte order: page order for numbered names.
std::vector<std::string> matching(const std::string& dir, const std::string& prefix,
                                  const std::string& wildcard) {
  std::vector<platform::DirEntry> entries;
  std::vector<std::string> names;
  if (host().find(dir + prefix + wildcard, 0, entries) != 0) return names;
  for (const platform::DirEntry& e : entries)
    if (e.name.compare(0, prefix.size(), prefix) == 0) names.push_back(e.name);
  return names;
}

std::string page_number(size_t n) { return pad_left(std::to_string(n), '0', 3); }

}  // namespace

PreviewRenderer preview_renderer(const std::string& sender) {
  return sender == "EFAX" ? PreviewRenderer::kEfix : PreviewRenderer::kGhostscript;
}

int run_preview(ExportRun& run, const std::string& name, const std::string& png_dir) {
  const RunSettings& s = run.settings;
  if (int code = check_fax_name(name, "Name a file of the hold or fax out directory: "))
    return code;
  std::string path = s.hold_dir + name;
  if (s.hold_dir.empty() || !file_exists(path)) path = s.fax_out_dir + name;
  std::string text;
  if (!file_exists(path)) {
    say_problem("No fax file " + name + " in " + s.hold_dir + " or " + s.fax_out_dir);
    return kSendLeft;
  }
  const bool held = path == s.hold_dir + name;
  std::string reason, host_path;
  if (confine_file(path, held ? s.hold_dir : s.fax_out_dir, held ? "HOLDDIR" : "FAXOUT", s.delivery,
                   reason, host_path) == Confinement::kRefused) {
    say_problem("Not a held fax, " + reason + ": " + name);
    return kSendLeft;
  }
  if (!read_fax_file(path, text)) {
    say_problem("Unable to read " + path);
    return kSendLeft;
  }

  const PreviewRenderer renderer = preview_renderer(s.delivery.sender);
  std::string gs, gslp, efix;
  if (!find_sender_program("gs", gs)) {
    say_problem("Renderer not found: gs (install ghostscript)");
    return kSendLeft;
  }
  if (renderer == PreviewRenderer::kGhostscript && !find_gslp(gslp)) {
    say_problem("Renderer not found: gslp.ps under " + std::string(kGhostscriptShare));
    return kSendLeft;
  }
  if (renderer == PreviewRenderer::kEfix && !find_sender_program("efix", efix)) {
    say_problem("Renderer not found: efix (install efax)");
    return kSendLeft;
  }

  const std::string out_dir = with_backslash(png_dir);
  if (!file_exists(out_dir + "NUL") && host().make_directory(png_dir) != 0) {
    say_problem("Unable to make directory " + png_dir);
    return kSendNotWritten;
  }
  // A fresh directory of this run alone, removed with all it holds when the preview ends.
  ScratchDirectory scratch;
  if (!scratch.make(s.fax_dir)) {
    say_problem("Unable to write in " + s.fax_dir);
    return kSendNotWritten;
  }
  const std::string stem = scratch.path() + "fax";

  const std::vector<std::string> pages = fax_pages(text);
  std::vector<std::string> inputs;
  for (size_t i = 0; i < pages.size(); ++i) {
    const std::string page_text = stem + ".p" + page_number(i + 1) + ".txt";
    if (!write_private_file(page_text, pages[i])) {
      say_problem("Unable to write page file " + page_text);
      return kSendNotWritten;
    }
    if (renderer == PreviewRenderer::kGhostscript) {
      inputs.push_back(page_text);
      continue;
    }
    // efix draws the page as efax would send it; ghostscript only turns its bitmap into PNG.
    const std::string pattern = stem + ".p" + page_number(i + 1) + ".%03d";
    const SendOutcome made =
        run_sender_program({efix, "-i", "text", "-o", "ps", "-n", pattern, page_text},
                           s.delivery.time_limit, "Renderer");
    if (!made.accepted) {
      say_problem(made.problem);
      return kSendLeft;
    }
    for (const std::string& ps : matching(scratch.path(), "fax.p" + page_number(i + 1), ".0??"))
      inputs.push_back(scratch.path() + ps);
  }

  // SAFER: the text of a fax is data; ghostscript may read only the scratch pages and its
  // own printer.
  std::vector<std::string> words{gs,
                                 "-q",
                                 "-dSAFER",
                                 "--permit-file-read=" + scratch.path(),
                                 "-dNOPAUSE",
                                 "-dBATCH",
                                 "-sDEVICE=pnggray",
                                 kPreviewResolution,
                                 "-sOutputFile=" + stem + "-%03d.png"};
  if (renderer == PreviewRenderer::kGhostscript) {
    words.push_back("--permit-file-read=" + directory_of(gslp));
    // As faxspool prints text: bold Courier 10, no page headers.
    words.insert(words.end(), {"--", gslp, "-fCourier-Bold10", "-B"});
  }
  words.insert(words.end(), inputs.begin(), inputs.end());
  const SendOutcome rendered = run_sender_program(words, s.delivery.time_limit, "Renderer");
  if (!rendered.accepted) {
    say_problem(rendered.problem);
    return kSendLeft;
  }
  const std::vector<std::string> images = matching(scratch.path(), "fax", "-???.png");
  if (images.empty()) {
    say_problem("Renderer made no page of " + path);
    return kSendLeft;
  }

  // Pages of an earlier preview of this file go, so that the directory shows this one alone.
  for (const std::string& old : matching(out_dir, name, "-p???.png"))
    (void)host().remove(out_dir + old);  // one left over shows in the listing
  for (size_t i = 0; i < images.size(); ++i) {
    const std::string from = scratch.path() + images[i];
    const std::string target = out_dir + name + "-p" + page_number(i + 1) + ".png";
    // The image shows the fax: as private as the fax file, whatever the umask gave it.
    if (!set_file_mode(from, s.fax_mode) || move_file_new(from, target, s.fax_mode) != 0) {
      say_problem("Unable to write " + target);
      return kSendNotWritten;
    }
    host().console_line(printable_text(target));
  }
  return kSendOk;
}
