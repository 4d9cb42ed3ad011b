// Round trip over a real pseudo-terminal: the transfer core answers the
// receiver simulator, unpaced. The simulator measures each answer's latency
// from the last byte of its request to the first byte of the answer.
#include "PathFile.h"
#include "RecordedEvents.h"
#include "SimProcess.h"
#include "protocol/Transfer.h"
#include "serial/posix/SerialDevice.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

namespace {

void BM_PtyRoundTrip(benchmark::State& state) {
    const int imageSize = 1 << 20;
    const std::string image = "/tmp/loader_bench_" + std::to_string(::getpid()) + ".qpk";
    WriteRandomImage(image, imageSize, 11);
    for (auto _ : state) {
        SimProcess sim;
        if (!sim.Start({RECEIVER_SIM_PATH, "--image", image, "--block",
                        std::to_string(state.range(0)), "--order", "random"})) {
            state.SkipWithError("simulator did not start");
            break;
        }
        CSerialDevice link;
        link.Open(sim.SlavePath(), 115200);
        RecordedEvents events;
        CTransfer transfer(events);
        transfer.m_nFileSize = imageSize;
        if (transfer.Start(link, OpenByPath(image)))
            transfer.Join();
        link.Close();
        if (sim.Wait(60000) != 0) {
            state.SkipWithError(("transfer failed: " + sim.Summary()).c_str());
            break;
        }
        state.SetIterationTime(sim.Figure("time"));
        state.counters["blocks_per_s"] = sim.Figure("blocks_per_s");
        state.counters["latency_median_us"] = sim.Figure("latency_median_us");
        state.counters["latency_p99_us"] = sim.Figure("latency_p99_us");
    }
    ::unlink(image.c_str());
}
BENCHMARK(BM_PtyRoundTrip)
    ->Arg(255)
    ->Arg(64)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
