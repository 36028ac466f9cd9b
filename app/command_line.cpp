// The command line (see command_line.h).
#include "app/command_line.h"

#include "msgbase/text_helpers.h"
#include "platform/host.h"
#include "platform/version.h"

using platform::host;

namespace {

// The empty check comes first because arg[0] needs at least one character. An absolute path starts
// with "/" as well, so it counts as an option here: such a name has to be joined, as in
// "/C/etc/x.ini".
bool starts_option(const std::string& arg) {
  return !arg.empty() && (arg[0] == '-' || arg[0] == '/');
}

}  // namespace

CommandLine read_command_line(const std::vector<std::string>& args) {
  CommandLine cl;
  // Returns a copy of cl, so that "return mistake(...)" ends the reading in one statement. Options
  // read before the mistake stay set in the result.
  auto mistake = [&cl](const std::string& text) {
    cl.action = CommandLine::Action::kMistake;
    cl.mistake = text;
    return cl;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The long forms have to be compared before the check on the second character below, which
    // turns away every word that goes on with "-".
    if (arg == "--help") {
      cl.action = CommandLine::Action::kUsage;
      return cl;
    }
    if (arg == "--version") {
      cl.action = CommandLine::Action::kVersion;
      return cl;
    }
    if (arg == "--dry-run") {
      cl.dry_run = true;
      continue;
    }
    // The DOS forms: the letter after "/" or "-" alone names the option; the rest of the word
    // is its file name (C, P) or is not looked at.
    if (arg.size() < 2 || !starts_option(arg) || arg[1] == '-')
      return mistake("Unknown argument: " + arg);
    // The word has at least two characters here, so the one-letter text is not empty and [0] is
    // valid. "-q" and "/Quiet" both give 'Q', and "-nothing" gives 'N', a dry run.
    const char letter = upper_text(arg.substr(1, 1))[0];
    switch (letter) {
      case 'Q':
        cl.quiet = true;
        break;
      case 'L':
        cl.log_to_console = true;
        break;
      case 'N':
        cl.dry_run = true;
        break;
      case '?':
      case 'H':
        cl.action = CommandLine::Action::kUsage;
        return cl;
      case 'V':
        cl.action = CommandLine::Action::kVersion;
        return cl;
      case 'C':
      case 'P': {
        // Names keep their case on this host. "/C name" as well as "/Cname".
        std::string name = arg.substr(2);
        // The next argument is used only when nothing is joined and it does not look like an
        // option, so "/C" before "/Q" has no name. The ++i consumes it; otherwise the loop would
        // read the name again and reject it as an unknown argument. An empty next argument is
        // consumed too, but leaves the name empty. arg still refers to the option itself, which
        // the message below names.
        if (name.empty() && i + 1 < args.size() && !starts_option(args[i + 1])) name = args[++i];
        // Without a name the run would quietly use another configuration or cover page.
        if (name.empty()) return mistake("Missing file name after " + arg);
        (letter == 'C' ? cl.config_name : cl.cover_name) = name;
        break;
      }
      default:
        return mistake("Unknown option: " + arg);
    }
  }
  return cl;
}

void show_banner() {
  host().console_line("");
  host().console_line(kBannerLine);
  host().console_line("");
}

void show_usage(bool on_standard_error) {
  // One entry per output line, without a line end. A letter added to the switch in
  // read_command_line needs its line here too.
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
      "    Options take \"-\" for \"/\" and either case; also --help, -h,",
      "    --version and --dry-run. /C and /P take the name joined or as the",
      "    next argument (/C conf/RELAYDOC.INI). /Q also drops this banner.",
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
  // Copies only the RunOptions part of cl: the other members of run.state keep their values, and
  // the action and the mistake text stay in cl.
  static_cast<RunOptions&>(run.state) = cl;
  switch (cl.action) {
    case CommandLine::Action::kRun:
      // Returns before run.ended is set below and leaves the exit code alone; the other actions
      // break out of the switch to end the run.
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
    case CommandLine::Action::kMistake:
      host().error_line(cl.mistake);
      show_usage(true);
      run.exit_code = 1;
      break;
  }
  run.ended = true;
  return false;
}
