// Throughput of the frame reader: bytes per second through the receive ring
// and ReadFrame, with block-answer sized frames arriving in watcher chunks.
#include "protocol/FrameReader.h"
#include "serial/ByteQueue.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <vector>

namespace {

// Delivers the stream in watcher-sized chunks, the next one whenever the
// reader waits for bytes.
struct BenchLink : ILink {
    CByteQueue m_QueueRead;
    const std::vector<std::uint8_t>* stream = nullptr;
    std::size_t at = 0;

    bool Deliver() {
        if (at == stream->size())
            return false;
        const std::size_t n = std::min<std::size_t>(2048, stream->size() - at);
        StoreWholeChunk(m_QueueRead, stream->data() + at, static_cast<std::int32_t>(n));
        at += n;
        return true;
    }
    void WaitForInput() override { Deliver(); }
    void Wake() override {}
    std::int32_t Write(const void*, std::uint32_t n) override {
        return static_cast<std::int32_t>(n);
    }
    CByteQueue& ReceiveQueue() override { return m_QueueRead; }
    void Close() override {}
};

// Each frame takes payload + 8 bytes: seven of header, the payload and the checksum. The length
// travels in one byte, so payload must not exceed 255.
std::vector<std::uint8_t> FrameStream(int payload, int frames) {
    std::vector<std::uint8_t> stream;
    for (int f = 0; f < frames; ++f) {
        const std::uint8_t header[] = {0x4D,
                                       0x75,
                                       0x58,
                                       0x61,
                                       static_cast<std::uint8_t>(f),
                                       0x05,
                                       static_cast<std::uint8_t>(payload)};
        stream.insert(stream.end(), header, header + sizeof header);
        // The sum leaves out the first four header bytes and wraps at 256. Frame 0 with a payload
        // of 4 has 0 + 5 + 4, then 0 + 1 + 2 + 3, which makes 15.
        std::uint8_t sum = static_cast<std::uint8_t>(header[4] + 0x05 + payload);
        for (int i = 0; i < payload; ++i) {
            const auto b = static_cast<std::uint8_t>(f * 13 + i);
            stream.push_back(b);
            sum = static_cast<std::uint8_t>(sum + b);
        }
        stream.push_back(sum);
    }
    return stream;
}

// Each iteration rewinds at and sends the same stream through the one link, so building the stream
// is not timed.
void BM_ScanFrames(benchmark::State& state) {
    const int payload = static_cast<int>(state.range(0));
    const std::vector<std::uint8_t> stream = FrameStream(payload, 16);
    BenchLink link;
    link.stream = &stream;
    const std::atomic<std::int32_t> loading{1};
    LoaderFrame frame;
    std::size_t frames = 0;
    for (auto _ : state) {
        link.at = 0;
        for (;;) {
            if (ReadFrame(frame, link, loading) == FRAME_OK)
                ++frames;
            else if (!link.Deliver())
                break;
        }
    }
    benchmark::DoNotOptimize(frame);
    // Counts whole frames, header and checksum included, not the payload alone.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
    state.counters["frames"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScanFrames)->Arg(4)->Arg(255);

} // namespace
