#include "PageStore.h"

#include "base/JsonLine.h"

CPageStore::CPageStore(std::string run, std::size_t ringEvents, bool control)
    : m_run(run), m_bControl(control), m_events(std::move(run), ringEvents) {}

void CPageStore::Changed(const char* type, const std::string& json) {
    m_events.Push(type, json);
}

template <typename Change> void CPageStore::Update(Change change) {
    bool changed = false;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        changed = change();
    }
    if (changed && m_changed)
        m_changed();
}

void CPageStore::SetHeader(const std::string& json) {
    Update([&] {
        m_header = json;
        Changed("header", json);
        return true;
    });
}

void CPageStore::SetLines(std::vector<std::string> tiles) {
    Update([&] {
        m_tiles = std::move(tiles);
        // The tiles themselves change: a page starts again from a snapshot.
        Changed("snapshot", SnapshotLocked());
        return true;
    });
}

void CPageStore::SetLine(std::size_t i, const std::string& json) {
    Update([&] {
        if (i >= m_tiles.size())
            return false;
        m_tiles[i] = json;
        Changed("line", json);
        return true;
    });
}

void CPageStore::AddUnit(const std::string& json, bool event) {
    Update([&] {
        m_units.push_back(json);
        m_unitIds.push_back(UnitIdOf(json));
        if (m_units.size() > kSnapshotUnits) {
            m_units.pop_front();
            m_unitIds.pop_front();
        }
        if (event)
            Changed("unit", json);
        return event;
    });
}

void CPageStore::SetEnded(const std::string& json) {
    Update([&] {
        m_ended = json;
        Changed("ended", json);
        return true;
    });
}

std::string CPageStore::SnapshotLocked() const {
    std::string json = "{\"api\":" + std::to_string(kPageApiVersion) +
                       ",\"run\":" + JsonString(m_run) +
                       ",\"control\":" + (m_bControl ? "true" : "false") +
                       ",\"header\":" + m_header + ",\"lines\":[";
    for (std::size_t i = 0; i < m_tiles.size(); ++i)
        json += (i ? "," : "") + m_tiles[i];
    json += "],\"units\":[";
    for (std::size_t i = 0; i < m_units.size(); ++i)
        json += (i ? "," : "") + m_units[i];
    return json + "],\"ended\":" + m_ended + "}";
}

std::string CPageStore::Snapshot(std::uint64_t* lastEvent) const {
    std::lock_guard<std::mutex> hold(m_lock);
    if (lastEvent)
        *lastEvent = m_events.Last();
    return SnapshotLocked();
}

std::uint64_t CPageStore::SnapshotFrame(std::string& out) const {
    std::lock_guard<std::mutex> hold(m_lock);
    const std::uint64_t last = m_events.Last();
    out += m_events.Frame(last, "snapshot", SnapshotLocked());
    return last;
}

CEventRing::Read CPageStore::EventsAfter(std::uint64_t seq, std::string& out,
                                         std::size_t maxBytes) const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_events.After(seq, out, maxBytes);
}

std::size_t CPageStore::Lines() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_tiles.size();
}

std::string CPageStore::UnitsAfter(std::uint64_t after) const {
    std::lock_guard<std::mutex> hold(m_lock);
    std::string json = "[";
    bool first = true;
    for (std::size_t i = 0; i < m_units.size(); ++i) {
        if (m_unitIds[i] <= after)
            continue;
        json += (first ? "" : ",") + m_units[i];
        first = false;
    }
    return json + "]";
}

void CPageStore::AddCommand(const PageCommand& command) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_commands.push_back(command);
}

std::vector<PageCommand> CPageStore::TakeCommands() {
    std::lock_guard<std::mutex> hold(m_lock);
    std::vector<PageCommand> taken;
    taken.swap(m_commands);
    return taken;
}

std::uint64_t UnitIdOf(const std::string& json) {
    constexpr char kPrefix[] = "{\"entry\":";
    if (json.compare(0, sizeof kPrefix - 1, kPrefix) != 0)
        return 0;
    std::uint64_t id = 0;
    for (std::size_t i = sizeof kPrefix - 1; i < json.size() && json[i] >= '0' && json[i] <= '9';
         ++i)
        id = id * 10 + static_cast<std::uint64_t>(json[i] - '0');
    return id;
}
