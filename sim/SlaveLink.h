// A symlink to the slave path, so a test or demo can use a fixed port name.
#pragma once

#include <string>

class SlaveLink {
public:
    SlaveLink() = default;
    ~SlaveLink() { Remove(); }
    SlaveLink(const SlaveLink&) = delete;
    SlaveLink& operator=(const SlaveLink&) = delete;

    // Points `linkPath` at `target`, replacing an existing symlink (never a
    // regular file or directory).
    bool Create(const std::string& linkPath, const std::string& target, std::string& error);

    // Removes the link if it still points where we put it.
    void Remove();

private:
    std::string linkPath_;
    std::string target_;
};
