// The page renderer (see page_renderer.h). The layout is ours, so that the page count is known
// before anything is drawn and every page can carry "Page n of m"; paps only draws the lines it
// is given (a form feed between pages, no line longer than a page is wide), and what it and
// ghostscript make is counted and compared with the layout before a sender sees it.
#include "tools/send/page_renderer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "app/charsets.h"
#include "msgbase/file_helpers.h"
#include "msgbase/text_helpers.h"
#include "platform/host.h"
#include "tools/send/fax_senders.h"

using platform::host;

namespace {

constexpr const char* kFont = "DejaVu Sans Mono 10";
// The font file paps finds through fontconfig; without it Pango would draw another font whose
// lines and widths the layout does not know.
constexpr const char* kFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
// Preview images at screen resolution: a page of about 830 by 1170 pixels.
constexpr const char* kPreviewResolution = "-r100";

// The characters of East Asian scripts that a monospaced page gives two columns (the wide and
// full-width ranges), drawn by a fallback font.
bool is_wide(uint32_t c) {
  static const std::pair<uint32_t, uint32_t> ranges[] = {
      {0x1100, 0x115F}, {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},  {0x4E00, 0x9FFF},
      {0xA000, 0xA4CF}, {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE30, 0xFE4F},  {0xFF00, 0xFF60},
      {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD}};
  for (const auto& [first, last] : ranges)
    if (c >= first && c <= last) return true;
  return false;
}

// The columns the character at byte `i` of valid UTF-8 takes, and its bytes in `length`.
size_t width_at(const std::string& utf8, size_t i, size_t& length) {
  const auto lead = static_cast<unsigned char>(utf8[i]);
  length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (i + length > utf8.size()) length = utf8.size() - i;
  uint32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) c = c << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
  return is_wide(c) ? 2 : 1;
}

size_t columns_of(const std::string& utf8) {
  size_t n = 0, length = 1;
  for (size_t i = 0; i < utf8.size(); i += length) n += width_at(utf8, i, length);
  return n;
}

// The byte offset of the first character that does not fit in `columns` columns.
size_t offset_at_column(const std::string& utf8, size_t columns) {
  size_t used = 0, length = 1;
  for (size_t i = 0; i < utf8.size(); i += length) {
    const size_t width = width_at(utf8, i, length);
    if (used + width > columns) return i;
    used += width;
  }
  return utf8.size();
}

// Tabs to blanks up to the next stop of eight columns counted from behind the margin; other
// control characters (paps would draw them as boxes or act on them) to blanks.
std::string expand_tabs(const std::string& line, const std::string& margin) {
  const size_t from =
      !margin.empty() && line.compare(0, margin.size(), margin) == 0 ? columns_of(margin) : 0;
  std::string out;
  size_t column = 0, length = 1;
  for (size_t i = 0; i < line.size(); i += length) {
    const char c = line[i];
    if (c == '\t') {
      const size_t stop = column < from ? from : from + ((column - from) / 8 + 1) * 8;
      out.append(stop - column, ' ');
      column = stop;
      length = 1;
      continue;
    }
    const auto byte = static_cast<unsigned char>(c);
    column += width_at(line, i, length);
    if (byte < 32 || byte == 127)
      out += ' ';
    else
      out.append(line, i, length);
  }
  return out;
}

std::string trimmed_after(const std::string& line, const std::string& label) {
  const std::string t = trim_left(line, ' ');
  return t.compare(0, label.size(), label) == 0 ? trim(t.substr(label.size()), ' ') : std::string();
}

// A charset as the "Chrs : " line names it: a name of a CHRS line or the iconv name relaydoc
// wrote; only letters, digits and hyphens, so that the file cannot steer iconv to a module.
std::string charset_named(const std::string& name) {
  if (name.empty() || name.size() > 20) return "";
  for (char c : name)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return "";
  const std::string alias = iconv_charset(name);
  if (!alias.empty()) return alias;
  return CharsetConverter(name, "UTF-8").usable() ? name : "";
}

std::string iso_date() {
  const platform::LocalTime t = host().now();
  return std::to_string(t.year) + "-" + pad_left(std::to_string(t.month), '0', 2) + "-" +
         pad_left(std::to_string(t.day), '0', 2);
}

