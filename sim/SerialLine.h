// The simulator's end of the serial line (the pty master): paced writes,
// frame reads with deadlines, and detection of the loader closing the port.
// Every wait is a ppoll() that also watches the stop-signal pipe, and, with a
// USB adapter on the line, wakes for the adapter's timer to send what it holds.
#pragma once

#include "FrameParser.h"
#include "MonoClock.h"
#include "OpeningFrameSearch.h"
#include "SerialFlagsRecord.h"
#include "SimOptions.h"
#include "SlaveCloses.h"
#include "SplitMix64.h"
#include "UsbAdapter.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class LineEvent {
    Done,        // the call did what it was asked
    Timeout,     // the caller's deadline passed
    Closed,      // the loader closed the port
    Interrupted, // SIGINT / SIGTERM
    Expired,     // the run's overall time limit passed
};

// How the line hands over what the simulator writes.
struct LineDelivery {
    LineSplit split = LineSplit::Whole;
    std::uint32_t maxGapMs = 0; // between random pieces
    std::uint64_t seed = 1;
    // A USB adapter's latency timer, 0 for none: the simulator's bytes reach
    // the loader as the adapter passes them on (sim/UsbAdapter.h).
    std::uint32_t adapterTimerMs = 0;
    // The loader's serial flags (SerialFlagsRecord.h), empty for none: while
    // they ask for low latency, the adapter's timer is 1 ms.
    std::string serialFlagsRecord;
};

class SerialLine {
public:
    SerialLine(int fd, int wakeFd, std::uint32_t baud, const LineDelivery& delivery = {});

    // Time limit for the whole run; every wait ends with Expired once it passes.
    void SetExpiry(MonoTime at) { expiry_ = at; }

    // Watches the slave for closes the master may miss (see SlaveClosed).
    bool WatchSlaveCloses(const std::string& slavePath, std::string& error) {
        return closes_.Watch(slavePath, error);
    }
    // Only closes after this call count; call it after closing a descriptor of one's own.
    void ForgetCloses() { closes_.Forget(); }
    // A descriptor of the slave was closed since ForgetCloses(). The master
    // reports the loader's close only while the port stays closed: one that
    // opens it again at once may leave no trace there.
    bool SlaveClosed() { return closes_.Seen(); }

    // The next NextFrame() returns this frame first.
    void PutBack(const ReceivedFrame& frame) { putBack_ = frame; }
    // A receiver switched on afresh: a frame begun but not finished is
    // dropped; bytes read but not yet parsed stay, for NextOpeningFrame.
    void Restart() {
        parser_ = FrameParser();
        search_ = OpeningFrameSearch();
    }

    // Writes all bytes, piece by piece as the delivery says, each first
    // sleeping for its time on the wire when paced. `sentAt` is when the
    // write of the last byte returned.
    LineEvent Send(const std::uint8_t* bytes, std::size_t n, MonoTime& sentAt);

    // Writes what fits into the line now, unpaced and whole, never waiting
    // (past an adapter too): `written` tells how much. Closed once the
    // loader has closed the port.
    LineEvent TryWrite(const std::uint8_t* bytes, std::size_t n, std::size_t& written);

    // Waits, reading nothing, until the loader closes the port (Closed) or
    // `deadline` passes: a receiver that has stopped taking bytes. A close
    // of the slave counts even if the loader has opened it again since.
    LineEvent AwaitCloseWithoutReading(MonoTime deadline);

    // The next complete frame from the loader, or Timeout at `deadline`.
    LineEvent NextFrame(MonoTime deadline, ReceivedFrame& out);
    // The same for a receiver switched on afresh on a line that was in use:
    // everything before the start of an opening frame is passed over
    // (TakeSkippedBytes), and the parser reads the frame from its start. A
    // frame put back comes first; after a Timeout inside the frame, the next
    // call goes on with it.
    LineEvent NextOpeningFrame(MonoTime deadline, ReceivedFrame& out);
    std::uint64_t TakeSkippedBytes() { return search_.TakeSkippedBytes(); }

    // Sleeps until `until` (still watching for a stop signal).
    LineEvent Pause(MonoTime until);

    // At a paced baud rate, the line is busy until the frame would have fully
    // arrived: the next write waits for that too.
    LineEvent PaceAfter(const ReceivedFrame& frame);

    // Bytes the parser dropped since the last call.
    std::uint64_t TakeStrayBytes() { return parser_.TakeStrayBytes(); }

private:
    MonoTime WireTime(std::size_t bytes) const;
    LineEvent Wait(short events, MonoTime deadline, bool watchCloses = false);
    // Reads what the loader sent next into the buffer, once it is used up.
    LineEvent Fill(MonoTime deadline);
    LineEvent SendPiece(const std::uint8_t* bytes, std::size_t n);
    LineEvent WriteAll(const std::uint8_t* bytes, std::size_t n);
    // The adapter: bytes into it, what it passes on out to the loader.
    LineEvent ThroughAdapter(const std::uint8_t* bytes, std::size_t n);
    void ServeAdapterTimer();
    MonoTime AdapterDueAt() const;
    void FollowLowLatency(MonoTime now);
    bool HungUp() const;
    // Where the next piece of a write of n bytes ends, and the gap before it.
    std::size_t NextCut(std::size_t from, std::size_t n, bool first);

    int fd_;
    int wakeFd_;
    std::uint32_t baud_;
    LineDelivery delivery_;
    SplitMix64 random_;
    MonoTime expiry_ = kNever;
    FrameParser parser_;
    OpeningFrameSearch search_;
    std::optional<ReceivedFrame> putBack_;
    SlaveCloses closes_;
    std::uint8_t buffer_[4096];
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    MonoTime readAt_ = 0;
    MonoTime lineFreeAt_ = 0;
    std::optional<UsbAdapter> adapter_;
    std::optional<SerialFlagsRecord> serialFlags_;
    bool lowLatency_ = false;
    bool adapterWriting_ = false; // what it passed on is still being written
};
