#include "LinePeerProcess.h"

#include "NativeProcess.h"

#include <windows.h>

LinePeerProcess::~LinePeerProcess() {
    if (!m_statusPath.empty())
        DeleteFileA(m_statusPath.c_str());
}

bool LinePeerProcess::Start(int comNumber, const std::string& args) {
    const std::string ports = EnvironmentVariable("LOADER_PORTS_DIR");
    const std::string tree = EnvironmentVariable("LOADER_NATIVE_TREE");
    if (ports.empty() || tree.empty())
        return false;
    const std::string link = ports + "/line" + std::to_string(comNumber); // behind COMn
    const std::string status = ports + "/peer" + std::to_string(comNumber) + ".txt";
    m_statusPath = WindowsPathOf(status);
    DeleteFileA(m_statusPath.c_str());

    if (!StartNativeProgram(tree + "/tests/winebed/line_peer --link " + link + " --status " +
                            status + " " + args))
        return false;
    // By the clock: a machine busy building may take seconds to start it.
    const ULONGLONG until = GetTickCount64() + 20000;
    do {
        if (ReadWholeFile(m_statusPath).rfind("ready", 0) == 0)
            return true;
        Sleep(5);
    } while (GetTickCount64() < until);
    return false;
}

std::string LinePeerProcess::WaitReport(int timeoutMs) {
    // A timeout of 0 still reads the file once, so a caller can poll from its own message loop.
    for (int waited = 0; waited <= timeoutMs; waited += 5) {
        const std::string status = ReadWholeFile(m_statusPath);
        if (status.rfind("done", 0) == 0 || status.rfind("error", 0) == 0)
            return status;
        Sleep(5);
    }
    return "";
}
