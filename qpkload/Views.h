// The station's views (StationView.h), made by MakeStationView.
#pragma once

#include "ProgressView.h"
#include "StationView.h"

// One device as qpkload always showed it (prefix empty), or each device's
// lines with its name before them (a log, or quiet: errors alone).
// Many devices take the log or the quiet mode.
std::unique_ptr<IStationView> MakeDeviceTextView(CProgressView::Mode mode, bool repeat,
                                                 CRunOut& output,
                                                 const std::vector<std::string>& devices,
                                                 int columns);
// Many devices on a terminal: one live line each, redrawn in place; on a
// terminal with too few rows for them all, the busy ones and a count of the
// others (rows 0: not known, all of them).
std::unique_ptr<IStationView> MakeLiveLinesView(bool repeat, CRunOut& output,
                                                const std::vector<std::string>& devices,
                                                int columns, int rows);
// --json: one JSON object a line on stdout for every event.
std::unique_ptr<IStationView> MakeJsonView(bool repeat, CRunOut& output,
                                           const std::vector<std::string>& devices);

// The summary lines after a run of many devices or units (not for one
// device loaded once): one line a device, and a total for a station.
std::string SummaryText(const RunSummary& summary);
