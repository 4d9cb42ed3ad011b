// SIGINT / SIGTERM end the run cleanly: the handler only makes a pipe readable,
// and every wait in the simulator polls that pipe, so the run unwinds through
// the normal path (summary printed, --link removed).
#pragma once

#include <string>

class StopSignal {
public:
    StopSignal() = default;
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    bool Install(std::string& error);

    // Readable once a stop signal has arrived; stays readable.
    int WakeFd() const { return pipe_[0]; }

    static bool Raised();

private:
    int pipe_[2] = {-1, -1};
};
