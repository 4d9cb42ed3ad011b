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
#include "tests/win/SimulatorProcess.h"

#include <cstdio>
#include <string>
#include <windows.h>

namespace {

double Seconds(const FILETIME& t) {
    return (static_cast<unsigned long long>(t.dwHighDateTime) << 32 | t.dwLowDateTime) / 1e7;
}

// Starts the simulator with these options and opens COM1 to it.
bool OpenToSimulator(const char* figure, const std::string& options, CSerialPort& port,
                     SimulatorProcess& sim) {
    if (!sim.Start(options)) {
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
    SimulatorProcess sim;
    CSerialPort port;
    if (!OpenToSimulator("round trip",
                         "--image " + image + " --create-image 1M --block 255 --order random", port,
                         sim))
        return;
    FakeLoaderHost<CSerialPort> host(&port, WindowsPathOf(image), 1 << 20);
    LoadThreadProc(&host);
    port.Close();
    std::printf("round trip, 1 MiB in 255-byte blocks, unpaced:\n  %s\n",
                sim.WaitSummary(10000).c_str());
}

void MeasureIdleWatcher(const std::string& image) {
    SimulatorProcess sim;
    CSerialPort port;
    // The receiver stays switched off for the whole measurement.
    if (!OpenToSimulator("idle", "--image " + image + " --start-delay-ms 60000 --hold-ms 0", port,
                         sim))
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
