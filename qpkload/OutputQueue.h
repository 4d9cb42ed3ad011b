// qpkload's stdout and stderr, written by a thread of their own. A terminal
// whose output is stopped (Ctrl-S, a stalled ssh session) or a pipe nobody
// reads blocks write() for as long as it stays so; the loop that keeps the
// watchdog and takes the signals must not wait with it, or a silent receiver
// and Ctrl-C would keep the device raw. The descriptors stay blocking: a
// terminal is shared with the shell, and O_NONBLOCK on it would be the
// shell's too.
// Printed bytes are written in the order they came, to either descriptor, and
// never dropped; a redraw replaces a redraw not yet written, and a print drops
// it (what is printed after a redraw leaves the screen right by itself). So a
// stopped terminal costs the lines printed meanwhile and one redraw.
// Every member may be called from any thread.
#pragma once

#include "TextOut.h"

#include <memory>
#include <thread>

class COutputQueue : public CRunOut {
public:
    COutputQueue(int outFd, int errFd);
    // Writes what is left, as Flush(-1) does, unless a Flush gave up.
    ~COutputQueue() override;
    COutputQueue(const COutputQueue&) = delete;
    COutputQueue& operator=(const COutputQueue&) = delete;

    void Print(std::string bytes) override;      // to outFd
    void Redraw(std::string bytes) override;     // to outFd
    void PrintError(std::string bytes) override; // to errFd

    // Waits until everything given so far is written. True then; false when
    // giveUp (a descriptor, -1: none) became readable first (on Windows: the
    // event giveUp, null: none, was set): the rest is left to the writer,
    // which may stay blocked, and the destructor no longer waits.
#ifdef _WIN32
    using GiveUp = void*;
    static constexpr GiveUp kNoGiveUp = nullptr;
#else
    using GiveUp = int;
    static constexpr GiveUp kNoGiveUp = -1;
#endif
    bool Flush(GiveUp giveUp = kNoGiveUp);

    struct State;

private:
    std::shared_ptr<State> m_state; // shared with the writer, which may outlive us
    std::thread m_writer;
};
