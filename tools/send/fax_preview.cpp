// The preview of a fax file's pages (see fax_preview.h): the page renderer draws the pages
// exactly as it draws them for the sender, as PNG images in its scratch directory, and only the
// finished images are moved into the operator's directory.
#include "tools/send/fax_preview.h"

#include <algorithm>

#include "app/clock_log.h"
#include "msgbase/file_copies.h"
#include "msgbase/file_helpers.h"
#include "msgbase/text_helpers.h"
#include "platform/host.h"
#include "queue/hold_directory.h"
#include "tools/send/confined_files.h"
#include "tools/send/fax_senders.h"
#include "tools/send/hold_queue.h"
#include "tools/send/page_renderer.h"
#include "tools/send/scratch_directory.h"
#include "tools/send/send_tool.h"

using platform::host;

namespace {

void say_problem(const std::string& text) {
  host().error_line("relaydoc-send: " + printable_text(text));
}

// The images of an earlier preview of `name` in `dir`: NAME-p, digits, ".png".
std::vector<std::string> earlier_images(const std::string& dir, const std::string& name) {
  std::vector<platform::DirEntry> entries;
  std::vector<std::string> names;
  if (host().find(dir + name + "-p*.png", 0, entries) != 0) return names;
  const std::string prefix = name + "-p";
  for (const platform::DirEntry& e : entries) {
    if (e.name.compare(0, prefix.size(), prefix) != 0 || e.name.size() <= prefix.size() + 4)
      continue;
    const std::string digits = e.name.substr(prefix.size(), e.name.size() - prefix.size() - 4);
    if (digits.find_first_not_of("0123456789") == std::string::npos) names.push_back(e.name);
  }
  return names;
}

}  // namespace

int run_preview(SendRun& run, const std::string& name, const std::string& png_dir) {
  const RunSettings& s = run.settings;
  if (int code = check_fax_name(name, "Name a file of the hold or fax out directory: "))
    return code;
  std::string path = held_fax_path(s.hold_dir, name);
  if (s.hold_dir.empty() || !file_exists(path)) path = s.fax_out_dir + name;
  if (!file_exists(path)) {
    say_problem("No fax file " + name + " in " + s.hold_dir + " or " + s.fax_out_dir);
    return kSendLeft;
  }
  const bool held = path == held_fax_path(s.hold_dir, name);
  std::string reason, host_path;
  if (confine_file(path, held ? s.hold_dir : s.fax_out_dir, held ? "HOLDDIR" : "FAXOUT", s.delivery,
                   reason, host_path) == Confinement::kRefused) {
    say_problem("Not a held fax, " + reason + ": " + name);
    return kSendLeft;
  }
  // The programs first: without them nothing is made.
  std::string paps, gs, missing;
  if (!PageRenderer::find_programs(paps, gs, missing)) {
    say_problem(missing);
    return kSendLeft;
  }

  const std::string out_dir = with_backslash(png_dir);
  if (!file_exists(out_dir + "NUL") && host().make_directory(png_dir) != 0) {
    say_problem("Unable to make directory " + png_dir);
    return kSendNotWritten;
  }
  PageRenderer renderer(s.delivery, s.left_margin);
  std::vector<std::string> images;
  size_t pages = 0;
  std::string problem;
  if (!renderer.render(host_path.empty() ? path : host_path, s.fax_dir, PageForm::kPngPages, images,
                       pages, problem)) {
    say_problem(problem);
    return kSendLeft;
  }

  // Pages of an earlier preview of this file go, so that the directory shows this one alone.
  for (const std::string& old : earlier_images(out_dir, name))
    (void)host().remove(out_dir + old);  // one left over shows in the listing
  // Named with as many digits as the count needs (at least three), so that they sort in page
  // order.
  const size_t digits = std::max<size_t>(3, std::to_string(images.size()).size());
  for (size_t i = 0; i < images.size(); ++i) {
    const std::string& from = images[i];
    const std::string target =
        out_dir + name + "-p" + pad_left(std::to_string(i + 1), '0', digits) + ".png";
    // The image shows the fax: as private as the fax file, whatever the umask gave it.
    if (!set_file_mode(from, s.fax_mode) || move_file_new(from, target, s.fax_mode) != 0) {
      say_problem("Unable to write " + target);
      return kSendNotWritten;
    }
    host().console_line(printable_text(target));
  }
  return kSendOk;
}
