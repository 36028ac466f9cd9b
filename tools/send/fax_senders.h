// The fax senders relaydoc-send hands a job to: each is a program of this host, run without a
// shell, with the fax file and the number as separate arguments.
#pragma once

#include <string>
#include <vector>

#include "app/delivery_settings.h"
#include "platform/host.h"

struct SendJob {
  std::string file;   // the fax file as this host names it
  std::string phone;  // the number as queued (no blanks)
  // Who asked for it and what about (may be empty): the requester's name and network address,
  // and the fax subject, each handed to the sender as one argument.
  std::string requester, address, subject;
  std::string job_id;  // the sender's job id, for STATUSCOMMAND's %J
};

// The number as the sender dials it: a leading "+" becomes INTERNATIONALPREFIX where one is set.
std::string dialled_number(const DeliverySettings& settings, const std::string& phone);

// What became of one hand-over.
struct SendOutcome {
  bool accepted = false;
  std::string problem;     // why not, for the log: the sender's code and first line of output
  std::string sender_job;  // accepted: the job id the sender gave, empty when it gave none
  size_t pages = 0;        // accepted: the pages handed over (0 for COMMAND without %R)
};

// The name of the scratch directories made in the fax directory for the pages of a run (the
// name, a "." and six characters).
constexpr const char* kPagesName = "RELAYSND.PGS";

// A fax file larger than kMaxFaxFile (delivery_settings.h) is not read.
// Reads a whole fax file; false when it cannot be read whole.
bool read_fax_file(const std::string& name, std::string& text);

// The words of a SENDCOMMAND template with %F (fax file), %P (number as queued), %N (its
// digits), %R (the rendered files: a word "%R" of its own is one argument per file, a %R within
// a word the first), %S (the requester's name), %A (their address), %T (the fax subject), %J
// (the sender's job id, for STATUSCOMMAND) and %% filled in; each word of the template stays one
// argument, whatever the values hold. The first word is the program.
std::vector<std::string> command_words(const std::string& command_template, const SendJob& job,
                                       const std::vector<std::string>& rendered = {});

// The full path of a program: a name with a separator as it stands, a bare name along PATH
// (never the current directory). False when there is none.
bool find_sender_program(const std::string& name, std::string& path);

// The lines of a text, each without its LF or CR LF.
std::vector<std::string> text_lines(const std::string& text);

// The text of a fax file cut into its pages at each form feed (a page break line of the cover
// page); a page never ends with the form feed's line end.
std::vector<std::string> fax_pages(const std::string& text);

// Whether the sender takes rendered pages (every sender but a COMMAND without %R).
bool sender_renders(const DeliverySettings& settings);

// The sender's command for a job whose pages were drawn into `files`: the program, its
// options, the number, and (but for COMMAND, whose template places them) the page files.
std::vector<std::string> sender_words(const DeliverySettings& settings, const SendJob& job,
                                      const std::vector<std::string>& files);

// Hands the job to the sender that the settings name: its pages drawn once by the page
// renderer in a scratch directory of the fax directory (`margin`: LEFTMARGIN), in the form the
// sender takes best, and every page handed over in page order.
SendOutcome hand_over(const DeliverySettings& settings, const std::string& fax_dir,
                      const std::string& margin, const SendJob& job);

// What a program said last, for a log line: the last line of its error output that is not
// empty (else of its output), "(no output)" when it said nothing.
std::string last_words(const platform::ProgramRun& run);

// The outcome of a program run by run_argv: `role` names it when it failed.
SendOutcome program_outcome(const platform::ProgramRun& run, const std::string& program,
                            unsigned time_limit, const std::string& role);

// Runs one program of a sender; the outcome names it (as `role`) when it fails.
SendOutcome run_sender_program(const std::vector<std::string>& words, unsigned time_limit,
                               const std::string& role = "Sender");
