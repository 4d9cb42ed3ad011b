// A station's units and their tallies as data: how a load ended, the image
// it was given, each device's count and the run's end. Every front end shows
// them in its own way.
#pragma once

#include "protocol/LoadOutcome.h"

#include <cstdint>
#include <string>
#include <vector>

// How one load (one receiver, a station's unit) ended.
struct UnitResult {
    LoadOutcome outcome = LoadOutcome::Stopped;
    bool opened = true;     // the line could be opened (detail says why not)
    bool started = false;   // the receiver started asking
    std::int64_t bytes = 0; // distinct bytes of the file it was given
    double seconds = 0;     // from its start (or from the wait, when it never started)
    std::string detail;     // what went wrong besides the outcome, for the user
    int unit = 0;           // the unit's number on its device, from 1
};

// The image a run serves, as a unit's start names it.
struct ServedImage {
    std::int64_t size = 0; // the file's, as the file system gave it
    std::string file;      // the path given
    std::string sha256;    // of the bytes served (ImageSnapshot.h)
};

// A device's tally in a station run (--repeat) and the run's end.
struct DeviceTally {
    std::string name;
    int loaded = 0;
    int failed = 0;
    UnitResult last;         // the last unit's end (outcome Stopped and unit 0: none)
    bool opened = false;     // the line opened at least once in the run
    std::string unavailable; // why it cannot be had now (the last reason said), or empty
};
struct RunSummary {
    std::vector<DeviceTally> devices;
    bool repeat = false;
    int status = 0;
    double seconds = 0;
};
