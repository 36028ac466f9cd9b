// The pages of a fax file as they reach the paper, drawn once per job for every sender and for
// the preview: the text decoded to Unicode, laid out in pages (each after the cover with its page
// line), drawn by paps (Pango, DejaVu Sans Mono) into PostScript, and turned by ghostscript into
// fax pages, PDF or preview images. Every program runs without a shell, bounded by the time
// limit, in a scratch directory of the job that goes with the renderer.
#pragma once

#include <string>
#include <vector>

#include "app/delivery_settings.h"
#include "tools/send/scratch_directory.h"

// A page as paps draws it with the geometry below: A4, 36-point margins, DejaVu Sans Mono 10 at
// six lines to the inch.
constexpr size_t kPageColumns = 86;
constexpr size_t kPageLines = 64;

// The charset a fax file's text is decoded from: FAXCHARSET when set (relaydoc wrote the file
// in it), else the charset its header block's "Chrs : " line names, else TEXTCHARSET.
std::string fax_text_charset(const std::string& text, const DeliverySettings& settings);

struct PageLayoutOptions {
  std::string margin;     // LEFTMARGIN: tab stops count from behind it
  std::string date;       // the date of the page line, as 2027-01-04
  bool page_line = true;  // PAGELINE
  size_t columns = kPageColumns;
  size_t lines = kPageLines;
};

// The fax laid out in pages of UTF-8 lines, none longer than `columns` characters and no page
// longer than `lines`. The pages before the one that holds the header block are the cover;
// every page after them starts with the page line ("Page n of m", m counting every page) and
// an empty line. A text page longer than a page goes on on the next; tabs become blanks to the
// next stop of eight columns after the margin; the "Chrs : " line is left out.
struct FaxLayout {
  std::vector<std::vector<std::string>> pages;
  size_t cover_pages = 0;
};
FaxLayout lay_out_fax(const std::string& utf8_text, const PageLayoutOptions& options);

// The page line: the subject (or, without one, the recipient), the date and "Page n of m",
// within `columns` characters.
std::string page_line(const std::string& title, const std::string& date, size_t n, size_t m,
                      size_t columns);

// What a sender takes: one PostScript or PDF document, G3 TIFF pages, raw G3 pages, or PNG images
// for the preview.
enum class PageForm { kPostScript, kPdf, kTiffPages, kG3Pages, kPngPages };

// RENDERFORMAT's forms (PS, TIFF, PDF).
bool parse_render_form(const std::string& value, PageForm& form);

class PageRenderer {
 public:
  explicit PageRenderer(const DeliverySettings& settings, const std::string& margin)
      : settings_(settings), margin_(margin) {}

  // Finds paps, gs and the font; false with `problem` naming the Debian package to install.
  static bool find_programs(std::string& paps, std::string& gs, std::string& problem);

  // Renders the fax file `path` into `form` in a fresh scratch directory in `fax_dir`. `files`
  // are the page files in page order (one document for PostScript and PDF) and `pages` the
  // number of pages drawn, checked against the layout. False with `problem` for the log.
  bool render(const std::string& path, const std::string& fax_dir, PageForm form,
              std::vector<std::string>& files, size_t& pages, std::string& problem);

 private:
  const DeliverySettings& settings_;
  std::string margin_;
  ScratchDirectory scratch_;
};
