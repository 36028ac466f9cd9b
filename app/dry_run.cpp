// The dry run (see dry_run.h).
#include "app/dry_run.h"

#include "app/clock_log.h"
#include "app/fax_job_writer.h"
#include "msgbase/text_helpers.h"
#include "platform/host.h"

using platform::host;

void plan_fax_job(ExportRun& run) {
  MessageBase& area = *run.state.area;
  FaxFields& f = run.fax;
  f.sender = cut(area.from_name(), 52);
  f.recipient = cut(area.to_name(), 45);
  extract_fax_fields(run, area.subject());
  std::string fate = "queued";
  if (f.hold_job) {
    fate = "held:";
    if (f.wrong_digits) fate += " wrong number of digits";
    if (f.wrong_digits && f.not_local) fate += ",";
    if (f.not_local) fate += " no local prefix";
    if (f.bad_start)
      fate +=
          std::string(f.wrong_digits || f.not_local ? "," : "") + " does not begin with a digit";
    ++run.state.held_jobs;
  } else {
    ++run.state.good_jobs;
  }
  host().console_line(printable_text("Message " + std::to_string(area.msg_number()) + ": " +
                                     f.sender + " to " + f.recipient + ", phone " + f.phone + ": " +
                                     fate));
}

void show_plan_summary(const RunState& st) {
  host().console_line("Dry run: requests " + std::to_string(st.msgs_read) + ", queued " +
                      std::to_string(st.good_jobs) + ", held " + std::to_string(st.held_jobs) +
                      "; nothing was changed.");
}
