#include "StationLine.h"

#include "base/ShownName.h"

CStationLine::CStationLine(std::string name, IWaker& waker, IStationLineEvents& events)
    : m_events(events), m_run(name, waker) {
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
    m_bEverOpened = false;
    m_bUnavailableShown = false;
    BeginLoad(nowSec);
}

void CStationLine::Stop() {
    if (!m_bRunning)
        return;
    m_bStopping = true;
    if (m_run.IsLoading()) {
        m_run.End(LoadOutcome::Stopped);
        return; // Stopped follows the thread's end
    }
    m_bRunning = false;
    m_events.Stopped();
}

void CStationLine::StopNow(double nowSec) {
    if (!m_bRunning)
        return;
    m_bStopping = true;
    Pump(nowSec); // a receiver that started is known to have started
    if (!m_bRunning)
        return;
    if (!m_run.IsLoading()) {
        m_bRunning = false;
        m_events.Stopped();
        return;
    }
    m_run.End(LoadOutcome::Stopped);
    FinishLoad(nowSec);
}

void CStationLine::Tick(double nowSec) {
    if (m_run.IsLoading())
        m_run.TickWatchdog();
    else if (m_bRunning && !m_bStopping)
        BeginLoad(nowSec);
}

void CStationLine::BeginLoad(double nowSec) {
    m_bStarted = false;
    m_loadSince = nowSec;
    const LineOpened opened = m_run.Begin(*m_pImage, m_nBaud);
    if (opened) {
        m_bEverOpened = true;
        m_bUnavailableShown = false;
        m_events.Waiting();
        return;
    }
    // Not there yet, or gone between units: no unit fails, the next tick
    // tries again. One that is there and refused fails a unit, once, and is
    // tried again all the same (another program may let it go).
    if (opened.absent || m_bEverOpened) {
        if (!m_bUnavailableShown)
            m_events.Unavailable(opened.problem);
        m_bUnavailableShown = true;
        return;
    }
    if (m_bUnavailableShown)
        return;
    m_bUnavailableShown = true;
    UnitResult result;
    result.outcome = LoadOutcome::PortFailed;
    result.opened = false;
    result.detail = opened.problem;
    CountFailure(result);
    m_events.UnitEnded(result, m_tally);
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
    // A receiver that never started is no unit: stopped while waiting says
    // nothing, a device gone while waiting is unavailable until it is back.
    if (!result.started &&
        (result.outcome == LoadOutcome::Stopped || result.outcome == LoadOutcome::PortFailed)) {
        if (result.outcome == LoadOutcome::PortFailed && !m_bStopping) {
            m_bUnavailableShown = true;
            m_events.Unavailable(result.detail.empty() ? OutcomeReason(result.outcome)
                                                       : result.detail);
        }
    } else {
        if (result.outcome == LoadOutcome::Completed) {
            ++m_tally.loaded;
            result.unit = m_tally.loaded + m_tally.failed;
            m_tally.last = result;
        } else {
            CountFailure(result);
        }
        m_events.UnitEnded(result, m_tally);
    }
    if (m_bStopping) {
        m_bRunning = false;
        m_events.Stopped();
        return;
    }
    BeginLoad(nowSec);
}

void CStationLine::CountFailure(UnitResult& result) {
    ++m_tally.failed;
    result.unit = m_tally.loaded + m_tally.failed;
    m_tally.last = result;
}
