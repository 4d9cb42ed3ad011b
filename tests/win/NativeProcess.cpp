/*
 * Starts native programs through /bin/sh and reads back the files they write, with helpers for
 * environment variables and for turning Unix paths into Windows ones.
 */
#include "NativeProcess.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <windows.h>

std::string EnvironmentVariable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string WindowsPathOf(std::string unixPath) {
    for (char& c : unixPath)
        if (c == '/')
            c = '\\';
    return "Z:" + unixPath;
}

bool StartNativeProgram(const std::string& shellCommand) {
    // The command sits inside double quotes, so it can't hold plain ones itself; exec puts the
    // program in the shell's place.
    std::string command = "/bin/sh -c \"exec " + shellCommand + " </dev/null >/dev/null 2>&1\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return false;
    if (process.hProcess)
        CloseHandle(process.hProcess);
    if (process.hThread)
        CloseHandle(process.hThread);
    return true;
}

std::string ReadWholeFile(const std::string& windowsPath) {
    std::ifstream file(windowsPath);
    std::stringstream text;
    // A missing file and an empty one both give "".
    text << file.rdbuf();
    return text.str();
}
