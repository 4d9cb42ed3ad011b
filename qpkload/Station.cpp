#include "Station.h"

#include "TerminalText.h"
#include "station/OpenImage.h"
#include "station/Ports.h"
#include "station/RunIds.h"

#include <algorithm>
#include <chrono>

#ifndef _WIN32
#include "mqtt/MqttLink.h"
#include "mqtt/MqttView.h"
#endif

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

CStation::CStation(const QpkloadOptions& options, std::vector<std::string> devices,
                   std::vector<std::string> unmatched)
    : m_options(options), m_output(1, 2), m_unmatched(std::move(unmatched)), m_runId(NewRunId()),
      m_startSec(SteadySeconds()) {
    if (!options.http.empty()) {
        m_page = CStationPage::Open(options, m_wait, m_pageProblem);
        if (m_page)
            m_views.AddFrontEnd(m_page->TakeFeed());
    }
    if (devices.empty()) {
        m_views.SetShown(MakeStationView(KindOf(options, m_unmatched.size()), options.repeat,
                                         m_output, m_unmatched, TerminalColumns(), TerminalRows()));
        m_views.Lines(m_unmatched);
    } else
        AddLines(std::move(devices));
}

void CStation::AddLines(std::vector<std::string> devices) {
    if (m_page)
        m_page->Feed().SetIdentities(UsbIdentities(devices));
    m_views.SetShown(MakeStationView(KindOf(m_options, devices.size()), m_options.repeat, m_output,
                                     devices, TerminalColumns(), TerminalRows()));
    m_views.Lines(devices);
    for (std::string& name : devices)
        m_lines.push_back(std::make_unique<Line>(*this, m_lines.size(), std::move(name)));
}

CStation::Line::Line(CStation& station, std::size_t index, std::string name)
    : line(std::move(name), station.m_options.repeat, station.m_wait, *this), m_station(station),
      m_nIndex(index) {}

CStation::~CStation() {
    StopAll();
    m_lines.clear(); // every transfer thread waited for, every line restored
}

double CStation::Now() const {
    return SteadySeconds() - m_startSec;
}

int CStation::Run() {
    const int status = Load();
    m_unitLog.reset(); // closed already, unless the run never began
    m_wait.FlushOutput(m_output);
    return status;
}

int CStation::Load() {
    std::string problem;
    if (!m_wait.Setup(problem)) {
        m_output.PrintError("qpkload: " + problem + "\n");
        return ExitStatusOf(LoadOutcome::PortFailed);
    }
    // Like a wrong command line: a page asked for and not served. Its
    // threads start once the stop is the main thread's alone.
    if (!m_options.http.empty() && (!m_page || !m_page->Listen(m_pageProblem))) {
        m_output.PrintError("qpkload: --http " + ShownName(m_options.http) + ": " + m_pageProblem +
                            "\n");
        return kExitUsage;
    }
    if (m_page && !m_options.quiet)
        m_output.PrintError("qpkload: the station's page is on " + m_page->Url() + "\n");
    // Like a wrong command line: no load begins without its record.
    if (!m_options.log.empty()) {
        m_unitLog = CUnitLog::Open(m_options.log, m_logNotices, problem);
        if (!m_unitLog) {
            m_output.PrintError("qpkload: cannot open the log " + ShownName(m_options.log) + ": " +
                                problem + "\n");
            return kExitUsage;
        }
    }
#ifndef _WIN32
    if (const int status = StartMqtt(); status >= 0)
        return status;
#endif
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
    if (m_page)
        m_page->Feed().Serving(m_served, m_options.log);
    if (m_lines.empty()) {
        if (const int status = WaitForDevices(); status >= 0)
            return status;
    }
    for (const std::string& pattern : m_unmatched)
        m_output.PrintError("qpkload: no device matches \"" + ShownName(pattern) +
                            "\" yet; one that comes is taken when qpkload starts again\n");

    for (auto& line : m_lines)
        line->line.Start(m_image, m_options.speed, Now());

    double nextTick = Now() + kWatchdogPeriodSec;
    double nextDraw = 0;
    while (!AllDone()) {
        double now = Now();
        double until = nextTick;
        // Only a receiver that is loading has anything new to draw: lines that
        // wait cost the loop no wake-up besides the watchdog's tick.
        const bool drawing = m_views.Draws() && AnyStarted();
        if (drawing && nextDraw < until)
            until = nextDraw;
        const int timeoutMs = until > now ? static_cast<int>((until - now) * 1000) + 1 : 0;
        const unsigned woken = m_wait.Wait(timeoutMs);
        if (woken & CMainWait::kResize)
            m_views.SetSize(TerminalColumns(), TerminalRows());
        if (woken & CMainWait::kStop)
            StopAll();
#ifndef _WIN32
        ShowBrokerNotices();
#endif
        if (woken & CMainWait::kPage)
            DoPageCommands();
        now = Now();
        for (auto& line : m_lines)
            line->line.Pump(now);
        if (now >= nextTick) {
            nextTick +=
                kWatchdogPeriodSec * (1 + static_cast<int>((now - nextTick) / kWatchdogPeriodSec));
            for (auto& line : m_lines)
                line->line.Tick(now); // the watchdog, or a device that could not be opened
            if (m_options.repeat)
                CheckFile();
        }
        if (drawing && now >= nextDraw) {
            for (std::size_t i = 0; i < m_lines.size(); ++i)
                if (m_lines[i]->line.MidLoad())
                    m_views.Progress(i, m_lines[i]->line.Served(), now);
            m_views.Refresh();
            nextDraw = now + kRedrawIntervalSec;
        }
    }

    // Every record written, or how many could not be said, before the
    // summary gives the run's status.
    if (m_unitLog)
        m_nUnwritten = m_unitLog->Close();
#ifndef _WIN32
    // Then the broker link gets its short while to send what is left.
    if (m_mqtt) {
        m_mqtt->Close();
        ShowBrokerNotices();
    }
#endif
    const RunSummary summary = Summary();
    m_views.Summary(summary);
    return summary.status;
}

