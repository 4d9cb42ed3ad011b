#include "JsonEvents.h"

CJsonLine JsonEvent(const char* event) {
    CJsonLine line;
    line.Add("schema", kJsonSchema).Add("event", event);
    return line;
}

int CJsonProgressSteps::Due(std::int64_t done, std::int64_t total, double nowSec) {
    if (total <= 0 || done <= 0)
        return 0;
    // Integer division rounds down: 47 of 100 gives 4, so step 40. A complete load still counts as
    // 90.
    const int step = done >= total ? 90 : static_cast<int>(done * 10 / total) * 10;
    // A step held back leaves m_reported alone, so a later call reports it, or a higher one
    // reached meanwhile.
    if (step <= m_reported || (m_lastSec >= 0 && nowSec - m_lastSec < 1.0))
        return 0;
    m_reported = step;
    m_lastSec = nowSec;
    return step;
}
