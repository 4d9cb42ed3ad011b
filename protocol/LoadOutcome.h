// How a load ended, and what every front end says of it: the exit status of
// a program that ends with it, the status line's text, the JSON name, the
// reason and the short form. One table holds them all (LoadOutcome.cpp).
#pragma once

#include "Texts.h"

#include <cstddef>
#include <optional>
#include <string>

// In the order of the table's rows; Stopped stays last.
enum class LoadOutcome : int {
    Completed,      // the receiver reported completion
    ReceiverSilent, // the receiver fell silent (the watchdog ended it)
    PortFailed,     // the port could not be opened, or the line went away
    FileUnreadable, // the file is missing or cannot be opened
    ReadFailed,     // a block could not be read (the file is shorter than it was)
    PastEnd,        // the receiver asked for a block past the end of the file
    Stopped,        // stopped by the user before completion
};
constexpr std::size_t kLoadOutcomeCount = static_cast<std::size_t>(LoadOutcome::Stopped) + 1;

// 0 only when the receiver reported completion; the others stay clear of the
// statuses a process gets by crashing, aborting or a wrong command line.
int ExitStatusOf(LoadOutcome outcome);
// The text a load's end leaves in the status line; none for a stop, which
// leaves the line as it was.
std::optional<TextId> EndTextOf(LoadOutcome outcome);
// The same for a load whose receiver never started: a line that went away
// then is a port that failed ("Initializing Failed!"), not a receiver that
// started and fell silent ("External Error Occurred!").
std::optional<TextId> EndTextBeforeStart(LoadOutcome outcome);
// The outcome as the JSON names it: "completed", "receiver_silent",
// "port_failed", "file_unreadable", "read_failed", "past_end", "stopped".
const char* JsonOutcomeName(LoadOutcome outcome);
// The reason of an outcome, for the user: "the receiver fell silent".
const char* OutcomeReason(LoadOutcome outcome);
// The outcome in a few words, for a summary: "completed", "receiver silent (10)":
// a failure names its exit status.
std::string OutcomeShort(LoadOutcome outcome);
