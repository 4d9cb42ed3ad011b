#include "StationView.h"

#include "Platform.h"
#include "ProgressView.h"
#include "TerminalText.h"
#include "Views.h"

#include <algorithm>

const char* OutcomeReason(LoadOutcome outcome) {
    switch (outcome) {
    case LoadOutcome::Completed:
        return "the receiver reported completion";
    case LoadOutcome::ReceiverSilent:
        return "the receiver fell silent";
    case LoadOutcome::PortFailed:
        return "the serial device failed";
    case LoadOutcome::FileUnreadable:
        return "the file is missing or cannot be opened";
    case LoadOutcome::ReadFailed:
        return "a block of the file could not be read";
    case LoadOutcome::PastEnd:
        return "the receiver asked for a block past the end of the file";
    case LoadOutcome::Stopped:
        return "stopped before the receiver reported completion";
    }
    return "ended";
}

std::string OutcomeShort(LoadOutcome outcome) {
    const char* words = "ended";
    switch (outcome) {
    case LoadOutcome::Completed:
        return "completed";
    case LoadOutcome::ReceiverSilent:
        words = "receiver silent";
        break;
    case LoadOutcome::PortFailed:
        words = "device failed";
        break;
    case LoadOutcome::FileUnreadable:
        words = "file unreadable";
        break;
    case LoadOutcome::ReadFailed:
        words = "file read failed";
        break;
    case LoadOutcome::PastEnd:
        words = "asked past the end";
        break;
    case LoadOutcome::Stopped:
        words = "stopped";
        break;
    }
    return std::string(words) + " (" + std::to_string(ExitStatusOf(outcome)) + ")";
}

std::string WaitingLine(const std::string& device, unsigned baud) {
    return "Waiting for the receiver on " + ShownName(device) + " at " + std::to_string(baud) +
           " baud: switch it on, or off and on again. Ctrl-C stops.\n";
}

std::string FileChangedLine(const std::string& file) {
    return ShownName(file) +
           " changed on disk: the station goes on loading the image it began with; restart it "
           "to load the new one";
}

std::string SummaryText(const RunSummary& summary) {
    std::size_t width = 0;
    for (const DeviceTally& device : summary.devices)
        width = std::max(width, ShownName(device.name).size());
    std::string text = "Summary:\n";
    int loaded = 0;
    int failed = 0;
    for (const DeviceTally& device : summary.devices) {
        std::string name = ShownName(device.name);
        name.resize(width, ' ');
        text += "  " + name + "  ";
        if (summary.repeat) {
            text += "loaded " + std::to_string(device.loaded) + ", failed " +
                    std::to_string(device.failed);
        } else {
            text += OutcomeShort(device.last.outcome);
            if (device.last.started)
                text += " in " + FormatDuration(device.last.seconds);
        }
        text += "\n";
        loaded += device.loaded;
        failed += device.failed;
    }
    if (summary.repeat) {
        text += "Total: loaded " + std::to_string(loaded) + ", failed " + std::to_string(failed) +
                ", in " + FormatDuration(summary.seconds) + "\n";
    }
    return text;
}

std::unique_ptr<IStationView> MakeStationView(ViewKind kind, bool repeat, CRunOut& output,
                                              const std::vector<std::string>& devices, int columns,
                                              int rows) {
    switch (kind) {
    case ViewKind::LiveLines:
        return MakeLiveLinesView(repeat, output, devices, columns, rows);
    case ViewKind::Json:
        return MakeJsonView(repeat, output, devices);
    case ViewKind::Quiet:
        return MakeDeviceTextView(CProgressView::Mode::Quiet, repeat, output, devices, columns);
    case ViewKind::Single:
        if (OutputIsTerminal())
            return MakeDeviceTextView(CProgressView::Mode::Terminal, repeat, output, devices,
                                      columns);
        break;
    case ViewKind::Log:
        break;
    }
    return MakeDeviceTextView(CProgressView::Mode::Log, repeat, output, devices, columns);
}
