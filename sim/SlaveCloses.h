// Closes of the pty slave, whoever held the descriptor. The master alone
// misses a loader that closes the port and opens it again between two of its
// polls: the hang-up is over before it is looked at.
#pragma once

#include <string>

class SlaveCloses {
public:
    SlaveCloses() = default;
    ~SlaveCloses();
    SlaveCloses(const SlaveCloses&) = delete;
    SlaveCloses& operator=(const SlaveCloses&) = delete;

    bool Watch(const std::string& slavePath, std::string& error);
    bool Watching() const { return fd_ >= 0; }

    // Readable when the kernel has news; Seen() takes it.
    int Fd() const { return fd_; }

    // Only closes after this call count from now on.
    void Forget();
    // Whether a descriptor of the slave was closed since Forget().
    bool Seen();

private:
    void Drain();

    int fd_ = -1;
    bool seen_ = false;
};
