// One line of a station driven from a window: the device's loads one after
// another (CDeviceRun), with qpkload's station rules. Each load sends its
// opening frame and waits with no limit for a receiver; the watchdog ends a
// receiver that falls silent; the first end wins; a unit counts as loaded only
// after the receiver's acknowledged start and its completion. A device that
// is not there, or goes away between units, is unavailable: it fails no unit
// and is tried again at every tick. One that goes away mid-load fails that
// unit. All calls come from one thread (the window's); the transfer thread
// only wakes it through the waker.
#pragma once

#include "DeviceRun.h"
#include "StationView.h"

#include <memory>
#include <string>

class IStationLineEvents {
public:
    // A load began: the line is open and waits for its receiver.
    virtual void Waiting() = 0;
    // The device cannot be had now (why, for the user); tried again.
    virtual void Unavailable(const std::string& why) = 0;
    virtual void Text(TextId text) = 0;
    // A unit ended, loaded or failed, and is counted in tally.
    virtual void UnitEnded(const UnitResult& result, const DeviceTally& tally) = 0;
    // The line stopped: no load runs and none begins.
    virtual void Stopped() = 0;

protected:
    ~IStationLineEvents() = default;
};

class CStationLine {
public:
    CStationLine(std::string name, IWaker& waker, IStationLineEvents& events);
    ~CStationLine();
    CStationLine(const CStationLine&) = delete;
    CStationLine& operator=(const CStationLine&) = delete;

    const std::string& Name() const { return m_tally.name; }
    // Begins the first load on image at baud; the line then runs until Stop.
    void Start(const OpenedImage& image, unsigned baud, double nowSec);
    // Ends a load under way (stopped); the line reports Stopped once its
    // thread has ended (at the next Pump) or at once when none runs.
    void Stop();
    // Stop, and a load under way ended here and now: its thread waited for,
    // the line given back, a receiver being loaded counted as a failed unit.
    void StopNow(double nowSec);
    // What the transfer thread reported since: after every wake.
    void Pump(double nowSec);
    // Every watchdog period: the watchdog, or the next try of a device that
    // could not be had.
    void Tick(double nowSec);

    bool Running() const { return m_bRunning; }
    // A receiver is being loaded now: closing would fail its unit.
    bool MidLoad() const { return m_bStarted && m_run.IsLoading(); }
    int Percent() const { return m_run.Percent(); }
    const DeviceTally& Tally() const { return m_tally; }

private:
    void BeginLoad(double nowSec);
    void FinishLoad(double nowSec);
    void CountFailure(UnitResult& result);

    IStationLineEvents& m_events;
    DeviceTally m_tally;
    CDeviceRun m_run;
    const OpenedImage* m_pImage = nullptr; // the window's, while the line runs
    unsigned m_nBaud = 0;
    bool m_bRunning = false;
    bool m_bStopping = false;
    bool m_bStarted = false;    // this load's receiver started asking
    bool m_bEverOpened = false; // since Start
    bool m_bUnavailableShown = false;
    double m_loadSince = 0;
    std::string m_endDetail;
};
