#include "Station.h"

#include "TerminalText.h"

#include <algorithm>
#include <chrono>

namespace {

constexpr double kWatchdogPeriodSec = kWatchdogPeriodMs / 1000.0;
constexpr double kRedrawIntervalSec = 0.2;

double SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

ViewKind KindOf(const QpkloadOptions& options, std::size_t devices) {
    if (options.json)
        return ViewKind::Json;
    if (options.quiet)
        return ViewKind::Quiet;
    if (devices == 1)
        return ViewKind::Single;
    return OutputIsTerminal() ? ViewKind::LiveLines : ViewKind::Log;
}

} // namespace

CStation::CStation(const QpkloadOptions& options, std::vector<std::string> devices)
    : m_options(options), m_output(1, 2), m_startSec(SteadySeconds()) {
    m_view = MakeStationView(KindOf(options, devices.size()), options.repeat, m_output, devices,
                             TerminalColumns(), TerminalRows());
    for (std::string& name : devices) {
        Line line;
        line.tally.name = name;
        line.run = std::make_unique<CDeviceRun>(std::move(name), m_wait);
        m_lines.push_back(std::move(line));
    }
}

CStation::~CStation() {
    StopAll();
    m_lines.clear(); // every transfer thread waited for, every line restored
}

double CStation::Now() const {
    return SteadySeconds() - m_startSec;
}

int CStation::Run() {
    const int status = Load();
    m_unitLog.reset(); // every record written, and a problem with it said
    m_wait.FlushOutput(m_output);
    return status;
}

int CStation::Load() {
    std::string problem;
    if (!m_wait.Setup(problem)) {
        m_output.PrintError("qpkload: " + problem + "\n");
        return ExitStatusOf(LoadOutcome::PortFailed);
    }
    // Like a wrong command line: no load begins without its record.
    if (!m_options.log.empty()) {
        m_unitLog = CUnitLog::Open(m_options.log, m_output, problem);
        if (!m_unitLog) {
            m_output.PrintError("qpkload: cannot open the log " + ShownName(m_options.log) + ": " +
                                problem + "\n");
            return kExitUsage;
        }
    }
    // The window tests the file before it opens the port; so does this.
    m_image = OpenImage(m_options.file);
    // A unit's record names the image it got, or no unit is loaded.
    if (m_image.file && m_image.file->Sha256().empty()) {
        m_image.file.reset();
        m_image.problem = "the SHA-256 of its bytes could not be computed";
    }
    if (!m_image.file)
        return Refuse();
    m_served.size = m_image.size;
    m_served.file = m_options.file;
    m_served.sha256 = m_image.file->Sha256();

    for (std::size_t i = 0; i < m_lines.size(); ++i)
        BeginLoad(i);

    double nextTick = Now() + kWatchdogPeriodSec;
    double nextDraw = 0;
    while (!AllDone()) {
        double now = Now();
        double until = nextTick;
        // Only a receiver that is loading has anything new to draw: lines that
        // wait cost the loop no wake-up besides the watchdog's tick.
        const bool drawing = m_view->Draws() && AnyStarted();
        if (drawing && nextDraw < until)
            until = nextDraw;
        const int timeoutMs = until > now ? static_cast<int>((until - now) * 1000) + 1 : 0;
        const unsigned woken = m_wait.Wait(timeoutMs);
        if (woken & CMainWait::kResize)
            m_view->SetSize(TerminalColumns(), TerminalRows());
        if (woken & CMainWait::kStop)
            StopAll();
        now = Now();
        for (std::size_t i = 0; i < m_lines.size(); ++i)
            TakeHappenings(i, now);
        if (now >= nextTick) {
            nextTick +=
                kWatchdogPeriodSec * (1 + static_cast<int>((now - nextTick) / kWatchdogPeriodSec));
            for (std::size_t i = 0; i < m_lines.size(); ++i) {
                Line& line = m_lines[i];
                if (line.run->IsLoading())
                    line.run->TickWatchdog();
                else if (!line.done && !m_bStopping)
                    BeginLoad(i); // a station's line whose device could not be opened: again
            }
            if (m_options.repeat)
                CheckFile();
        }
        if (drawing && now >= nextDraw) {
            for (std::size_t i = 0; i < m_lines.size(); ++i)
                if (m_lines[i].started && m_lines[i].run->IsLoading())
                    m_view->Progress(i, m_lines[i].run->Served(), now);
            m_view->Refresh();
            nextDraw = now + kRedrawIntervalSec;
        }
    }

    const RunSummary summary = Summary();
    m_view->Summary(summary);
    return summary.status;
}

// The file cannot be served: no line is opened, and the run ends as every
// run does, with its summary.
int CStation::Refuse() {
    const int status = ExitStatusOf(LoadOutcome::FileUnreadable);
    m_view->Refused(TextId::ChooseFile,
                    "cannot open " + ShownName(m_options.file) + ": " + m_image.problem, status);
    for (Line& line : m_lines)
        line.tally.last.outcome = LoadOutcome::FileUnreadable;
    RunSummary summary = Summary();
    summary.status = status;
    m_view->Summary(summary);
    return status;
}

RunSummary CStation::Summary() const {
    RunSummary summary;
    summary.repeat = m_options.repeat;
    summary.status = ExitStatus();
    summary.seconds = Now();
    for (const Line& line : m_lines)
        summary.devices.push_back(line.tally);
    return summary;
}

