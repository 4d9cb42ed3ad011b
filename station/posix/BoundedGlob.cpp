#include "BoundedGlob.h"

#include "base/ShownName.h"

#include <cerrno>
#include <dirent.h>
#include <glob.h>
#include <sys/stat.h>

namespace {

// glob(3) reads folders through these (GLOB_ALTDIRFUNC), with no word of
// its own for whose reading it is: the reading under way is this thread's.
struct Reading {
    std::size_t entries = 0;
    std::size_t bound = 0;
    bool over = false;
};
thread_local Reading* t_reading = nullptr;

void* OpenFolder(const char* path) {
    if (t_reading->over) {
        errno = E2BIG;
        return nullptr;
    }
    return ::opendir(path);
}

struct dirent* ReadEntry(void* folder) {
    if (t_reading->over)
        return nullptr;
    struct dirent* entry = ::readdir(static_cast<DIR*>(folder));
    if (entry && ++t_reading->entries > t_reading->bound) {
        t_reading->over = true;
        return nullptr;
    }
    return entry;
}

void CloseFolder(void* folder) {
    ::closedir(static_cast<DIR*>(folder));
}

// A folder that cannot be read is passed over, as glob(3) does by itself;
// past the bound the whole glob ends.
int OnUnreadable(const char*, int) {
    return t_reading->over ? 1 : 0;
}

std::size_t PatternLevels(const std::string& pattern) {
    std::size_t levels = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = pattern.find('/', start);
        const std::string level = pattern.substr(start, slash - start);
        levels += level.find_first_of("*?[") != std::string::npos;
        if (slash == std::string::npos)
            return levels;
        start = slash + 1;
    }
}

} // namespace

bool BoundedGlob(const std::string& pattern, std::vector<std::string>& matched, std::string& error,
                 const GlobBounds& bounds) {
    matched.clear();
    const std::string shown = "\"" + ShownName(pattern) + "\"";
    if (const std::size_t levels = PatternLevels(pattern); levels > bounds.patternLevels) {
        error = "the glob " + shown + " has a pattern on " + std::to_string(levels) +
                " levels of its path; at most " + std::to_string(bounds.patternLevels) +
                " are taken";
        return false;
    }
    Reading reading;
    reading.bound = bounds.entriesRead;
    t_reading = &reading;
    glob_t found{};
    found.gl_opendir = OpenFolder;
    found.gl_readdir = ReadEntry;
    found.gl_closedir = CloseFolder;
    found.gl_lstat = ::lstat;
    found.gl_stat = ::stat;
    const int result = ::glob(pattern.c_str(), GLOB_ALTDIRFUNC, OnUnreadable, &found);
    t_reading = nullptr;
    const std::size_t count = result == 0 ? found.gl_pathc : 0;
    if (!reading.over && count <= bounds.matches)
        for (std::size_t i = 0; i < count; ++i)
            matched.push_back(found.gl_pathv[i]);
    ::globfree(&found);
    if (reading.over) {
        error = "the glob " + shown + " reads more than " + std::to_string(bounds.entriesRead) +
                " folder entries; name the folder of the devices";
        return false;
    }
    if (count > bounds.matches) {
        error = "the glob " + shown + " matches " + std::to_string(count) + " names; at most " +
                std::to_string(bounds.matches) + " lines are taken";
        return false;
    }
    return true;
}
