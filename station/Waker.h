// What a device's transfer thread calls to wake whoever drives the device:
// qpkload's main loop (CMainWait) or a window (a message posted to itself).
// Called from any thread; it only wakes, the woken side takes what happened.
#pragma once

class IWaker {
public:
    virtual void Wake() = 0;
    // The share of the file the receiver has asked for moved to another
    // percent; a front end without a bar needs no wake for it.
    virtual void PercentChanged() {}

protected:
    ~IWaker() = default;
};
