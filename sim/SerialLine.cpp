#include "SerialLine.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <linux/tty_flags.h>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr int kBitsPerByte = 10; // start bit, 8 data bits, stop bit

} // namespace

SerialLine::SerialLine(int fd, int wakeFd, std::uint32_t baud, const LineDelivery& delivery)
    : fd_(fd), wakeFd_(wakeFd), baud_(baud), delivery_(delivery),
      random_(MakeRandom(delivery.seed, RandomStream::Split)) {
    if (delivery.adapterTimerMs > 0)
        adapter_.emplace(static_cast<MonoTime>(delivery.adapterTimerMs) * kNanosPerMilli,
                         MonoNow());
    if (adapter_ && !delivery.serialFlagsRecord.empty())
        serialFlags_.emplace(delivery.serialFlagsRecord);
}

MonoTime SerialLine::WireTime(std::size_t bytes) const {
    if (baud_ == 0)
        return 0;
    return static_cast<MonoTime>(bytes) * kBitsPerByte * kNanosPerSecond / baud_;
}

// Waits for `events` on the line (none: just sleep) until `deadline`; with
// watchCloses, a close of the slave ends the wait as Closed.
LineEvent SerialLine::Wait(short events, MonoTime deadline, bool watchCloses) {
    const MonoTime limit = std::min(deadline, expiry_);
    watchCloses = watchCloses && closes_.Watching();
    for (;;) {
        ServeAdapterTimer();
        if (watchCloses && closes_.Seen())
            return LineEvent::Closed;
        pollfd fds[3];
        nfds_t count = 0;
        fds[count++] = {wakeFd_, POLLIN, 0};
        if (events != 0)
            fds[count++] = {fd_, events, 0};
        if (watchCloses)
            fds[count++] = {closes_.Fd(), POLLIN, 0};
        timespec timeout;
        timespec* timeoutPtr = nullptr;
        const MonoTime now = MonoNow();
        if (limit != kNever && limit <= now)
            return expiry_ <= deadline ? LineEvent::Expired : LineEvent::Timeout;
        // Woken for the adapter's tick too; the loop then serves it.
        const MonoTime wakeAt = std::min(limit, AdapterDueAt());
        if (wakeAt != kNever) {
            timeout = ToTimespec(std::max<MonoTime>(0, wakeAt - now));
            timeoutPtr = &timeout;
        }
        const int ready = ppoll(fds, count, timeoutPtr, nullptr);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "receiver_sim: ppoll: %s\n", std::strerror(errno));
            return LineEvent::Closed;
        }
        if (fds[0].revents != 0)
            return LineEvent::Interrupted;
        // POLLHUP / POLLERR count too: the following read or write reports them.
        if (events != 0 && fds[1].revents != 0)
            return LineEvent::Done;
    }
}

LineEvent SerialLine::Pause(MonoTime until) {
    const LineEvent event = Wait(0, until);
    return event == LineEvent::Timeout ? LineEvent::Done : event;
}

LineEvent SerialLine::PaceAfter(const ReceivedFrame& frame) {
    // No sleep here: the next write is scheduled from the frame's end, so a
    // paced block costs the simulator one wake-up, not two.
    if (baud_ != 0)
        lineFreeAt_ = frame.firstByteAt + WireTime(frame.WireSize());
    return LineEvent::Done;
}

std::size_t SerialLine::NextCut(std::size_t from, std::size_t n, bool first) {
    const std::size_t left = n - from;
    switch (delivery_.split) {
    case LineSplit::Whole:
        return n;
    case LineSplit::Bytes:
        return from + 1;
    case LineSplit::Random:
        break;
    }
    if (left <= 1)
        return n;
    // Half of the writes are cut inside their first four bytes, where a
    // frame's sync usually lies; after that, up to three cuts anywhere.
    if (first && random_.Below(2) == 0)
        return from + 1 +
               static_cast<std::size_t>(random_.Below(std::min<std::size_t>(3, left - 1)));
    if (random_.Below(4) == 0)
        return n;
    return from + 1 + static_cast<std::size_t>(random_.Below(left - 1));
}

