// The chip of a USB serial adapter between the receiver and the loader, as an
// FTDI chip hands received bytes to the host: in USB packets of up to 62 bytes
// (64 less two status bytes). A packet goes as soon as it is full; fewer
// bytes wait for the latency timer. The timer runs freely and restarts each
// time a packet goes, full or at a tick, so a short request (the receiver's
// 12 bytes) waits for the next tick: half the timer on average, the whole
// timer at worst. Bytes towards the receiver are not held.
// The caller gives the time: the rule needs no clock of its own.
#pragma once

#include "MonoClock.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class UsbAdapter {
public:
    static constexpr std::size_t kPacketBytes = 62;

    // The timer starts at `now`.
    UsbAdapter(MonoTime timer, MonoTime now);

    // The driver sets the chip's timer: it restarts at `now` with the new period.
    void SetTimer(MonoTime timer, MonoTime now);
    MonoTime Timer() const { return timer_; }

    // Bytes from the receiver reach the chip at `now`; every packet they fill
    // goes at once and is appended to toHost.
    void Receive(const std::uint8_t* bytes, std::size_t n, MonoTime now,
                 std::vector<std::uint8_t>& toHost);

    // When the bytes held go: the timer's first tick after the first of them
    // came. kNever while none are held.
    MonoTime DueAt() const { return dueAt_; }

    // From DueAt() on: the bytes held go as a short packet, appended to toHost.
    void Tick(MonoTime now, std::vector<std::uint8_t>& toHost);

    std::size_t Held() const { return held_.size(); }

private:
    MonoTime NextTickAfter(MonoTime t) const;
    void Send(MonoTime at, std::vector<std::uint8_t>& toHost);

    MonoTime timer_;
    MonoTime runFrom_; // the timer's last restart
    MonoTime dueAt_ = kNever;
    std::vector<std::uint8_t> held_;
};
