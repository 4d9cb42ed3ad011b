// Who else holds a serial device, and our own hold on it.
//
// Programs mark a device as theirs in three ways, each honoured: a UUCP lock
// file naming a live process (LCK..NAME in /run/lock or /var/lock), flock,
// and TIOCEXCL. TIOCEXCL says that some program wants the device alone, not
// which one: a holder that also took flock shows in /proc/locks, one that did
// not cannot be named. We take flock and TIOCEXCL ourselves (we create no
// lock file).
#pragma once

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

// The live process, other than this one, that a UUCP lock file of the device
// names (by the path given or the one it resolves to, a /dev/serial/by-id
// link); 0 when none. lockDir empty: /run/lock and /var/lock. The file found
// goes into lockFile.
pid_t UucpLockHolder(const std::string& path, const std::string& lockDir, std::string& lockFile);
// The process holding a flock on the file (its stat, or an open descriptor),
// from /proc/locks; 0 when not found.
pid_t FlockHolder(const struct stat& file);
pid_t FlockHolder(int fd);

// "NAME is in use by another program (pid N[, lock file F])", or that it is
// open in this program already.
std::string InUseDetail(const std::string& path, pid_t pid, const std::string& lockFile = {});
// A TIOCEXCL holder, named when flock names it.
std::string ExclusiveDetail(const std::string& path, pid_t pid);

// Our hold on an open device: flock, then TIOCEXCL; what was taken is let go
// when the hold goes (the descriptor itself is its owner's).
class CDeviceLock {
public:
    CDeviceLock() = default;
    ~CDeviceLock() { Release(); }
    CDeviceLock(const CDeviceLock&) = delete;
    CDeviceLock& operator=(const CDeviceLock&) = delete;
    CDeviceLock(CDeviceLock&& other) noexcept;
    CDeviceLock& operator=(CDeviceLock&& other) noexcept;

    // flock without waiting; false with errno (EWOULDBLOCK: another holder).
    bool Lock(int fd);
    // TIOCEXCL; false with errno.
    bool MakeExclusive();
    void Release();

private:
    int m_fd = -1;
    bool m_bExclusive = false;
};