LineEvent SerialLine::Send(const std::uint8_t* bytes, std::size_t n, MonoTime& sentAt) {
    for (std::size_t from = 0; from < n;) {
        const std::size_t to = NextCut(from, n, from == 0);
        if (from > 0 && delivery_.split == LineSplit::Random && delivery_.maxGapMs > 0) {
            const MonoTime gap =
                static_cast<MonoTime>(random_.Below(delivery_.maxGapMs + 1)) * kNanosPerMilli;
            const LineEvent event = Pause(MonoNow() + gap);
            if (event != LineEvent::Done)
                return event;
        }
        const LineEvent event = SendPiece(bytes + from, to - from);
        if (event != LineEvent::Done)
            return event;
        from = to;
    }
    sentAt = MonoNow();
    return LineEvent::Done;
}

// Writing to a pty master whose slave is closed succeeds and the bytes
// vanish, so a write looks for the hang-up first.
bool SerialLine::HungUp() const {
    pollfd probe = {fd_, POLLOUT, 0};
    while (poll(&probe, 1, 0) < 0 && errno == EINTR) {
    }
    return (probe.revents & (POLLHUP | POLLERR)) != 0;
}

LineEvent SerialLine::SendPiece(const std::uint8_t* bytes, std::size_t n) {
    if (baud_ != 0) {
        // The piece goes on the wire once the line is free (the frame before
        // it has fully arrived) and is there after its own wire time.
        const LineEvent event = Pause(std::max(MonoNow(), lineFreeAt_) + WireTime(n));
        if (event != LineEvent::Done)
            return event;
    }
    if (HungUp())
        return LineEvent::Closed;
    return adapter_ ? ThroughAdapter(bytes, n) : WriteAll(bytes, n);
}

LineEvent SerialLine::WriteAll(const std::uint8_t* bytes, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t written = write(fd_, bytes + done, n - done);
        if (written > 0) {
            done += static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && errno == EAGAIN) {
            // The loader is not reading and the pty buffer is full. Its
            // closing the port wakes the wait too, but leaves the buffer full.
            const LineEvent event = Wait(POLLOUT, kNever);
            if (event != LineEvent::Done)
                return event;
            if (HungUp())
                return LineEvent::Closed;
            continue;
        }
        if (written < 0 && errno != EIO)
            std::fprintf(stderr, "receiver_sim: write: %s\n", std::strerror(errno));
        return LineEvent::Closed;
    }
    return LineEvent::Done;
}

LineEvent SerialLine::ThroughAdapter(const std::uint8_t* bytes, std::size_t n) {
    const MonoTime now = MonoNow();
    if (adapter_->Held() == 0)
        FollowLowLatency(now);
    std::vector<std::uint8_t> packets;
    adapter_->Receive(bytes, n, now, packets);
    if (packets.empty())
        return LineEvent::Done;
    // A tick that comes while the write waits for room sends after it, not
    // before: the bytes keep their order.
    adapterWriting_ = true;
    const LineEvent event = WriteAll(packets.data(), packets.size());
    adapterWriting_ = false;
    return event;
}

MonoTime SerialLine::AdapterDueAt() const {
    return adapter_ && !adapterWriting_ ? adapter_->DueAt() : kNever;
}

void SerialLine::ServeAdapterTimer() {
    const MonoTime now = MonoNow();
    if (AdapterDueAt() > now)
        return;
    // The timer is the driver's to set at any time; it is looked at each tick.
    FollowLowLatency(now);
    std::vector<std::uint8_t> packet;
    adapter_->Tick(now, packet);
    if (packet.empty())
        return;
    // A loader that has closed the port loses them, as it would from an
    // adapter; a stop shows in the wait that follows.
    adapterWriting_ = true;
    WriteAll(packet.data(), packet.size());
    adapterWriting_ = false;
}

