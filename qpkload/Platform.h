// What qpkload needs of the system it runs on: the firmware file, the serial
// lines, the main loop's sleep with the user's stop, the terminal. qpkload/posix
// implements it for Linux, qpkload/win32 for Windows; the rest of qpkload is
// portable and includes no system header.
#pragma once

#include "ImageSnapshot.h"
#include "serial/Link.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The firmware file, opened once for the whole run and checked on what was
// opened. What a receiver can ask for of it is read into memory at once
// (ImageSnapshot.h): every line's transfer serves that copy, whatever happens
// to the file on disk afterwards.
struct OpenedImage {
    std::shared_ptr<CImageSnapshot> file; // null when refused
    std::int64_t size = 0;                // as the file system gave it
    std::string problem;                  // why it was refused: "cannot open NAME: <problem>"
    std::string stamp;                    // the file as opened, for ImageStamp to compare
};
// Only a regular file is an image: nothing else is opened, or waited for.
OpenedImage OpenImage(const std::string& path);
// What the file at path is now (which file, its size, when it was written or
// changed), as a text to compare with OpenedImage::stamp: a file rewritten,
// replaced or removed since gives another one. Where the open file cannot
// change while the run holds it (Windows), always the stamp it was opened with.
std::string ImageStamp(const std::string& path);

// How opening a line went: problem is empty when it is open. absent: the
// device is not there (no such file or device: an adapter not plugged in
// yet, or pulled), as against one that is there and refused (no permission,
// not a serial line, in use by another program, the user's own terminal).
struct LineOpened {
    std::string problem;
    bool absent = false;
    explicit operator bool() const { return problem.empty(); }
};

// A serial line by the name the user gave, in raw 8N1 at a line speed, ours
// alone while open and restored as it was when closed.
class IDeviceLine : public ILink {
public:
    // Runs once, on a thread of the line's, when the device goes away (a USB
    // adapter pulled). Set before Open; it may call Close.
    virtual void SetGoneHandler(std::function<void()> handler) = 0;
    // The problem is one line for the user.
    virtual LineOpened Open(const std::string& name, unsigned baud) = 0;
    // Once open: what the user should know of a line that will be slow (a
    // USB adapter that holds the receiver's bytes), lines with their
    // newlines; empty when there is nothing to say.
    virtual std::string SlowLineNotice() const { return {}; }
};
std::unique_ptr<IDeviceLine> MakeDeviceLine();

// The --device values as given (each may be a comma list; on Linux an item
// may be a glob) expanded into the devices of the run, each once. False with
// a one-line reason: a wrong command line.
bool ExpandDeviceNames(const std::vector<std::string>& given, std::vector<std::string>& devices,
                       std::string& error);

// The serial ports this machine has, for --list: a text for a person.
std::string PortListing();

// Before anything else is opened: a standard stream (stdin, stdout, stderr)
// that is closed is opened on the null device, so that no descriptor of the
// run's own (the firmware file, a serial line) takes its number and gets
// what is printed.
void OpenClosedStandardStreams();

// stdout is a terminal (live lines), and its width in columns and its height
// in rows (0: not known).
bool OutputIsTerminal();
int TerminalColumns();
int TerminalRows();

// Where the main loop sleeps: until another thread wakes it, the user asks to
// stop (Ctrl-C; on Linux every signal that would end the process), the
// terminal is resized, or a time-out runs out. No thread polls.
class CMainWait {
public:
    CMainWait();
    ~CMainWait();
    CMainWait(const CMainWait&) = delete;
    CMainWait& operator=(const CMainWait&) = delete;

    // Before any thread is started: every thread started later leaves the
    // stop to this one. False with a reason when it cannot.
    bool Setup(std::string& error);
    enum Woken : unsigned { kNothing = 0, kStop = 1, kResize = 2 };
    // What came (Woken bits); a wake alone gives kNothing. timeoutMs < 0: none.
    unsigned Wait(int timeoutMs);
    // From any thread.
    void Wake();
    // Writes out what the queue holds, unless the user asks to stop again
    // while a terminal takes no output (Ctrl-S): then what is left is left.
    void FlushOutput(class COutputQueue& output);

    struct State;

private:
    std::unique_ptr<State> m_state;
};