// The files of `dir` that begin with `prefix` and end with `suffix`, in byte order: page
// order for names numbered with the same number of digits.
std::vector<std::string> made_files(const std::string& dir, const std::string& prefix,
                                    const std::string& suffix) {
  std::vector<platform::DirEntry> entries;
  std::vector<std::string> names;
  if (host().find(dir + prefix + "*" + suffix, 0, entries) != 0) return names;
  for (const platform::DirEntry& e : entries)
    if (e.name.compare(0, prefix.size(), prefix) == 0 && e.name.size() > suffix.size() &&
        e.name.compare(e.name.size() - suffix.size(), suffix.size(), suffix) == 0)
      names.push_back(e.name);
  std::sort(names.begin(), names.end());
  for (std::string& name : names) name = dir + name;
  return names;
}

// The page count a PostScript document of paps states in its trailer ("%%Pages: N" near its
// end; the header says "(atend)"); 0 when it has none. Only the tail is read: a document of a
// thousand pages is large.
size_t postscript_pages(const std::string& path) {
  platform::Handle h = platform::kNoHandle;
  if (host().open(path, platform::Access::kRead, h) != 0) return 0;
  int64_t size = 0;
  std::string tail(4096, '\0');
  size_t got = 0;
  const bool ok = host().size(h, size) == 0 && host().read_at(h, std::max<int64_t>(0, size - 4096),
                                                              tail.data(), tail.size(), got) == 0;
  (void)host().close(h);  // only read
  if (!ok) return 0;
  tail.resize(std::min(got, tail.size()));
  const std::string label = "%%Pages: ";
  const size_t at = tail.rfind(label);
  if (at == std::string::npos) return 0;
  const size_t start = at + label.size();
  if (start >= tail.size() || tail[start] < '0' || tail[start] > '9') return 0;
  return static_cast<size_t>(std::strtoul(tail.c_str() + start, nullptr, 10));
}

}  // namespace

std::string fax_text_charset(const std::string& text, const DeliverySettings& s) {
  if (!s.fax_charset.empty()) return s.fax_charset;
  // relaydoc writes the line directly below the header block's "Phone: " line.
  const std::vector<std::string> lines = text_lines(text);
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (trim_left(lines[i], ' ').rfind("Phone: ", 0) != 0) continue;
    const std::string named = charset_named(trimmed_after(lines[i + 1], kFaxCharsetLabel));
    if (!named.empty()) return named;
    break;
  }
  return s.text_charset.empty() ? "CP437" : s.text_charset;
}

std::string page_line(const std::string& title, const std::string& date, size_t n, size_t m,
                      size_t columns) {
  const std::string right = date + "   Page " + std::to_string(n) + " of " + std::to_string(m);
  const size_t room = columns > columns_of(right) + 3 ? columns - columns_of(right) - 3 : 0;
  std::string left = title;
  if (columns_of(left) > room) left = left.substr(0, offset_at_column(left, room));
  const size_t gap = columns - columns_of(right) - columns_of(left);
  return left + std::string(gap, ' ') + right;
}

