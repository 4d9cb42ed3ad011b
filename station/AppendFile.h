// A file that records are appended to, each write on the disk before the next
// is made, so that a power cut loses at most the one being written. A write
// that a full disk cuts short is taken back, so that the file still ends in
// a whole line. station/posix implements it for Linux (fsync), station/win32
// for Windows (FlushFileBuffers).
#pragma once

#include <memory>
#include <string>

// How an append went.
struct Appended {
    bool whole = false;  // every byte is in the file (a problem then: its sync failed)
    bool cut = false;    // part of them is and could not be taken back: the file ends mid-line
    std::string problem; // empty, or why not, for the user
};

class IAppendFile {
public:
    virtual ~IAppendFile() = default;
    // Whether the file, as opened, ended in a newline (an empty one does):
    // one that does not was cut off in the middle of a line.
    virtual bool EndedWithNewline() const = 0;
    // Writes bytes at the file's end in one write, whatever another program
    // appended meanwhile, and returns once they are on the disk. Part of them
    // written (no room for the rest) is removed again when they are still
    // the file's last bytes.
    virtual Appended Append(const std::string& bytes) = 0;
};

// Opened for appending, made when missing, never truncated; only a regular
// file is taken. Null with why not, for the user.
std::unique_ptr<IAppendFile> OpenAppendFile(const std::string& path, std::string& problem);
