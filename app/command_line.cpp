// The command line (see command_line.h).
#include "app/command_line.h"

#include "app/option_reader.h"
#include "msgbase/text_helpers.h"
#include "platform/host.h"
#include "platform/version.h"

using platform::host;

namespace {

// Turns the arguments into run options and settles at once the runs that only show something.
// parse_command_line has read_command_line walk the options in the order given, copies the result
// into the run's state, and then acts on the outcome. Help and version print to standard output
// and end with exit code 0; a mistake prints to standard error and ends with 1. Output goes
// through the host, one line at a time.
enum OptionId { kConfig, kCover, kQuiet, kLog, kDryRun, kHelp, kVersion };

// A null last column marks an option without a value; otherwise it is the word used in "/C: a FILE
// is needed". Help has two rows because a row holds one letter.
constexpr OptionSpec kOptions[] = {
    {kConfig, 'C', "config", "FILE"},   {kCover, 'P', "cover", "FILE"},
    {kQuiet, 'Q', "quiet", nullptr},    {kLog, 'L', "log-to-console", nullptr},
    {kDryRun, 'N', "dry-run", nullptr}, {kHelp, '?', "help", nullptr},
    {kHelp, 'H', nullptr, nullptr},     {kVersion, 'V', "version", nullptr},
};

}  // namespace

CommandLine read_command_line(const std::vector<std::string>& args) {
  CommandLine cl;
  const OptionReading reading = read_options(args, kOptions);
  for (const OptionItem& item : reading.items) {
    switch (item.id) {
      // The program takes no plain arguments, so a word that is not an option's value ends the
      // reading, even when help follows it.
      case OptionItem::kWord:
        cl.action = CommandLine::Action::kMistake;
        cl.mistake = "Unknown argument: " + item.text;
        return cl;
      // Returning here also leaves a later mistake unsaid: "/Q -? --bogus" shows the usage.
      case kHelp:
        cl.action = CommandLine::Action::kUsage;
        return cl;
      case kVersion:
        cl.action = CommandLine::Action::kVersion;
        return cl;
      case kQuiet:
        cl.quiet = true;
        break;
      case kLog:
        cl.log_to_console = true;
        break;
      case kDryRun:
        cl.dry_run = true;
        break;
      case kConfig:
        // Names keep their case on this host; a later /C wins, as a later key line does.
        cl.config_name = item.text;
        break;
      case kCover:
        cl.cover_name = item.text;
        break;
    }
  }
  // Looked at only after the items, since those read before the mistake come first: help or a
  // stray word among them has already returned.
  if (!reading.mistake.empty()) {
    cl.action = CommandLine::Action::kMistake;
    cl.mistake = reading.mistake;
  }
  return cl;
}

void show_banner() {
  host().console_line("");
  host().console_line(kBannerLine);
  host().console_line("");
}

// After a mistake the whole text goes to standard error, which keeps standard output free for a
// caller that reads it.
void show_usage(bool on_standard_error) {
  const char* const lines[] = {
      "Command Line:",
      "",
      "  RELAYDOC [/C<filename>] [/Q] [/?]",
      "    where:",
      "      /C<filename> = alternate configuration file name",
      "      /P<filename> = alternate coverpage file name",
      "      /L           = display log to console",
      "      /Q           = quiet mode (suppress configuration display)",
      "      /?           = this help display",
      "      /N           = dry run: show each request's fate, change nothing",
      "      /V           = show the version",
      "    Options take \"-\" for \"/\" and either case, and the forms of this",
      "    host: -c FILE, --config=FILE, -p FILE, --cover FILE, -q, --quiet,",
      "    -l, --log-to-console, -n, --dry-run, -h, --help, -V, --version.",
      "    After a bare /C or /P the next argument is the name (/C /etc/x.ini).",
      "    /Q also drops this banner.",
      "    Exit codes: 0 done; 1 usage or configuration error; 2 message area",
      "    does not open or cannot be written; 3 a fax file, the batch file or",
      "    another file of the run not written or read; 4 some messages not",
      "    read, copied or deleted; 5 another run holds the fax directory.",
      "",
  };
  for (const char* line : lines) {
    if (on_standard_error) {
      host().error_line(line);
    } else {
      host().console_line(line);
    }
  }
}

bool parse_command_line(ExportRun& run) {
  const CommandLine cl = read_command_line(run.args);
  // Copies only the RunOptions part; the action and the mistake stay in `cl`. It happens before
  // the switch, so the state has the options even when the run ends here.
  static_cast<RunOptions&>(run.state) = cl;
  switch (cl.action) {
    case CommandLine::Action::kRun:
      // Leaves `ended` and the exit code untouched, as the run goes on.
      return true;
    case CommandLine::Action::kUsage:
      show_banner();
      show_usage();
      run.exit_code = 0;
      break;
    case CommandLine::Action::kVersion:
      host().console_line(std::string("relaydoc ") + RELAYDOC_VERSION);
      run.exit_code = 0;
      break;
    // The mistake comes before the usage, and without the banner, which would go to standard
    // output.
    case CommandLine::Action::kMistake:
      host().error_line("relaydoc: " + cl.mistake);
      show_usage(true);
      run.exit_code = 1;
      break;
  }
  // Reached by usage, version and mistake alike, each with its exit code already set.
  run.ended = true;
  return false;
}