// The driver sets the chip's timer to 1 ms while the loader asks for low
// latency, and back to its own value when it no longer does.
void SerialLine::FollowLowLatency(MonoTime now) {
    if (!serialFlags_)
        return;
    const bool lowLatency = (serialFlags_->Flags() & ASYNC_LOW_LATENCY) != 0;
    if (lowLatency == lowLatency_)
        return;
    lowLatency_ = lowLatency;
    const std::uint32_t timerMs = lowLatency ? kLowLatencyTimerMs : delivery_.adapterTimerMs;
    adapter_->SetTimer(static_cast<MonoTime>(timerMs) * kNanosPerMilli, now);
    std::fprintf(stderr, "receiver_sim: adapter: latency timer %u ms (low latency %s)\n", timerMs,
                 lowLatency ? "asked for" : "given back");
}

LineEvent SerialLine::TryWrite(const std::uint8_t* bytes, std::size_t n, std::size_t& written) {
    written = 0;
    if (HungUp())
        return LineEvent::Closed;
    while (written < n) {
        const ssize_t got = write(fd_, bytes + written, n - written);
        if (got > 0) {
            written += static_cast<std::size_t>(got);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got == 0 || (got < 0 && errno == EAGAIN))
            return LineEvent::Done; // full: the rest does not fit now
        if (got < 0 && errno != EIO)
            std::fprintf(stderr, "receiver_sim: write: %s\n", std::strerror(errno));
        return LineEvent::Closed;
    }
    return LineEvent::Done;
}

LineEvent SerialLine::AwaitCloseWithoutReading(MonoTime deadline) {
    // POLLHUP alone: bytes waiting on the line must not wake the wait.
    const LineEvent event = Wait(POLLHUP, deadline, true);
    return event == LineEvent::Done ? LineEvent::Closed : event;
}

LineEvent SerialLine::NextFrame(MonoTime deadline, ReceivedFrame& out) {
    if (putBack_) {
        out = *putBack_;
        putBack_.reset();
        return LineEvent::Done;
    }
    for (;;) {
        const std::uint8_t* p = buffer_ + pos_;
        const bool complete = parser_.Feed(p, buffer_ + len_, readAt_, out);
        pos_ = static_cast<std::size_t>(p - buffer_);
        if (complete)
            return LineEvent::Done;
        const LineEvent event = Fill(deadline);
        if (event != LineEvent::Done)
            return event;
    }
}

LineEvent SerialLine::NextOpeningFrame(MonoTime deadline, ReceivedFrame& out) {
    if (!putBack_ && !parser_.InFrame()) {
        for (;;) {
            const std::uint8_t* p = buffer_ + pos_;
            const bool found = search_.Feed(p, buffer_ + len_);
            pos_ = static_cast<std::size_t>(p - buffer_);
            if (found)
                break;
            const LineEvent event = Fill(deadline);
            if (event != LineEvent::Done)
                return event;
        }
        // The prefix alone never completes a frame: its rest is on the line.
        const std::uint8_t* prefix = OpeningFrameSearch::Prefix();
        parser_.Feed(prefix, prefix + OpeningFrameSearch::kPrefixSize, readAt_, out);
    }
    return NextFrame(deadline, out);
}

LineEvent SerialLine::Fill(MonoTime deadline) {
    while (pos_ >= len_) {
        const LineEvent event = Wait(POLLIN, deadline);
        if (event != LineEvent::Done)
            return event;
        const ssize_t got = read(fd_, buffer_, sizeof buffer_);
        if (got > 0) {
            readAt_ = MonoNow();
            pos_ = 0;
            len_ = static_cast<std::size_t>(got);
            break;
        }
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // EIO (or end of file) is how a pty master sees the slave's last close.
        if (got < 0 && errno != EIO)
            std::fprintf(stderr, "receiver_sim: read: %s\n", std::strerror(errno));
        return LineEvent::Closed;
    }
    return LineEvent::Done;
}
