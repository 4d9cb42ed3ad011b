#include "LinePeerProcess.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <windows.h>

namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Wine's drive Z: is the Unix root.
std::string WindowsPath(std::string unixPath) {
    for (char& c : unixPath)
        if (c == '/')
            c = '\\';
    return "Z:" + unixPath;
}

} // namespace

LinePeerProcess::~LinePeerProcess() {
    if (!m_statusPath.empty())
        DeleteFileA(m_statusPath.c_str());
}

bool LinePeerProcess::Start(int comNumber, const std::string& args) {
    const std::string ports = Env("LOADER_PORTS_DIR");
    const std::string tree = Env("LOADER_NATIVE_TREE");
    if (ports.empty() || tree.empty())
        return false;
    const std::string link = ports + "/line" + std::to_string(comNumber); // behind COMn
    const std::string status = ports + "/peer" + std::to_string(comNumber) + ".txt";
    m_statusPath = WindowsPath(status);
    DeleteFileA(m_statusPath.c_str());

    // Through the shell, so the peer does not hold ctest's output pipes open
    // after the test has ended.
    std::string command = "/bin/sh -c \"exec " + tree + "/tests/winebed/line_peer --link " + link +
                          " --status " + status + " " + args + " </dev/null >/dev/null 2>&1\"";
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

    for (int waited = 0; waited < 5000; waited += 5) {
        if (ReadStatus().rfind("ready", 0) == 0)
            return true;
        Sleep(5);
    }
    return false;
}

std::string LinePeerProcess::WaitReport(int timeoutMs) {
    for (int waited = 0; waited <= timeoutMs; waited += 5) {
        const std::string status = ReadStatus();
        if (status.rfind("done", 0) == 0 || status.rfind("error", 0) == 0)
            return status;
        Sleep(5);
    }
    return "";
}

std::string LinePeerProcess::ReadStatus() const {
    std::ifstream file(m_statusPath);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}
