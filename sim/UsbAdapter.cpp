/*
 * Gathers the bytes bound for the host in held_ and lets them go through Send, called by Receive
 * when a packet fills and by Tick once dueAt_ is reached; dueAt_ is kNever exactly while held_ is
 * empty.
 */
#include "UsbAdapter.h"

UsbAdapter::UsbAdapter(MonoTime timer, MonoTime now) : timer_(timer), runFrom_(now) {}

void UsbAdapter::SetTimer(MonoTime timer, MonoTime now) {
    timer_ = timer;
    runFrom_ = now;
    if (!held_.empty())
        dueAt_ = NextTickAfter(now);
}

MonoTime UsbAdapter::NextTickAfter(MonoTime t) const {
    if (t < runFrom_)
        return runFrom_ + timer_;
    // Strictly after t: with a restart at 100 and a period of 16, t = 132 gives 148.
    return runFrom_ + timer_ * ((t - runFrom_) / timer_ + 1);
}

void UsbAdapter::Send(MonoTime at, std::vector<std::uint8_t>& toHost) {
    toHost.insert(toHost.end(), held_.begin(), held_.end());
    held_.clear();
    runFrom_ = at;
    dueAt_ = kNever;
}

void UsbAdapter::Receive(const std::uint8_t* bytes, std::size_t n, MonoTime now,
                         std::vector<std::uint8_t>& toHost) {
    for (std::size_t i = 0; i < n; ++i) {
        held_.push_back(bytes[i]);
        if (held_.size() == kPacketBytes)
            Send(now, toHost);
    }
    // Later bytes keep the first one's deadline.
    if (!held_.empty() && dueAt_ == kNever)
        dueAt_ = NextTickAfter(now);
}

void UsbAdapter::Tick(MonoTime now, std::vector<std::uint8_t>& toHost) {
    if (held_.empty() || now < dueAt_)
        return;
    // The grid stays the timer's own, however late the tick is served.
    Send(dueAt_, toHost);
}
