// qpkload's run: one transfer for each device, all at once, each with the
// window's rules (the opening frame, a wait with no limit until its receiver
// starts, the watchdog, the first end wins). The main thread opens the file
// once and every line, drives the watchdogs' timer, shows what happens and
// ends every load on Ctrl-C or any other signal that would end the process.
// One device failing or going away never stops or slows the others: each
// line has its own transfer thread and its own reader.
// With repeat (a station), a device whose load has ended waits for the next
// receiver on the same line, until the user stops: each unit a load of its
// own, from the opening frame to its end.
// The main thread never waits for its output (OutputQueue.h).
#pragma once

#include "Options.h"
#include "OutputQueue.h"
#include "Platform.h"
#include "StationView.h"
#include "ViewFanOut.h"
#include "qpkload/http/StationPage.h"
#include "station/StationLine.h"
#include "station/UnitLog.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class CStation {
public:
    // unmatched: a station's globs that match no device yet; with no device,
    // the station waits for one to match.
    CStation(const QpkloadOptions& options, std::vector<std::string> devices,
             std::vector<std::string> unmatched = {});
    ~CStation();
    CStation(const CStation&) = delete;
    CStation& operator=(const CStation&) = delete;

    // The whole run, then what is left of the output, written once every
    // device is restored; the exit status (the README's table).
    int Run();

private:
    // One device: its line, and what the run keeps of it.
    class Line : private IStationLineEvents {
    public:
        Line(CStation& station, std::size_t index, std::string name);
        CStationLine line;
        int firstFailure = -1;      // exit status of this device's first failed load
        bool stoppedByPage = false; // until the page starts it again

    private:
        void Waiting() override;
        void Unavailable(Unavailability kind, const std::string& why) override;
        std::string HeldBack() override;
        void Started(double nowSec) override;
        void Text(TextId text) override;
        void UnitEnded(const UnitResult& result, const DeviceTally& tally, double nowSec) override;
        void Stopped() override;

        CStation& m_station;
        const std::size_t m_nIndex;
    };

    void AddLines(std::vector<std::string> devices);
    int Load();
    void DoPageCommands();
    int WaitForDevices();
    int Refuse();
    void UnitEnded(std::size_t i, const UnitResult& result, const DeviceTally& tally, double now);
    void CheckFile();
    bool AnyStarted() const;
    void StopAll();
    bool AllDone() const;
    int ExitStatus() const;
    RunSummary Summary() const;
    double Now() const;

    const QpkloadOptions m_options;
    CMainWait m_wait;
    COutputQueue m_output; // before the view, which writes into it
    // The log's notices, on stderr as qpkload's own.
    // What the log has synced goes on to the broker link, if any.
    class LogNotices : public ILogNotices {
    public:
        explicit LogNotices(CRunOut& errors) : m_errors(errors) {}
        std::atomic<class CMqttLink*> mqtt{nullptr};

    private:
        void LogNotice(const std::string& sentence) override {
            m_errors.PrintError("qpkload: " + sentence + "\n");
        }
        void LogSynced(std::size_t bytes) override;
        CRunOut& m_errors;
    };
    LogNotices m_logNotices{m_output}; // before the log, which tells it
#ifndef _WIN32
    std::unique_ptr<CMqttLink> m_mqtt; // --mqtt; before the views, which tell it, and the log
    int StartMqtt();
    void ShowBrokerNotices();
#endif
    std::unique_ptr<CStationPage> m_page; // --http; before the views, which hold its feed
    std::string m_pageProblem;            // why it could not be opened
    CViewFanOut m_views;
    OpenedImage m_image;
    ServedImage m_served;                 // as each unit's start names it
    std::unique_ptr<CUnitLog> m_unitLog;  // --log
    std::vector<std::string> m_unmatched; // globs that match no device yet
    std::vector<std::unique_ptr<Line>> m_lines;
    std::vector<int> m_failureOrder; // exit statuses of failed units, in the order they ended
    std::size_t m_nUnwritten = 0;    // records the log could not take by the end
    const std::string m_runId;       // the first half of each record's id
    std::uint64_t m_nUnitsRecorded = 0;
    bool m_bStopping = false;
    bool m_bFileChangeShown = false;
    const double m_startSec;
};
