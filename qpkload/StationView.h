// What qpkload shows of a run, whatever the output: one device the way it
// always was, many devices as live lines on a terminal or as log lines with
// the device's name, or JSON events (--json). The station (Station.h) calls
// these on the main thread only.
#pragma once

#include "TextOut.h"
#include "protocol/LoadOutcome.h"
#include "protocol/Texts.h"
#include "station/Units.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class IStationView {
public:
    virtual ~IStationView() = default;
    // The run's devices, as the station names them (index i below); with
    // globs that match nothing yet, those globs until devices come.
    virtual void Lines(const std::vector<std::string>& /*devices*/) {}
    // A load began on device i: waiting for its receiver, at baud.
    virtual void Waiting(std::size_t i, unsigned baud) = 0;
    // A status text of device i's transfer.
    virtual void Text(std::size_t i, TextId text) = 0;
    // Device i's receiver started asking for image.
    virtual void Started(std::size_t i, const ServedImage& image, double nowSec) = 0;
    // Bytes done so far on device i; called often while it loads.
    virtual void Progress(std::size_t i, std::int64_t done, double nowSec) = 0;
    // After a round of Progress calls: the moment to draw.
    virtual void Refresh() {}
    // Device i's load (a unit) has ended, or its line could not be opened;
    // tally counts it already.
    virtual void Finished(std::size_t i, const UnitResult& result, const DeviceTally& tally,
                          double nowSec) = 0;
    // A station's device i cannot be used for now, and no unit failed: it
    // went away, or it is not there yet. Said once; it is tried again.
    virtual void Unavailable(std::size_t i, const std::string& reason) = 0;
    // A station's file has changed on disk since the run began (file: as
    // given); the station goes on serving the image it read then. Said once.
    virtual void FileChanged(const std::string& file) = 0;
    // The run cannot begin: the file is refused (text, the status line's;
    // line, for stderr) and ends with status.
    virtual void Refused(TextId text, const std::string& line, int status) = 0;
    // The run's end.
    virtual void Summary(const RunSummary& summary) = 0;
    // A notice for the user on stderr, apart from any load's events: a view
    // that keeps lines drawn in place draws them again below it.
    virtual void Notice(const std::string& text, CRunOut& output) { output.PrintError(text); }
    // The broker link's state changed (state: connected, unreachable, lost,
    // refused, cursor); text says it, and goes to stderr as a notice too.
    virtual void Broker(const std::string& /*state*/, const std::string& /*text*/) {}
    // The terminal's size (rows 0: not known).
    virtual void SetSize(int /*columns*/, int /*rows*/) {}
    // Whether Progress is worth calling at all (a quiet run draws nothing).
    virtual bool Draws() const { return true; }
};

enum class ViewKind { Single, LiveLines, Log, Json, Quiet };
std::unique_ptr<IStationView> MakeStationView(ViewKind kind, bool repeat, CRunOut& output,
                                              const std::vector<std::string>& devices, int columns,
                                              int rows);

// "Waiting for the receiver on NAME at BAUD baud: ..." as one device's view shows it.
std::string WaitingLine(const std::string& device, unsigned baud);
// "NAME changed on disk: ..." for a station whose file changed (FileChanged).
std::string FileChangedLine(const std::string& file);
