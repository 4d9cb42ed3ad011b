// How a load ended, and the exit status of a program that ends with it.
// 0 only when the receiver reported completion; the others stay clear of the
// statuses a process gets by crashing, aborting or a wrong command line.
#pragma once

#include "Texts.h"

#include <optional>

enum class LoadOutcome : int {
    Completed = 0,       // the receiver reported completion
    ReceiverSilent = 10, // the receiver fell silent (the watchdog ended it)
    PortFailed = 11,     // the port could not be opened, or the line went away
    FileUnreadable = 12, // the file is missing or cannot be opened
    ReadFailed = 13,     // a block could not be read (the file is shorter than it was)
    PastEnd = 14,        // the receiver asked for a block past the end of the file
    Stopped = 15,        // stopped by the user before completion
};

inline int ExitStatusOf(LoadOutcome outcome) {
    return static_cast<int>(outcome);
}

// The text a load's end leaves in the status line; none for a stop, which
// leaves the line as it was.
std::optional<TextId> EndTextOf(LoadOutcome outcome);
