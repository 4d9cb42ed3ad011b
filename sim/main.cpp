// receiver_sim: plays the satellite receiver on a pseudo-terminal so the
// firmware loader can be run against it. See README.md for the command line.

#include "BlockPlan.h"
#include "ImageFile.h"
#include "PseudoTerminal.h"
#include "ReceiverSession.h"
#include "SerialFlagsRecord.h"
#include "SerialLine.h"
#include "SimOptions.h"
#include "SlaveLink.h"
#include "StopSignal.h"
#include "TransferStats.h"

#include <cstdio>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitSetup = 2;

int SetupError(const std::string& message) {
    std::fprintf(stderr, "receiver_sim: %s\n", message.c_str());
    return kExitSetup;
}

// Checks that the fault can happen in this image; fills in the default index.
bool ResolveFaultIndex(SimOptions& options, const BlockPlan& plan, std::string& error) {
    const std::uint32_t blocks = plan.BlockCount();
    if (!options.faultAtGiven)
        options.faultAt = blocks / 2;
    if (FaultNeedsIndex(options.fault) && options.faultAt >= blocks) {
        error = std::string("--fault ") + FaultName(options.fault) + " needs --fault-at below " +
                std::to_string(blocks) + " (the number of blocks)";
        return false;
    }
    return true;
}

// Plays the units one after the other on the line; the first session is
// set up already (its line may be held from the start). Prints a line for
// every unit when there are several, and returns the whole run's result.
RunResult PlayUnits(const SimOptions& options, std::unique_ptr<ReceiverSession> session,
                    const std::vector<std::uint8_t>& image, const BlockPlan& plan,
                    PseudoTerminal& pty, SerialLine& line) {
    // The fault belongs to the first unit: the later ones show how the loader
    // carries on after it.
    SimOptions later = options;
    later.fault = FaultKind::None;
    TransferStats total;
    RunResult result = RunResult::Ok;
    std::uint32_t unit = 1;
    for (;;) {
        const RunResult unitResult = session->Run();
        if (options.units > 1)
            PrintUnitLine(stdout, unit, unitResult, session->Stats());
        total.Add(session->Stats());
        result = WorseResult(result, unitResult);
        if (unit == options.units)
            break;
        if (session->EndsTheRun()) {
            std::fprintf(stderr, "receiver_sim: %u of %u units not played\n", options.units - unit,
                         options.units);
            result = WorseResult(result, RunResult::Incomplete);
            break;
        }
        ++unit;
        session = std::make_unique<ReceiverSession>(later, image, plan, pty, line, unit);
    }
    PrintSummary(stdout, result, total, FaultName(options.fault));
    return result;
}

} // namespace

int main(int argc, char** argv) {
    SimOptions options;
    std::string error;
    switch (ParseOptions(argc, argv, options, error)) {
    case ParseOutcome::Help:
        PrintUsage(stdout);
        return kExitOk;
    case ParseOutcome::Error:
        std::fprintf(stderr, "receiver_sim: %s (see --help)\n", error.c_str());
        return kExitSetup;
    case ParseOutcome::Run:
        break;
    }

    if (options.createImage && !WriteRandomImage(options.imagePath, options.createSize,
                                                 options.seed, options.sparseSize, error))
        return SetupError(error);
    // A sparse file's image is what was created at its start, not the whole file.
    const bool takeStart = options.imageBytesGiven || options.sparseSize > options.createSize;
    const std::uint32_t imageBytes =
        options.imageBytesGiven ? options.imageBytes : options.createSize;
    std::vector<std::uint8_t> image;
    if (takeStart ? !ReadImageStart(options.imagePath, imageBytes, image, error)
                  : !ReadImage(options.imagePath, image, error))
        return SetupError(error);
    const BlockPlan plan = MakeBlockPlan(static_cast<std::uint32_t>(image.size()),
                                         options.blockSize, options.order, options.seed);
    if (!ResolveFaultIndex(options, plan, error))
        return SetupError(error);

    StopSignal stop;
    if (!stop.Install(error))
        return SetupError(error);
    PseudoTerminal pty;
    if (!pty.Open(error))
        return SetupError(error);
    if (options.cookedPort && !pty.MakeSlaveCooked())
        return SetupError("could not leave the pty cooked");

    // Byte by byte is at a baud rate: 115200 unless one is given.
    if (options.split == LineSplit::Bytes && options.baud == 0)
        options.baud = 115200;
    LineDelivery delivery;
    delivery.split = options.split;
    delivery.maxGapMs = options.splitGapMs;
    delivery.seed = options.seed;
    if (options.adapter == AdapterKind::Ftdi) {
        delivery.adapterTimerMs = options.latencyTimerMs;
        struct stat slave {};
        if (!options.serialFlagsDir.empty()) {
            if (stat(pty.SlavePath().c_str(), &slave) != 0)
                return SetupError("cannot stat " + pty.SlavePath());
            delivery.serialFlagsRecord =
                SerialFlagsRecordPath(options.serialFlagsDir, slave.st_rdev);
        }
    }
    SerialLine line(pty.MasterFd(), stop.WakeFd(), options.baud, delivery);
    // Without it a loader that reopens the port at once can be taken for one
    // that never closed it. A single unit can do without: only a loader back
    // at once after its end goes unnoticed.
    if (!line.WatchSlaveCloses(pty.SlavePath(), error)) {
        if (options.units > 1)
            return SetupError(error);
        std::fprintf(stderr, "receiver_sim: %s; closes only seen on the master\n", error.c_str());
    }
    auto session = std::make_unique<ReceiverSession>(options, image, plan, pty, line);
    // Held before the slave path is out (printed or linked): not even the
    // opening frame may slip through.
    if (options.holdLineMs > 0 && !session->HoldLine())
        return SetupError("could not hold the line");
    SlaveLink link;
    if (!options.linkPath.empty() && !link.Create(options.linkPath, pty.SlavePath(), error))
        return SetupError(error);

    std::printf("SLAVE %s\n", pty.SlavePath().c_str());
    std::fflush(stdout);

    line.SetExpiry(DeadlineAfterMs(MonoNow(), options.maxMs, true));
    const RunResult result = PlayUnits(options, std::move(session), image, plan, pty, line);
    return result == RunResult::Ok ? kExitOk : kExitFailed;
}
