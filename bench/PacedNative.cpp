// paced_native: the transfer core, natively over a pseudo-terminal, serves the
// receiver simulator paced at 115200 baud (random order, 255-byte blocks).
// The simulator's time against the line-rate minimum shows what the test bed
// itself adds to a paced transfer (its sleeps, the scheduler), with an answer
// latency far below Wine's: the floor for loader.exe's paced figure.
//
//   paced_native [SIZE_KIB]   image size, default 64
//
// Prints the simulator's summary line; bench/loader-bench.sh works out the
// excess. Exit status 1 when the transfer did not complete.
#include "PathFile.h"
#include "RecordedEvents.h"
#include "SimProcess.h"
#include "protocol/Transfer.h"
#include "serial/posix/SerialDevice.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    const long kib = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 64;
    if (kib <= 0 || kib >= 16 * 1024) {
        std::fprintf(stderr, "usage: paced_native [SIZE_KIB below 16384]\n");
        return 2;
    }
    const int imageSize = static_cast<int>(kib * 1024);
    const std::string image = "/tmp/paced_native_" + std::to_string(::getpid()) + ".qpk";
    if (!WriteRandomImage(image, imageSize, 7)) {
        std::fprintf(stderr, "paced_native: cannot write %s\n", image.c_str());
        return 1;
    }
    SimProcess sim;
    if (!sim.Start({RECEIVER_SIM_PATH, "--image", image, "--block", "255", "--order", "random",
                    "--baud", "115200"})) {
        std::fprintf(stderr, "paced_native: the simulator did not start\n");
        ::unlink(image.c_str());
        return 1;
    }
    CSerialDevice link;
    link.Open(sim.SlavePath(), 115200);
    RecordedEvents events;
    CTransfer transfer(events);
    transfer.m_nFileSize = imageSize;
    if (transfer.Start(link, OpenByPath(image)))
        transfer.Join();
    link.Close();
    const int status = sim.Wait(600000);
    ::unlink(image.c_str());
    std::printf("%s\n", sim.Summary().c_str());
    return status == 0 ? 0 : 1;
}
