// A file that records are appended to, each one on the disk before the next
// is written, so that a power cut loses at most the one being written.
// qpkload/posix implements it for Linux (fsync), qpkload/win32 for Windows
// (FlushFileBuffers).
#pragma once

#include <memory>
#include <string>

class IAppendFile {
public:
    virtual ~IAppendFile() = default;
    // Whether the file, as opened, ended in a newline (an empty one does):
    // one that does not was cut off in the middle of a line.
    virtual bool EndedWithNewline() const = 0;
    // Writes bytes at the file's end in one write, whatever another program
    // appended meanwhile, and returns once they are on the disk: empty, or
    // why not, for the user.
    virtual std::string Append(const std::string& bytes) = 0;
};

// Opened for appending, made when missing, never truncated; only a regular
// file is taken. Null with why not, for the user.
std::unique_ptr<IAppendFile> OpenAppendFile(const std::string& path, std::string& problem);
