// The pty pair the loader talks to: the loader opens the slave path, the
// simulator keeps the master.
#pragma once

#include <string>

class PseudoTerminal {
public:
    PseudoTerminal() = default;
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // Opens both ends in raw mode; the master is non-blocking.
    bool Open(std::string& error);

    // Drops the simulator's own slave descriptor (releasing a held line
    // first). Until then the slave's raw settings persist and the master never
    // reports a hang-up; afterwards the loader closing the port shows up on
    // the master as EIO / POLLHUP.
    void CloseSlave();
    // Takes a descriptor of the slave again while the loader has the port
    // closed between two loads, so the master stops reporting the hang-up.
    // Fails while the loader holds the port exclusively (TIOCEXCL), unless
    // the simulator runs with CAP_SYS_ADMIN.
    bool ReopenSlave();
    // Holds the line as a receiver that is still switched off holds its
    // handshake line: whatever the loader writes to the slave stalls (blocks,
    // or EAGAIN) until ReleaseLine(). Needs the simulator's slave descriptor.
    bool HoldLine();
    void ReleaseLine();
    bool LineHeld() const { return held_; }
    // Hangs the line up: the loader's end then reports errors on every call.
    void CloseMaster();
    // Leaves the slave as a terminal program would: XON/XOFF both ways, CR and
    // NL mapped, high bit stripped, echo and line editing on.
    bool MakeSlaveCooked();

    int MasterFd() const { return master_; }
    int SlaveFd() const { return slave_; }
    const std::string& SlavePath() const { return slavePath_; }

private:
    int master_ = -1;
    int slave_ = -1;
    bool held_ = false;
    std::string slavePath_;
};
