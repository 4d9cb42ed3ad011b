/*
 * Publishes a symlink to the slave path and takes it away again. Create records what it made only
 * once the rename has succeeded, so Remove does nothing after a failed first attempt.
 */
#include "SlaveLink.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

bool SlaveLink::Create(const std::string& linkPath, const std::string& target, std::string& error) {
    struct stat existing;
    if (lstat(linkPath.c_str(), &existing) == 0 && !S_ISLNK(existing.st_mode)) {
        error = linkPath + " exists and is not a symlink; not replacing it";
        return false;
    }
    // Build the link under a temporary name and rename it into place, so the
    // path never dangles or goes missing for a reader polling it.
    const std::string temporary = linkPath + ".tmp" + std::to_string(getpid());
    // A leftover from an earlier process with the same pid would make symlink() fail with EEXIST.
    unlink(temporary.c_str());
    if (symlink(target.c_str(), temporary.c_str()) != 0) {
        error = "symlink " + temporary + ": " + std::strerror(errno);
        return false;
    }
    if (rename(temporary.c_str(), linkPath.c_str()) != 0) {
        error = "rename to " + linkPath + ": " + std::strerror(errno);
        unlink(temporary.c_str());
        return false;
    }
    linkPath_ = linkPath;
    target_ = target;
    return true;
}

void SlaveLink::Remove() {
    if (linkPath_.empty())
        return;
    char pointsTo[4096];
    const ssize_t n = readlink(linkPath_.c_str(), pointsTo, sizeof pointsTo - 1);
    // readlink() adds no terminator, so the length is passed along. A link that now points
    // elsewhere is left alone.
    if (n >= 0 && target_.compare(0, std::string::npos, pointsTo, static_cast<std::size_t>(n)) == 0)
        unlink(linkPath_.c_str());
    linkPath_.clear();
}
