// Figures for the serial port under Wine over a pseudo-terminal, printed and
// not asserted:
// - answer latency: the transfer core serves the receiver simulator through
//   CSerialPort; 255-byte blocks give 12-byte requests and 263-byte answers,
//   and the simulator times each from the request's last byte to the
//   answer's first byte;
// - where the loader's part of that latency goes: from the transfer thread's
//   wake-up (bytes stored by the watcher) to the answer's first write, and
//   each of the frame's three writes;
// - the hand-off from the watcher to the transfer thread: a wake-up through
//   the port's input signal, beside the floor of a Win32 event;
// - CPU of the watcher thread while the line is idle.
// Run it with LOADER_MODEM_LINES=1 and without (scripts/bench.sh does both).
#include "PathFile.h"
#include "RecordedEvents.h"
#include "protocol/Transfer.h"
#include "serial/win32/SerialPort.h"
#include "tests/win/NativeProcess.h"
#include "tests/win/SimulatorProcess.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>
#include <windows.h>

namespace {

double NowUs() {
    static const double perUs = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart) / 1e6;
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return static_cast<double>(c.QuadPart) / perUs;
}

double Median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::nth_element(values.begin(),
                     values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
    return values[values.size() / 2];
}

// The port as the transfer core sees it, with the time of each step of an
// answer taken on the way.
// A frame is three writes: the first of each three starts an answer.
struct TimedLink : ILink {
    CSerialPort& port;
    double wokeAt = 0;
    int write = 0;
    std::vector<double> wakeToAnswer, writes[3];

    explicit TimedLink(CSerialPort& p) : port(p) {}
    CByteQueue& ReceiveQueue() override { return port.m_QueueRead; }
    void WaitForInput() override {
        port.WaitForInput();
        wokeAt = NowUs();
    }
    void Wake() override { port.Wake(); }
    std::int32_t Write(const void* data, std::uint32_t n) override {
        const double start = NowUs();
        if (write % 3 == 0)
            wakeToAnswer.push_back(start - wokeAt);
        const std::int32_t result = port.Write(data, n);
        writes[write++ % 3].push_back(NowUs() - start);
        return result;
    }
    void Close() override { port.Close(); }
};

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

void MeasureRoundTrip(const std::string& image, const char* what, const std::string& options,
                      int imageBytes) {
    SimulatorProcess sim;
    CSerialPort port;
    if (!OpenToSimulator("round trip",
                         "--image " + image + " --block 255 --order random " + options, port, sim))
        return;
    TimedLink link(port);
    RecordedEvents events;
    CTransfer transfer(events);
    transfer.m_nFileSize = imageBytes;
    if (transfer.Start(link, OpenByPath(WindowsPathOf(image))))
        transfer.Join();
    port.Close();
    std::printf("round trip, %s in 255-byte blocks:\n  %s\n", what, sim.WaitSummary(10000).c_str());
    std::printf("  the loader's part, median: wake-up to the answer's first write %.0f us "
                "(frame, file read); writes of 4, 259 and 1 bytes %.0f, %.0f, %.0f us\n",
                Median(link.wakeToAnswer), Median(link.writes[0]), Median(link.writes[1]),
                Median(link.writes[2]));
}

// One thread wakes another and waits to be woken back: half a round trip is
// the hand-off's latency.
template <class Wake, class Wait> double HandOffUs(Wake wake, Wait wait, int rounds) {
    std::vector<double> trips;
    std::thread other([&] {
        for (int i = 0; i < rounds; ++i) {
            wait(1);
            wake(0);
        }
    });
    for (int i = 0; i < rounds; ++i) {
        const double start = NowUs();
        wake(1);
        wait(0);
        trips.push_back(NowUs() - start);
    }
    other.join();
    return Median(trips) / 2;
}

void MeasureHandOff() {
    constexpr int kRounds = 2000;
    CSerialPort ports[2]; // their input signals, as the watcher and the reader use them
    for (CSerialPort& port : ports)
        port.m_bConnected = TRUE; // as if open: an empty chunk then only wakes the reader
    const double signal = HandOffUs([&](int i) { ports[i].StoreReceivedChunk(nullptr, 0); },
                                    [&](int i) { ports[i].WaitForInput(1000); }, kRounds);
    HANDLE events[2] = {CreateEventW(nullptr, FALSE, FALSE, nullptr),
                        CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    const double event = HandOffUs([&](int i) { SetEvent(events[i]); },
                                   [&](int i) { WaitForSingleObject(events[i], 1000); }, kRounds);
    CloseHandle(events[0]);
    CloseHandle(events[1]);
    std::printf("hand-off to a waiting thread, median: input signal %.1f us, "
                "Win32 event (floor) %.1f us\n",
                signal, event);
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
    const HANDLE watcher = port.WatcherThread();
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
    MeasureRoundTrip(image, "1 MiB unpaced", "--create-image 1M", 1 << 20);
    // The window's part of a paced transfer shows beside loader.exe's own
    // paced figure (bench/loader-bench.sh).
    MeasureRoundTrip(image, "64 KiB paced at 115200 baud", "--create-image 64K --baud 115200",
                     64 << 10);
    MeasureHandOff();
    MeasureIdleWatcher(image);
    DeleteFileA(WindowsPathOf(image).c_str());
    return 0;
}
