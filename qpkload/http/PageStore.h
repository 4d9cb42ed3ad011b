// What the page shows, shared by the main thread, which writes it as the
// station's events come (PageFeed.h), and the server's threads, which read
// it: the header, a tile a line, the last units, whether the run ended, and
// the event ring. Every member may be called from any thread and holds the
// lock only to copy strings, so that the main thread never waits on a
// client. Commands from the page wait here for the main thread, which is
// woken to take them.
#pragma once

#include "EventRing.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// The API's version, in every answer that is JSON.
constexpr int kPageApiVersion = 1;
// The units a snapshot holds, newest last.
constexpr std::size_t kSnapshotUnits = 50;

struct PageCommand {
    enum Kind { Stop, Start } kind = Stop;
    std::size_t line = 0;
};

class CPageStore {
public:
    CPageStore(std::string run, std::size_t ringEvents, bool control);

    const std::string& Run() const { return m_run; }
    bool Control() const { return m_bControl; }

    // The main thread's side. Each change is an event of the stream.
    void SetHeader(const std::string& json);
    void SetLines(std::vector<std::string> tiles);
    void SetLine(std::size_t i, const std::string& json);
    // A unit that ended (its record, with its id); kept among the last ones.
    void AddUnit(const std::string& json, bool event = true);
    void SetEnded(const std::string& json);
    // Called after every change, on the thread that made it: it must not block.
    void OnChange(std::function<void()> changed) { m_changed = std::move(changed); }

    // The server's side.
    // The snapshot JSON, and the number of the last event it includes.
    std::string Snapshot(std::uint64_t* lastEvent = nullptr) const;
    // Frames after seq (EventRing.h); false when some are gone.
    CEventRing::Read EventsAfter(std::uint64_t seq, std::string& out, std::size_t maxBytes) const;
    // The snapshot as an event frame (its id, the last event's), for out.
    std::uint64_t SnapshotFrame(std::string& out) const;
    std::size_t Lines() const;
    // The kept units with an id after after, oldest first, as a JSON array.
    std::string UnitsAfter(std::uint64_t after) const;

    // Commands: the server adds, the main thread takes.
    void AddCommand(const PageCommand& command);
    std::vector<PageCommand> TakeCommands();

private:
    void Changed(const char* type, const std::string& json);
    // change runs under the lock and says whether it made an event; the
    // listener hears of it after the lock is let go.
    template <typename Change> void Update(Change change);
    std::string SnapshotLocked() const;

    const std::string m_run;
    const bool m_bControl;
    std::function<void()> m_changed;
    mutable std::mutex m_lock;
    CEventRing m_events;                 // under m_lock
    std::string m_header = "{}";         // under m_lock
    std::vector<std::string> m_tiles;    // under m_lock
    std::deque<std::string> m_units;     // under m_lock, newest last
    std::deque<std::uint64_t> m_unitIds; // under m_lock, beside m_units
    std::string m_ended = "null";        // under m_lock
    std::vector<PageCommand> m_commands; // under m_lock
};

// The entry a unit's JSON holds ("entry": N first): 0 when none.
std::uint64_t UnitIdOf(const std::string& json);