void CStation::LogNotices::LogSynced(std::size_t bytes) {
#ifndef _WIN32
    if (CMqttLink* link = mqtt.load(std::memory_order_acquire))
        link->LogSynced(bytes);
#else
    (void)bytes;
#endif
}

#ifndef _WIN32
// --mqtt: a link of its own beside the log, and a front end that hears the
// lines' events. Like a log that cannot be opened, a broker that cannot be
// set up (a wrong URL, credentials others may read) loads nothing.
int CStation::StartMqtt() {
    if (m_options.mqtt.empty())
        return -1;
    MqttSettings settings;
    std::string problem;
    if (!ParseMqttUrl(m_options.mqtt, settings.url, problem)) {
        m_output.PrintError("qpkload: --mqtt " + ShownName(m_options.mqtt) + ": " + problem + "\n");
        return kExitUsage;
    }
    settings.credentialsFile = m_options.mqttCredentials;
    settings.caFile = m_options.mqttCa;
    settings.clientId = m_options.mqttClientId;
    settings.logPath = m_options.log;
    m_mqtt = std::make_unique<CMqttLink>(std::move(settings), m_wait);
    if (!m_mqtt->Start(problem)) {
        m_output.PrintError("qpkload: " + problem + "\n");
        m_mqtt.reset();
        return kExitUsage;
    }
    m_logNotices.mqtt.store(m_mqtt.get(), std::memory_order_release);
    std::vector<std::string> names = m_unmatched;
    if (!m_lines.empty()) {
        names.clear();
        for (const auto& line : m_lines)
            names.push_back(line->line.Tally().name);
    }
    std::unique_ptr<IStationView> view = MakeMqttView(*m_mqtt);
    view->Lines(names);
    m_views.AddFrontEnd(std::move(view));
    ShowBrokerNotices();
    return -1;
}

// What the link has to say, on stderr and (--json) as events.
void CStation::ShowBrokerNotices() {
    if (!m_mqtt)
        return;
    for (const MqttNotice& notice : m_mqtt->TakeNotices()) {
        m_views.Notice("qpkload: " + notice.text + "\n", m_output);
        m_views.Broker(notice.state, notice.text);
    }
}
#endif
// Stop or start a line, as the page asked; a line stopped so keeps the
// station running until the page starts it again or the user stops.
void CStation::DoPageCommands() {
    for (const PageCommand& command : m_page->TakeCommands()) {
        if (command.line >= m_lines.size() || m_bStopping)
            continue;
        Line& line = *m_lines[command.line];
        if (command.kind == PageCommand::Stop) {
            line.stoppedByPage = true;
            line.line.Stop();
        } else if (!line.line.Running()) {
            line.stoppedByPage = false;
            line.line.Start(m_image, m_options.speed, Now());
        }
    }
}

// A station whose every glob matches nothing yet waits for its adapters:
// each glob is unavailable, and is expanded again at every tick until one
// matches. -1 once the lines are there; otherwise the run's end.
int CStation::WaitForDevices() {
    for (std::size_t i = 0; i < m_unmatched.size(); ++i)
        m_views.Unavailable(i, "no device matches \"" + ShownName(m_unmatched[i]) + "\" yet");
    std::vector<std::string> devices;
    std::string error;
    int status = -1;
    while (status < 0) {
        if (m_wait.Wait(kWatchdogPeriodMs) & CMainWait::kStop)
            status = ExitStatus(); // no unit: stopped
        else if (!ExpandDeviceNames(m_options.devices, devices, error, &m_unmatched))
            status = kExitUsage; // now two names of one device, say
        else if (!devices.empty())
            break;
    }
    if (status >= 0) {
        if (!error.empty())
            m_output.PrintError("qpkload: " + error + "\n");
        RunSummary summary = Summary();
        summary.status = status;
        m_views.Summary(summary);
        return status;
    }
    AddLines(std::move(devices));
    return -1;
}

