#include "SlowPortNotice.h"

#include "ComNames.h"
#include "base/ShownName.h"
#include "station/AdapterLatency.h"

std::string SlowPortNotice(const std::string& device, const PortAdapter& adapter, unsigned baud) {
    if (adapter.branch != "FTDIBUS" || !IsSlowLatencyTimer(adapter.latencyTimerMs) || baud == 0)
        return {};
    return "qpkload: " + ShownName(device) + ": the USB adapter's latency timer is " +
           std::to_string(adapter.latencyTimerMs) + " ms, so a load at " + std::to_string(baud) +
           " baud takes about " +
           std::to_string(LatencyTimerCostPercent(adapter.latencyTimerMs, baud)) +
           "% longer; an administrator sets it to 1 in " + LatencyTimerSetting(ComPortKey(device)) +
           "\n";
}
