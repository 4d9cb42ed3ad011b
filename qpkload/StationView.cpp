#include "StationView.h"

#include "Platform.h"
#include "ProgressView.h"
#include "TerminalText.h"
#include "Views.h"

#include <algorithm>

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
            if (!device.opened && !device.unavailable.empty())
                text += "; never opened: " + device.unavailable;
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
        // Without a terminal on stdout this breaks out of the switch to the log mode below, so
        // redirected output gets no live redraws.
        if (OutputIsTerminal())
            return MakeDeviceTextView(CProgressView::Mode::Terminal, repeat, output, devices,
                                      columns);
        break;
    case ViewKind::Log:
        break;
    }
    return MakeDeviceTextView(CProgressView::Mode::Log, repeat, output, devices, columns);
}
