// The system's side of the output queue (OutputQueue.h): how bytes reach a
// descriptor, how the writer tells that it wrote all it was given, and how
// Flush waits for that or for the word to give up. The queue's order and
// its redraws are OutputQueue.cpp's alone.
#pragma once

#include "OutputQueue.h"

#include <memory>
#include <string>

class COutputSink {
public:
    COutputSink(int outFd, int errFd);
    ~COutputSink();
    COutputSink(const COutputSink&) = delete;
    COutputSink& operator=(const COutputSink&) = delete;

    // False when a writer thread could not tell when it is done: the caller
    // then writes itself.
    bool CanTellDrained() const;

    // Blocks for as long as the descriptor (outFd or errFd) does; one that
    // takes nothing any more (a full disk, a closed pipe) loses what is left:
    // then why, for the user, otherwise empty.
    std::string Write(int fd, const std::string& bytes) const;

    // From the writer, once it wrote all it was given.
    void Drained() const;

    enum class EWoken { Again, GiveUp, Failed };
    // Returns when Drained() may have been called since the last return
    // (Again: the caller looks for itself), when giveUp fired, or when the
    // wait itself failed.
    EWoken WaitDrained(COutputQueue::GiveUp giveUp) const;

    // Held while the writer thread starts: the thread inherits from the one
    // starting it what it must not take over as it is.
    class CWriterStart {
    public:
        CWriterStart();
        ~CWriterStart();
        CWriterStart(const CWriterStart&) = delete;
        CWriterStart& operator=(const CWriterStart&) = delete;

    private:
        struct Saved;
        std::unique_ptr<Saved> m_saved;
    };

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
