/*
 * Runs the simulator through a native shell that sends its output to one file, which Start polls
 * for the opening line and WaitSummary for the summary line, so Start must come first.
 */
#include "SimulatorProcess.h"

#include "NativeProcess.h"

#include <windows.h>

bool SimulatorProcess::Start(const std::string& options) {
    const std::string ports = EnvironmentVariable("LOADER_PORTS_DIR");
    const std::string tree = EnvironmentVariable("LOADER_NATIVE_TREE");
    if (ports.empty() || tree.empty())
        return false;
    const std::string summary = ports + "/sim-summary.txt";
    m_summaryPath = WindowsPathOf(summary);
    // A file left by an earlier run could already begin with "SLAVE " and end the wait below too
    // soon.
    DeleteFileA(m_summaryPath.c_str());
    if (!StartNativeProgram("/bin/sh -c '" + tree + "/sim/receiver_sim --link " + ports +
                            "/line1 --max-ms 60000 " + options + " >" + summary + "'"))
        return false;
    for (int waited = 0; waited < 5000; waited += 5) {
        if (ReadWholeFile(m_summaryPath).rfind("SLAVE ", 0) == 0)
            return true;
        Sleep(5);
    }
    return false;
}

std::string SimulatorProcess::WaitSummary(int timeoutMs) const {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        const std::string text = ReadWholeFile(m_summaryPath);
        const auto at = text.find("receiver_sim:");
        // Until its newline arrives the line may be only half written, so polling goes on.
        if (at != std::string::npos && text.find('\n', at) != std::string::npos)
            return text.substr(at, text.find('\n', at) - at);
        Sleep(10);
    }
    return "(no summary)";
}