FaxLayout lay_out_fax(const std::string& utf8_text, const PageLayoutOptions& o) {
  FaxLayout layout;
  const size_t columns = std::max<size_t>(o.columns, 40);
  const size_t lines = std::max<size_t>(o.lines, 4);
  std::vector<std::vector<std::string>> text_pages;
  std::string title, recipient;
  bool header_found = false;
  int after_phone = 0;  // lines since the header block's number, 1 right after it
  for (const std::string& page : fax_pages(utf8_text)) {
    std::vector<std::string> out;
    std::vector<std::string> raw = text_lines(page);
    for (size_t i = 0; i < raw.size(); ++i) {
      const std::string& line = raw[i];
      // The header block: "Date : " then "From : ". The pages before it are the cover.
      if (!header_found && trim_left(line, ' ').rfind("Date : ", 0) == 0 && i + 1 < raw.size() &&
          trim_left(raw[i + 1], ' ').rfind("From : ", 0) == 0) {
        header_found = true;
        layout.cover_pages = text_pages.size();
      }
      if (header_found && title.empty()) {
        const std::string t = trim_left(line, ' ');
        if (t.rfind("To   : ", 0) == 0 && recipient.empty())
          recipient = trimmed_after(line, "To   : ");
        // "Re: " stands after an empty line below the number (and the charset line).
        if (after_phone >= 2 && after_phone <= 4 && t.rfind("Re: ", 0) == 0)
          title = trimmed_after(line, "Re: ");
        // The charset line (directly below the number) is for this renderer, not the page.
        const bool charset_line = after_phone == 1 && t.rfind(kFaxCharsetLabel, 0) == 0;
        if (after_phone) ++after_phone;
        if (t.rfind("Phone: ", 0) == 0 && !after_phone) after_phone = 1;
        if (charset_line) continue;
      }
      std::string expanded = expand_tabs(line, o.margin);
      // A line wider than the page goes on in the next line, between characters.
      while (columns_of(expanded) > columns) {
        const size_t cut = std::max<size_t>(1, offset_at_column(expanded, columns));
        out.push_back(expanded.substr(0, cut));
        expanded = expanded.substr(cut);
      }
      out.push_back(expanded);
    }
    text_pages.push_back(out);
  }
  if (!header_found) layout.cover_pages = 0;
  // From the file: its tabs and control characters become blanks there too.
  title = expand_tabs(title.empty() ? recipient : title, "");

  // Cut the text pages to the page length, the cover's without a page line.
  std::vector<bool> numbered;
  size_t cover = 0;
  for (size_t p = 0; p < text_pages.size(); ++p) {
    const bool with_line = o.page_line && p >= layout.cover_pages;
    const size_t room = with_line ? lines - 2 : lines;
    const std::vector<std::string>& t = text_pages[p];
    size_t at = 0;
    do {
      const size_t n = std::min(room, t.size() - at);
      layout.pages.emplace_back(t.begin() + static_cast<std::ptrdiff_t>(at),
                                t.begin() + static_cast<std::ptrdiff_t>(at + n));
      numbered.push_back(with_line);
      if (p < layout.cover_pages) ++cover;
      at += n;
    } while (at < t.size());
  }
  layout.cover_pages = cover;
  const size_t m = layout.pages.size();
  for (size_t p = 0; p < m; ++p) {
    if (!numbered[p]) continue;
    std::vector<std::string>& page = layout.pages[p];
    page.insert(page.begin(), {page_line(title, o.date, p + 1, m, columns), ""});
  }
  return layout;
}

bool parse_render_form(const std::string& value, PageForm& form) {
  const std::string v = upper_text(trim(value, ' '));
  if (v == "PS")
    form = PageForm::kPostScript;
  else if (v == "TIFF")
    form = PageForm::kTiffPages;
  else if (v == "PDF")
    form = PageForm::kPdf;
  else
    return false;
  return true;
}

bool PageRenderer::find_programs(std::string& paps, std::string& gs, std::string& problem) {
  if (!find_sender_program("paps", paps)) {
    problem = "Renderer not found: paps (install paps)";
    return false;
  }
  if (!find_sender_program("gs", gs)) {
    problem = "Renderer not found: gs (install ghostscript)";
    return false;
  }
  if (!file_exists(kFontFile)) {
    problem = std::string("Font not found: ") + kFontFile + " (install fonts-dejavu-core)";
    return false;
  }
  return true;
}

