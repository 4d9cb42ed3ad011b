// Command-line settings of the receiver simulator.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

enum class FaultKind {
    None,
    Noise,
    BadChecksum,
    UnknownCode,
    Silence,
    PastEnd,
    ShortLength,
    Stall,             // stops reading its end of the line, as a hung receiver
    HangUp,            // its end of the line goes away, as a pulled USB adapter
    HangUpBeforeStart, // the same, right after the loader's opening frame
    Pause,             // asks for many blocks, then reads nothing for a while, as when erasing
    EarlyComplete,     // noise laced with CMD_COMPLETE frames before START
    // Switched off mid-frame: the start of a frame, then nothing more.
    CutByte,          // one stray byte, the sync's first
    CutSync,          // half a sync
    CutHeader,        // a request's sync and header without its body
    StrayBeforeStart, // one stray byte between the opening frame and START
};
// How the line hands the simulator's frames over: whole, in random pieces
// with gaps between them, or byte by byte at the baud rate, as a UART does.
enum class LineSplit { Whole, Random, Bytes };
enum class BlockOrder { Sequential, Random };
// What lies between the receiver's line and the loader: nothing (the pty
// alone), or a USB serial adapter with an FTDI chip (sim/UsbAdapter.h).
enum class AdapterKind { None, Ftdi };

// Block offsets travel as 24-bit numbers, which bounds the image size.
constexpr std::uint32_t kMaxImageSize = 0xFFFFFF;
// A created file may reach far beyond the image, up to what off_t can hold:
// the loader must serve files past 4 GiB although only their start is asked for.
constexpr std::uint64_t kMaxFileSize = 0x7FFFFFFFFFFFFFFFULL;
// The requests sent at once before a pause must fit into the pty beside the
// answers piling up (about 17 KiB each way here): 500 requests with the most
// noise take 14 000 bytes.
constexpr std::uint32_t kMaxPauseRequests = 500;
// Receivers played one after the other on the same line.
constexpr std::uint32_t kMaxUnits = 100;
// An FTDI chip's latency timer: 16 ms unless the driver sets it (1 to 255 ms);
// ftdi_sio sets 1 ms while a program asks for low latency.
constexpr std::uint32_t kDefaultLatencyTimerMs = 16;
constexpr std::uint32_t kMaxLatencyTimerMs = 255;
constexpr std::uint32_t kLowLatencyTimerMs = 1;

struct SimOptions {
    std::string imagePath;
    bool createImage = false;
    std::uint32_t createSize = 0;
    std::uint64_t sparseSize = 0; // 0: the created file holds the image alone
    std::uint32_t imageBytes = 0; // with imageBytesGiven: only this much of the file
    bool imageBytesGiven = false;
    std::uint64_t seed = 1;
    std::uint32_t blockSize = 255;
    BlockOrder order = BlockOrder::Sequential;
    std::uint32_t baud = 0;
    FaultKind fault = FaultKind::None;
    bool faultAtGiven = false;
    std::uint32_t faultAt = 0;
    std::string linkPath;
    std::uint32_t answerTimeoutMs = 500;
    std::uint32_t retries = 3;
    std::uint32_t waitOpenMs = 0;
    std::uint32_t holdLineMs = 0; // the line held from the start, as by a receiver still off
    std::uint32_t startDelayMs = 0;
    // Well beyond the loader's watchdog (6.4 s at most), so that no run races it.
    std::uint32_t holdMs = 20000;
    std::uint32_t maxMs = 0;
    LineSplit split = LineSplit::Whole;
    std::uint32_t splitGapMs = 200;
    bool cookedPort = false; // the port as a terminal program left it
    // The loader's close never reaches this end: QEMU's USB adapter keeps the
    // pty open whatever the guest does with its tty.
    bool loaderCloseUnseen = false;
    std::uint32_t pauseMs = 3000;
    std::uint32_t pauseRequests = 400;
    std::uint32_t floodMs = 2000; // early-complete: flooding goes on this long after the opening
    std::uint32_t units = 1;
    std::uint32_t unitGapMs = 0; // before a unit after the first listens, as for a swap
    AdapterKind adapter = AdapterKind::None;
    std::uint32_t latencyTimerMs = kDefaultLatencyTimerMs;
    bool latencyTimerGiven = false;
    // The serial-flags shim's folder: the adapter's timer follows the loader's low latency.
    std::string serialFlagsDir;
};

enum class ParseOutcome { Run, Help, Error };

ParseOutcome ParseOptions(int argc, char** argv, SimOptions& options, std::string& error);

void PrintUsage(std::FILE* out);

const char* FaultName(FaultKind kind);

// Faults that happen at one request index and therefore need --fault-at to name a block.
bool FaultNeedsIndex(FaultKind kind);
