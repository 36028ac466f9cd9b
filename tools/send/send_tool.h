// relaydoc-send: hands the jobs that relaydoc queued in the batch file to a fax sender
// (HylaFAX, mgetty-fax, efax or any command), and looks after the held jobs. The program's
// main only hands its arguments to run_send_tool.
#pragma once

#include <string>
#include <vector>

// Exit codes, as relaydoc's where they mean the same.
constexpr int kSendOk = 0;          // every job handed over (or nothing queued)
constexpr int kSendUsage = 1;       // usage or configuration error
constexpr int kSendNotWritten = 3;  // the batch file or the work file could not be written
constexpr int kSendLeft = 4;        // some jobs stay queued (or a hold command failed)
constexpr int kSendBusy = 5;        // another relaydoc-send holds the fax directory
constexpr int kSendStopped = 6;     // a stop signal (SIGTERM, SIGINT, SIGHUP) ended the run

int run_send_tool(const std::vector<std::string>& args);
