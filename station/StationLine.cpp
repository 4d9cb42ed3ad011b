#include "StationLine.h"

#include "base/ShownName.h"

#include <chrono>

int StationExitStatus(const std::vector<int>& failureOrder, bool anyLoaded, bool anyNeverOpened) {
    if (!failureOrder.empty())
        return failureOrder.front();
    if (anyNeverOpened)
        return ExitStatusOf(LoadOutcome::PortFailed);
    return anyLoaded ? 0 : ExitStatusOf(LoadOutcome::Stopped);
}

UnitRecord UnitRecordOf(const UnitResult& result, const std::string& device, int unit,
                        const std::string& file, const std::string& sha256) {
    UnitRecord record;
    record.unixSeconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    record.device = device;
    record.unit = unit;
    record.outcome = result.outcome;
    record.bytes = result.bytes;
    record.seconds = result.seconds;
    record.file = file;
    record.sha256 = sha256;
    return record;
}

CStationLine::CStationLine(std::string name, bool repeat, IWaker& waker, IStationLineEvents& events)
    : m_bRepeat(repeat), m_events(events), m_run(name, waker) {
    m_tally.name = std::move(name);
}

CStationLine::~CStationLine() {
    if (m_run.IsLoading()) {
        m_run.End(LoadOutcome::Stopped);
        m_run.Finish();
    }
}

void CStationLine::Start(const OpenedImage& image, unsigned baud, double nowSec) {
    if (m_bRunning)
        return;
    m_pImage = &image;
    m_nBaud = baud;
    m_bRunning = true;
    m_bStopping = false;
    m_tally.opened = false;
    m_tally.unavailable.clear();
    m_eSaid.reset();
    BeginLoad(nowSec);
}

void CStationLine::Done() {
    m_bRunning = false;
    m_events.Stopped();
}

void CStationLine::Stop() {
    if (!m_bRunning)
        return;
    m_bStopping = true;
    if (m_run.IsLoading())
        m_run.End(LoadOutcome::Stopped); // done once its thread has ended
    else
        Done();
}

void CStationLine::StopNow(double nowSec) {
    if (!m_bRunning)
        return;
    m_bStopping = true;
    Pump(nowSec); // a receiver that started is known to have started
    if (!m_bRunning)
        return;
    if (!m_run.IsLoading()) {
        Done();
        return;
    }
    m_run.End(LoadOutcome::Stopped);
    FinishLoad(nowSec);
}

void CStationLine::Tick(double nowSec) {
    if (m_run.IsLoading())
        m_run.TickWatchdog();
    else if (m_bRunning && !m_bStopping)
        BeginLoad(nowSec); // a station's device that could not be opened: again
}

void CStationLine::BeginLoad(double nowSec) {
    m_bStarted = false;
    m_loadSince = nowSec;
    if (m_bRepeat) {
        if (const std::string held = m_events.HeldBack(); !held.empty()) {
            SayUnavailable(Unavailability::Held, held);
            return;
        }
    }
    const LineOpened opened = m_run.Begin(*m_pImage, m_nBaud);
    if (opened) {
        m_eSaid.reset();
        m_tally.unavailable.clear();
        m_tally.opened = true;
        m_events.Waiting();
        return;
    }
    // A station's line that cannot be opened now has no receiver to count:
    // a busy port (ModemManager holds every new adapter for a few seconds),
    // a device node whose group udev has yet to set, an adapter to be
    // plugged in. It keeps trying, every watchdog tick.
    if (m_bRepeat) {
        SayUnavailable(opened.absent ? Unavailability::Absent : Unavailability::Refused,
                       opened.problem);
        return;
    }
    UnitResult result;
    result.outcome = LoadOutcome::PortFailed;
    result.opened = false;
    result.detail = opened.problem;
    CountFailure(result);
    m_events.UnitEnded(result, m_tally, nowSec);
    Done();
}

// Said once for each reason; a device not there is said once however it is
// worded (gone mid-wait, then not found at each try).
void CStationLine::SayUnavailable(Unavailability kind, const std::string& why) {
    const bool said =
        m_eSaid == kind && (kind == Unavailability::Absent || why == m_tally.unavailable);
    m_tally.unavailable = why;
    if (said)
        return;
    m_eSaid = kind;
    m_events.Unavailable(kind, why);
}

void CStationLine::Pump(double nowSec) {
    if (!m_run.IsLoading())
        return;
    const CDeviceRun::Happenings happened = m_run.Take();
    if (happened.lineGone && m_run.End(LoadOutcome::PortFailed))
        m_endDetail = ShownName(m_run.Name()) + " went away";
    if (happened.receiverStarted) {
        m_bStarted = true;
        m_loadSince = nowSec;
        m_events.Started(nowSec);
    }
    for (const TextId text : happened.texts)
        m_events.Text(text);
    if (happened.ended)
        FinishLoad(nowSec);
}

void CStationLine::FinishLoad(double nowSec) {
    UnitResult result;
    result.outcome = m_run.Finish();
    result.started = m_bStarted;
    result.bytes = m_run.Served();
    result.seconds = nowSec - m_loadSince;
    result.detail.swap(m_endDetail);
    m_bStarted = false;
    // A station's line whose receiver never started loaded no unit: one
    // stopped while it waited says nothing, and one whose device went away
    // is unavailable until it is back.
    if (m_bRepeat && !result.started &&
        (result.outcome == LoadOutcome::Stopped || result.outcome == LoadOutcome::PortFailed)) {
        if (result.outcome == LoadOutcome::PortFailed)
            SayUnavailable(Unavailability::Absent,
                           result.detail.empty() ? OutcomeReason(result.outcome) : result.detail);
    } else {
        if (result.outcome == LoadOutcome::Completed) {
            ++m_tally.loaded;
            result.unit = m_tally.loaded + m_tally.failed;
            m_tally.last = result;
        } else {
            CountFailure(result);
        }
        m_events.UnitEnded(result, m_tally, nowSec);
    }
    if (m_bRepeat && !m_bStopping)
        BeginLoad(nowSec);
    else
        Done();
}

void CStationLine::CountFailure(UnitResult& result) {
    ++m_tally.failed;
    result.unit = m_tally.loaded + m_tally.failed;
    m_tally.last = result;
}