void CStation::BeginLoad(std::size_t i) {
    Line& line = m_lines[i];
    line.started = false;
    line.loadSince = Now();
    const LineOpened opened = line.run->Begin(m_image, m_options.speed);
    if (opened) {
        line.openShown = OpenShown::Nothing;
        line.everOpened = true;
        if (const std::string notice = line.run->TakeLineNotice();
            !notice.empty() && !m_options.quiet)
            m_view->Notice(notice, m_output);
        m_view->Waiting(i, m_options.speed);
        return;
    }
    if (!m_options.repeat)
        line.done = true;
    // A station's device that went away between units (an adapter pulled, to
    // be put back) or is not there yet (one to be plugged in) fails no unit;
    // one that is there and refused fails its line. A station's line keeps
    // trying, every watchdog tick, and says each once.
    const bool unavailable = m_options.repeat && (line.everOpened || opened.absent);
    const OpenShown shown = unavailable ? OpenShown::Unavailable : OpenShown::Failed;
    if (line.openShown == shown || line.openShown == OpenShown::Failed)
        return;
    line.openShown = shown;
    if (unavailable) {
        m_view->Unavailable(i, opened.problem);
        return;
    }
    UnitResult result;
    result.outcome = LoadOutcome::PortFailed;
    result.opened = false;
    result.detail = opened.problem;
    CountFailure(line, result);
    UnitEnded(i, result, Now());
}

void CStation::CountFailure(Line& line, UnitResult& result) {
    ++line.tally.failed;
    if (line.firstFailure < 0)
        line.firstFailure = ExitStatusOf(result.outcome);
    m_failureOrder.push_back(ExitStatusOf(result.outcome));
    result.unit = line.tally.loaded + line.tally.failed;
    line.tally.last = result;
}

// Shown, and recorded with --log: every finished event has its record.
void CStation::UnitEnded(std::size_t i, const UnitResult& result, double now) {
    const Line& line = m_lines[i];
    m_view->Finished(i, result, line.tally, now);
    if (!m_unitLog)
        return;
    UnitRecord record;
    record.unixSeconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    record.device = line.tally.name;
    record.unit = result.unit;
    record.outcome = result.outcome;
    record.bytes = result.bytes;
    record.seconds = result.seconds;
    record.file = m_served.file;
    record.sha256 = m_served.sha256;
    m_unitLog->Write(record);
}

void CStation::TakeHappenings(std::size_t i, double now) {
    Line& line = m_lines[i];
    if (!line.run->IsLoading())
        return;
    const CDeviceRun::Happenings happened = line.run->Take();
    if (happened.lineGone && line.run->End(LoadOutcome::PortFailed))
        line.endDetail = ShownName(line.run->Name()) + " went away";
    if (happened.receiverStarted) {
        line.started = true;
        line.loadSince = now;
        m_view->Started(i, m_served, now);
    }
    for (const TextId text : happened.texts)
        m_view->Text(i, text);
    if (happened.ended)
        FinishLoad(i, now);
}

void CStation::FinishLoad(std::size_t i, double now) {
    Line& line = m_lines[i];
    UnitResult result;
    result.outcome = line.run->Finish();
    result.started = line.started;
    result.bytes = line.run->Served();
    result.seconds = now - line.loadSince;
    result.detail.swap(line.endDetail);
    line.started = false;
    const bool again = m_options.repeat && !m_bStopping;
    if (!again)
        line.done = true;
    // A station's line whose receiver never started loaded no unit: one
    // stopped while it waited says nothing, and one whose device went away
    // is unavailable until it is back.
    if (m_options.repeat && !result.started &&
        (result.outcome == LoadOutcome::Stopped || result.outcome == LoadOutcome::PortFailed)) {
        if (result.outcome == LoadOutcome::PortFailed) {
            line.openShown = OpenShown::Unavailable;
            m_view->Unavailable(i, result.detail.empty() ? OutcomeReason(result.outcome)
                                                         : result.detail);
        }
    } else {
        if (result.outcome == LoadOutcome::Completed) {
            ++line.tally.loaded;
            result.unit = line.tally.loaded + line.tally.failed;
            line.tally.last = result;
        } else {
            CountFailure(line, result);
        }
        UnitEnded(i, result, now);
        if (again)
            CheckFile();
    }
    if (again)
        BeginLoad(i);
}

// A station's file changed on disk is not what it serves: the user should
// know before the next receiver gets the image the station began with. It is
// looked at on every watchdog tick and after every unit.
void CStation::CheckFile() {
    if (m_bFileChangeShown || ImageStamp(m_options.file) == m_image.stamp)
        return;
    m_bFileChangeShown = true;
    m_view->FileChanged(m_options.file);
}

bool CStation::AnyStarted() const {
    return std::any_of(m_lines.begin(), m_lines.end(),
                       [](const Line& line) { return line.started && line.run->IsLoading(); });
}

void CStation::StopAll() {
    m_bStopping = true;
    for (Line& line : m_lines) {
        if (line.run->IsLoading())
            line.run->End(LoadOutcome::Stopped);
        else
            line.done = true;
    }
}

bool CStation::AllDone() const {
    return std::all_of(m_lines.begin(), m_lines.end(), [](const Line& line) { return line.done; });
}

int CStation::ExitStatus() const {
    if (!m_options.repeat) {
        for (const Line& line : m_lines)
            if (line.firstFailure >= 0)
                return line.firstFailure;
        return 0;
    }
    if (!m_failureOrder.empty())
        return m_failureOrder.front();
    const bool anyLoaded = std::any_of(m_lines.begin(), m_lines.end(),
                                       [](const Line& line) { return line.tally.loaded > 0; });
    return anyLoaded ? 0 : ExitStatusOf(LoadOutcome::Stopped);
}
