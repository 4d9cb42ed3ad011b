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

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <windows.h>

namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string WindowsPath(std::string unixPath) {
    for (char& c : unixPath)
        if (c == '/')
            c = '\\';
    return "Z:" + unixPath;
}

std::string ReadText(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Starts the simulator natively on the pty behind COM1; Wine gives no handle
// for a native process, so its summary comes back through a file.
bool StartSimulator(const std::string& options, std::string& summaryPath) {
    const std::string ports = Env("LOADER_PORTS_DIR");
    const std::string tree = Env("LOADER_NATIVE_TREE");
    const std::string summary = ports + "/bench-summary.txt";
    summaryPath = WindowsPath(summary);
    DeleteFileA(summaryPath.c_str());
    std::string command = "/bin/sh -c \"exec " + tree + "/sim/receiver_sim --link " + ports +
                          "/line1 --max-ms 60000 " + options + " </dev/null >" + summary + " 2>/dev/null\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return false;
    for (int waited = 0; waited < 5000; waited += 5) {
        if (ReadText(summaryPath).rfind("SLAVE ", 0) == 0) // its link is in place
            return true;
        Sleep(5);
    }
    return false;
}

std::string WaitSummary(const std::string& path, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        const std::string text = ReadText(path);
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

void MeasureRoundTrip(const std::string& image) {
    std::string summaryPath;
    if (!StartSimulator("--image " + image + " --create-image 1M --block 255 --order random",
                        summaryPath)) {
        std::printf("round trip: the simulator did not start\n");
        return;
    }
    CSerialPort port;
    if (!port.Open("COM1", 115200, 1)) {
        std::printf("round trip: COM1 did not open\n");
        return;
    }
    Sleep(300); // the simulator writes the image before it waits for us
    FakeLoaderHost<CSerialPort> host(&port, WindowsPath(image), 1 << 20);
    LoadThreadProc(&host);
    port.Close();
    std::printf("round trip, 1 MiB in 255-byte blocks, unpaced:\n  %s\n",
                WaitSummary(summaryPath, 10000).c_str());
}

void MeasureIdleWatcher(const std::string& image) {
    std::string summaryPath;
    // The receiver stays switched off for the whole measurement.
    if (!StartSimulator("--image " + image + " --start-delay-ms 60000 --hold-ms 0", summaryPath)) {
        std::printf("idle: the simulator did not start\n");
        return;
    }
    CSerialPort port;
    if (!port.Open("COM1", 115200, 1)) {
        std::printf("idle: COM1 did not open\n");
        return;
    }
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
    const std::string ports = Env("LOADER_PORTS_DIR");
    if (ports.empty()) {
        std::printf("run under scripts/wine-run.sh (LOADER_PORTS_DIR is not set)\n");
        return 2;
    }
    std::printf("modem-line shim: %s\n", Env("LOADER_MODEM_LINES") == "1" ? "on" : "off");
    const std::string image = ports + "/bench-image.qpk";
    MeasureRoundTrip(image);
    MeasureIdleWatcher(image);
    DeleteFileA(WindowsPath(image).c_str());
    return 0;
}