bool PageRenderer::render(const std::string& path, const std::string& fax_dir, PageForm form,
                          std::vector<std::string>& files, size_t& pages, std::string& problem) {
  files.clear();
  pages = 0;
  std::string paps, gs;
  if (!find_programs(paps, gs, problem)) return false;
  std::string text;
  if (!read_fax_file(path, text)) {
    problem = "Unable to read fax file " + path;
    return false;
  }
  const std::string charset = fax_text_charset(text, settings_);
  const CharsetConverter to_unicode(charset, "UTF-8");
  if (!to_unicode.usable()) {
    problem = "Unable to decode " + charset + " text of " + path;
    return false;
  }
  PageLayoutOptions options;
  options.margin = margin_;
  options.date = iso_date();
  options.page_line = settings_.page_line;
  // A Ctrl-Z ends a text file, as everywhere this system reads one.
  const size_t eof = text.find('\x1a');
  if (eof != std::string::npos) text.resize(eof);
  const std::string unicode = to_unicode.convert(text);

  if (!scratch_.make(fax_dir)) {
    problem = "Unable to make a page directory in " + fax_dir;
    return false;
  }
  const std::string dir = scratch_.path();
  const std::string text_file = dir + "fax.txt", ps_file = dir + "fax.ps";
  const unsigned limit = settings_.time_limit;
  // A script that DejaVu Sans Mono lacks (Chinese, say) is drawn by a fallback font whose
  // lines stand a little taller than six to the inch, so that paps breaks pages sooner than the
  // layout: then the pages are laid out again, eight lines shorter each time (down to 32), and
  // the count checked anew.
  size_t expected = 0, drawn_pages = 0;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (attempt > 0) {
      options.lines -= 8;
      (void)host().remove(text_file);  // made again below; a failure there says so
      (void)host().remove(ps_file);
    }
    const FaxLayout layout = lay_out_fax(unicode, options);
    std::string laid_out;
    // The form feed stands at the end of a page's last line: after its line end it would take
    // a line of its own, and a full page would spill onto one more.
    for (size_t p = 0; p < layout.pages.size(); ++p) {
      if (p > 0) laid_out += '\f';
      for (size_t i = 0; i < layout.pages[p].size(); ++i)
        laid_out += (i > 0 ? "\n" : "") + layout.pages[p][i];
    }
    laid_out += '\n';
    if (!write_private_file(text_file, laid_out)) {
      problem = "Unable to write page file " + text_file;
      return false;
    }
    platform::ProgramRun drawn;
    host().run_argv_to_file(
        {paps, "--font=" + std::string(kFont), "--lpi=6", "--paper=a4", "--top-margin=36",
         "--bottom-margin=36", "--left-margin=36", "--right-margin=36", text_file},
        limit, ps_file, drawn);
    const SendOutcome outcome = program_outcome(drawn, paps, limit, "Renderer");
    if (!outcome.accepted) {
      problem = outcome.problem;
      return false;
    }
    expected = layout.pages.size();
    drawn_pages = postscript_pages(ps_file);
    if (drawn_pages <= expected) break;
  }
  if (drawn_pages != expected) {
    problem = "Renderer drew " + std::to_string(drawn_pages) + " pages of " +
              std::to_string(expected) + ": " + path;
    return false;
  }
  if (form == PageForm::kPostScript) {
    files = {ps_file};
    pages = expected;
    return true;
  }

  // Page files numbered with as many digits as the count needs, at least three.
  const size_t digits = std::max<size_t>(3, std::to_string(expected).size());
  const std::string number = "%0" + std::to_string(digits) + "d";
  const std::string resolution = settings_.fine ? "-r204x196" : "-r204x98";
  std::string device, output, suffix;
  switch (form) {
    case PageForm::kPdf:
      device = "pdfwrite", output = dir + "fax.pdf", suffix = ".pdf";
      break;
    case PageForm::kTiffPages:
      device = "tiffg3", output = dir + "page" + number + ".tif", suffix = ".tif";
      break;
    case PageForm::kG3Pages:
      device = "faxg3", output = dir + "page" + number + ".g3", suffix = ".g3";
      break;
    case PageForm::kPngPages:
      device = "pnggray", output = dir + "page" + number + ".png", suffix = ".png";
      break;
    case PageForm::kPostScript:
      break;
  }
  // SAFER: the document is data; ghostscript reads nothing but it.
  std::vector<std::string> words{gs,
                                 "-q",
                                 "-dSAFER",
                                 "--permit-file-read=" + dir,
                                 "-dNOPAUSE",
                                 "-dBATCH",
                                 "-sDEVICE=" + device,
                                 "-sPAPERSIZE=a4"};
  if (form == PageForm::kPngPages) {
    words.push_back(kPreviewResolution);
  } else if (form != PageForm::kPdf) {
    words.push_back(resolution);
  }
  words.insert(words.end(), {"-sOutputFile=" + output, ps_file});
  const SendOutcome outcome = run_sender_program(words, limit, "Renderer");
  if (!outcome.accepted) {
    problem = outcome.problem;
    return false;
  }
  files = made_files(dir, form == PageForm::kPdf ? "fax" : "page", suffix);
  const size_t made = form == PageForm::kPdf ? (files.size() == 1 ? expected : 0) : files.size();
  if (made != expected) {
    problem = "Renderer made " + std::to_string(made) + " pages of " + std::to_string(expected) +
              ": " + path;
    files.clear();
    return false;
  }
  for (const std::string& f : files)
    if (!set_file_mode(f, platform::kPrivateMode)) {
      problem = "Unable to protect page file " + f;
      files.clear();
      return false;
    }
  pages = expected;
  return true;
}