// The file cannot be served: no line is opened, and the run ends as every
// run does, with its summary.
int CStation::Refuse() {
    const int status = ExitStatusOf(LoadOutcome::FileUnreadable);
    m_views.Refused(TextId::ChooseFile,
                    "cannot open " + ShownName(m_options.file) + ": " + m_image.problem, status);
    for (auto& line : m_lines)
        line->line.SetLastOutcome(LoadOutcome::FileUnreadable);
    RunSummary summary = Summary();
    summary.status = status;
    m_views.Summary(summary);
    return status;
}

RunSummary CStation::Summary() const {
    RunSummary summary;
    summary.repeat = m_options.repeat;
    summary.status = ExitStatus();
    summary.seconds = Now();
    for (const auto& line : m_lines)
        summary.devices.push_back(line->line.Tally());
    return summary;
}

void CStation::Line::Waiting() {
    if (const std::string notice = line.TakeLineNotice();
        !notice.empty() && !m_station.m_options.quiet)
        m_station.m_views.Notice(notice, m_station.m_output);
    m_station.m_views.Waiting(m_nIndex, m_station.m_options.speed);
}

void CStation::Line::Unavailable(Unavailability kind, const std::string& why) {
    if (m_station.m_page)
        m_station.m_page->Feed().UnavailableKind(m_nIndex, kind);
    m_station.m_views.Unavailable(m_nIndex, why);
}

// No unit is loaded that the log could not take.
std::string CStation::Line::HeldBack() {
    const CUnitLog* log = m_station.m_unitLog.get();
    if (!log || !log->Full())
        return {};
    return "the log " + ShownName(m_station.m_options.log) +
           " cannot take more records: " + std::to_string(log->Pending()) + " wait for the disk";
}

void CStation::Line::Started(double nowSec) {
    m_station.m_views.Started(m_nIndex, m_station.m_served, nowSec);
}

void CStation::Line::Stopped() {
    if (m_station.m_page)
        m_station.m_page->Feed().LineStopped(m_nIndex);
}

void CStation::Line::Text(TextId text) {
    m_station.m_views.Text(m_nIndex, text);
}

void CStation::Line::UnitEnded(const UnitResult& result, const DeviceTally& tally, double nowSec) {
    if (result.outcome != LoadOutcome::Completed) {
        if (firstFailure < 0)
            firstFailure = ExitStatusOf(result.outcome);
        m_station.m_failureOrder.push_back(ExitStatusOf(result.outcome));
    }
    m_station.UnitEnded(m_nIndex, result, tally, nowSec);
    // A load's end (not a device that could not be opened): a station looks
    // at its file before the next unit.
    if (result.opened && m_station.m_options.repeat && !m_station.m_bStopping)
        m_station.CheckFile();
}

// Shown, and recorded with --log: every finished event has its record.
void CStation::UnitEnded(std::size_t i, const UnitResult& result, const DeviceTally& tally,
                         double now) {
    m_views.Finished(i, result, tally, now);
    if (!m_unitLog)
        return;
    UnitRecord record =
        UnitRecordOf(result, tally.name, result.unit, m_served.file, m_served.sha256);
    record.id = UnitId(m_runId, ++m_nUnitsRecorded);
    m_unitLog->Write(record);
}

// A station's file changed on disk is not what it serves: the user should
// know before the next receiver gets the image the station began with. It is
// looked at on every watchdog tick and after every unit.
void CStation::CheckFile() {
    if (m_bFileChangeShown || ImageStamp(m_options.file) == m_image.stamp)
        return;
    m_bFileChangeShown = true;
    m_views.FileChanged(m_options.file);
}

bool CStation::AnyStarted() const {
    return std::any_of(m_lines.begin(), m_lines.end(),
                       [](const auto& line) { return line->line.MidLoad(); });
}

void CStation::StopAll() {
    m_bStopping = true;
    for (auto& line : m_lines)
        line->line.Stop();
}

bool CStation::AllDone() const {
    return std::none_of(m_lines.begin(), m_lines.end(), [this](const auto& line) {
        return line->line.Running() || (line->stoppedByPage && !m_bStopping);
    });
}

int CStation::ExitStatus() const {
    if (m_nUnwritten > 0)
        return kExitLogUnwritten;
    if (!m_options.repeat) {
        for (const auto& line : m_lines)
            if (line->firstFailure >= 0)
                return line->firstFailure;
        return 0;
    }
    const bool anyLoaded = std::any_of(m_lines.begin(), m_lines.end(), [](const auto& line) {
        return line->line.Tally().loaded > 0;
    });
    const bool anyNeverOpened = std::any_of(m_lines.begin(), m_lines.end(), [](const auto& line) {
        return !line->line.Tally().opened;
    });
    return StationExitStatus(m_failureOrder, anyLoaded, anyNeverOpened);
}
