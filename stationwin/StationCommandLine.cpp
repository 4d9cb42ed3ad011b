#include "StationCommandLine.h"

#include "TilePorts.h"
#include "base/ShownName.h"
#include "base/win32/WinText.h"
#include "station/win32/ComNames.h"

const char kStationUsage[] = "usage: station.exe [--device COMn[,COMn...]]... [FILE.QPK]\n";

bool ParseStationCommandLine(const std::vector<std::wstring>& args, StationCommandLine& line,
                             std::string& error) {
    std::vector<std::string> given;
    bool onlyFiles = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::wstring& arg = args[i];
        if (!onlyFiles && arg == L"--") {
            onlyFiles = true;
        } else if (!onlyFiles && arg == L"--device") {
            if (i + 1 == args.size()) {
                error = "--device needs a port";
                return false;
            }
            given.push_back(Utf8FromWide(args[++i]));
        } else if (!onlyFiles && arg.compare(0, 9, L"--device=") == 0) {
            given.push_back(Utf8FromWide(arg.substr(9)));
        } else if (!onlyFiles && arg.size() > 1 && arg[0] == L'-') {
            error = "unknown option " + Utf8FromWide(arg);
            return false;
        } else if (line.file.empty() && !arg.empty()) {
            line.file = arg;
        } else {
            error = "one file only";
            return false;
        }
    }
    if (!given.empty() && !ExpandComNames(given, line.devices, error))
        return false;
    // Each tile by its port's one name: no other device, and no second name
    // of a port that another tile has.
    for (std::string& device : line.devices) {
        const std::string port = TilePortName(device);
        if (port.empty()) {
            error = "\"" + ShownName(device) + "\" is not a COM port (COM1 to COM" +
                    std::to_string(kHighestTilePort) + ")";
            return false;
        }
        device = port;
    }
    if (line.devices.size() > kMaxTiles) {
        error = "at most " + std::to_string(kMaxTiles) + " ports";
        return false;
    }
    if (line.Automated() && line.file.empty()) {
        error = "--device needs a firmware file";
        return false;
    }
    return true;
}
