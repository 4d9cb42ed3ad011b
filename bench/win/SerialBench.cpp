// Figures for the serial port under Wine over a pseudo-terminal, printed and
// not asserted:
// - answer latency: the transfer core serves the receiver simulator through
//   CSerialPort; 255-byte blocks give 12-byte requests and 263-byte answers,
//   and the simulator times each from the request's last byte to the
//   answer's first byte;
// - CPU of the watcher thread while the line is idle.
// Run it with LOADER_MODEM_LINES=1 and without (scripts/bench.sh does both).
#include "FakeLoaderHost.h"
#include "protocol/LoadThread.h"
#include "serial/SerialPort.h"
#include "tests/win/NativeProcess.h"

#include <cstdio>
#include <string>
#include <windows.h>

namespace {

// Starts the simulator natively on the pty behind COM1; Wine gives no handle
// for a native process, so its summary comes back through a file.
bool StartSimulator(const std::string& options, std::string& summaryPath) {
    const std::string ports = EnvironmentVariable("LOADER_PORTS_DIR");
    const std::string tree = EnvironmentVariable("LOADER_NATIVE_TREE");
    const std::string summary = ports + "/bench-summary.txt";
    summaryPath = WindowsPathOf(summary);
    DeleteFileA(summaryPath.c_str());
    // The simulator's standard output is its summary; it goes to a file.
    if (!StartNativeProgram("/bin/sh -c '" + tree + "/sim/receiver_sim --link " + ports +
                            "/line1 --max-ms 60000 " + options + " >" + summary + "'"))
        return false;
    for (int waited = 0; waited < 5000; waited += 5) {
        if (ReadWholeFile(summaryPath).rfind("SLAVE ", 0) == 0) // its link is in place
            return true;
        Sleep(5);
    }
    return false;
}

std::string WaitSummary(const std::string& path, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        const std::string text = ReadWholeFile(path);
        const auto at = text.find("receiver_sim:");
        if (at != std::string::npos && text.find('\n', at) != std::string::npos)
            return text.substr(at, text.find('\n', at) - at);
        Sleep(10);
    }
    return "(no summary)";
}

double Seconds(const FILETIME& t) {
    return (static_cast<unsigned long long>(t.dwHighDateTime) << 32 | t.dwLowDateTime) / 1e7;
}

// Starts the simulator with these options and opens COM1 to it.
bool OpenToSimulator(const char* figure, const std::string& options, CSerialPort& port,
                     std::string& summaryPath) {
    if (!StartSimulator(options, summaryPath)) {
        std::printf("%s: the simulator did not start\n", figure);
        return false;
    }
    if (!port.Open("COM1", 115200, 1)) {
        std::printf("%s: COM1 did not open\n", figure);
        return false;
    }
    return true;
}

void MeasureRoundTrip(const std::string& image) {
    std::string summaryPath;
    CSerialPort port;
    if (!OpenToSimulator("round trip",
                         "--image " + image + " --create-image 1M --block 255 --order random", port,
                         summaryPath))
        return;
    FakeLoaderHost<CSerialPort> host(&port, WindowsPathOf(image), 1 << 20);
    LoadThreadProc(&host);
    port.Close();
    std::printf("round trip, 1 MiB in 255-byte blocks, unpaced:\n  %s\n",
                WaitSummary(summaryPath, 10000).c_str());
}

void MeasureIdleWatcher(const std::string& image) {
    std::string summaryPath;
    CSerialPort port;
    // The receiver stays switched off for the whole measurement.
    if (!OpenToSimulator("idle", "--image " + image + " --start-delay-ms 60000 --hold-ms 0", port,
                         summaryPath))
        return;
    Sleep(200);
    FILETIME created, ended, kernel0, user0, kernel1, user1;
    const HANDLE watcher = port.m_hWatchThread.load();
    GetThreadTimes(watcher, &created, &ended, &kernel0, &user0);
    const DWORD start = GetTickCount();
    Sleep(3000);
    GetThreadTimes(watcher, &created, &ended, &kernel1, &user1);
    const double wall = (GetTickCount() - start) / 1000.0;
    const double cpu = Seconds(kernel1) - Seconds(kernel0) + Seconds(user1) - Seconds(user0);
    port.Close();
    std::printf("idle watcher: %.2f%% of a core over %.1f s\n", 100.0 * cpu / wall, wall);
}

} // namespace

int main() {
    const std::string ports = EnvironmentVariable("LOADER_PORTS_DIR");
    if (ports.empty()) {
        std::printf("run under scripts/wine-run.sh (LOADER_PORTS_DIR is not set)\n");
        return 2;
    }
    std::printf("modem-line shim: %s\n",
                EnvironmentVariable("LOADER_MODEM_LINES") == "1" ? "on" : "off");
    const std::string image = ports + "/bench-image.qpk";
    MeasureRoundTrip(image);
    MeasureIdleWatcher(image);
    DeleteFileA(WindowsPathOf(image).c_str());
    return 0;
}
