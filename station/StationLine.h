// One line of a station: a device's loads, one after another (CDeviceRun),
// with the station's rules; qpkload's run (qpkload/Station.h) and the station window
// (stationwin/) each drive one for every device. Each load sends its opening
// frame and waits with no limit for a receiver; the watchdog ends a receiver
// that falls silent; the first end wins; a unit counts as loaded only after
// the receiver's acknowledged start and its completion. A unit is a
// receiver: with repeat, a device that cannot be opened (not there, held by
// another program, refused) or goes away between units is unavailable, with
// its reason: it counts no unit and is tried again at every tick; one that
// goes away mid-load fails that unit. Without repeat the line loads once,
// and a device that cannot be opened is its failure.
// All calls come from one thread (the driver's); the transfer thread only
// wakes it through the waker.
#pragma once

#include "DeviceRun.h"
#include "UnitLog.h"
#include "Units.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// A station's exit status: the first failed unit's (failureOrder: the exit
// statuses of failed units, as they ended); otherwise 0 when a unit loaded,
// and the stopped status when none did.
// A station's line that never opened in the whole run makes it fail too
// (port_failed), after the failed units.
int StationExitStatus(const std::vector<int>& failureOrder, bool anyLoaded, bool anyNeverOpened);

// The log's record of a unit that ended now: unit is its number on device,
// file and sha256 the image served.
UnitRecord UnitRecordOf(const UnitResult& result, const std::string& device, int unit,
                        const std::string& file, const std::string& sha256);

// Why a station's line cannot load a receiver now.
enum class Unavailability {
    Absent,  // the device is not there (not plugged in yet, or pulled)
    Refused, // it is there and cannot be opened: in use, no permission, not a serial line
    Held,    // the station holds it back (HeldBack says why)
};

class IStationLineEvents {
public:
    // A load began: the line is open and waits for its receiver.
    virtual void Waiting() = 0;
    // The device cannot be had now (why, for the user); said once for each
    // reason until it opens again. Tried again at the next tick.
    virtual void Unavailable(Unavailability kind, const std::string& why) = 0;
    // With repeat, before each load: why the station begins none now (its log
    // cannot take more records), or empty.
    virtual std::string HeldBack() { return {}; }
    // The load's receiver started asking.
    virtual void Started(double nowSec) = 0;
    virtual void Text(TextId text) = 0;
    // A unit ended, loaded or failed, and is counted in tally.
    virtual void UnitEnded(const UnitResult& result, const DeviceTally& tally, double nowSec) = 0;
    // The line is done: no load runs and none begins.
    virtual void Stopped() = 0;

protected:
    ~IStationLineEvents() = default;
};

class CStationLine {
public:
    CStationLine(std::string name, bool repeat, IWaker& waker, IStationLineEvents& events);
    ~CStationLine();
    CStationLine(const CStationLine&) = delete;
    CStationLine& operator=(const CStationLine&) = delete;

    const std::string& Name() const { return m_tally.name; }
    // Begins the first load on image (kept by the caller while the line
    // runs) at baud; the line then runs until Stop (with repeat) or the end
    // of that load.
    void Start(const OpenedImage& image, unsigned baud, double nowSec);
    // Ends a load under way (stopped); the line is done once its thread has
    // ended (at the next Pump), or at once when none runs.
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
    // A receiver is being loaded now.
    bool MidLoad() const { return m_bStarted && m_run.IsLoading(); }
    int Percent() const { return m_run.Percent(); }
    std::int64_t Served() const { return m_run.Served(); }
    // The open line's notice for the user, once (DeviceRun.h).
    std::string TakeLineNotice() { return m_run.TakeLineNotice(); }
    const DeviceTally& Tally() const { return m_tally; }
    // A run that could not begin (its file refused) says so in every tally.
    void SetLastOutcome(LoadOutcome outcome) { m_tally.last.outcome = outcome; }

private:
    void BeginLoad(double nowSec);
    void SayUnavailable(Unavailability kind, const std::string& why);
    void FinishLoad(double nowSec);
    void CountFailure(UnitResult& result);
    void Done();

    const bool m_bRepeat;
    IStationLineEvents& m_events;
    DeviceTally m_tally;
    CDeviceRun m_run;
    const OpenedImage* m_pImage = nullptr;
    unsigned m_nBaud = 0;
    bool m_bRunning = false;
    bool m_bStopping = false;
    bool m_bStarted = false; // this load's receiver started asking
    std::optional<Unavailability>
        m_eSaid;             // unavailable as last said (its reason: the tally's); none once opened
    double m_loadSince = 0;  // when this load began, or its receiver started
    std::string m_endDetail; // why this load ended, besides its outcome
};
