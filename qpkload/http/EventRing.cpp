#include "EventRing.h"

CEventRing::CEventRing(std::string run, std::size_t capacity)
    : m_run(std::move(run)), m_nCapacity(capacity < 1 ? 1 : capacity) {}

std::string CEventRing::IdOf(std::uint64_t seq) const {
    return m_run + "-" + std::to_string(seq);
}

// One event's data is one line: its JSON holds no raw newline.
std::string CEventRing::Frame(std::uint64_t seq, const std::string& type,
                              const std::string& json) const {
    return "id: " + IdOf(seq) + "\nevent: " + type + "\ndata: " + json + "\n\n";
}

std::uint64_t CEventRing::Push(const std::string& type, const std::string& json) {
    const std::uint64_t seq = m_nNext++;
    m_frames.push_back(Frame(seq, type, json));
    if (m_frames.size() > m_nCapacity)
        m_frames.pop_front();
    return seq;
}

CEventRing::Read CEventRing::After(std::uint64_t seq, std::string& out,
                                   std::size_t maxBytes) const {
    Read read;
    read.to = seq;
    const std::uint64_t first = m_nNext - m_frames.size();
    if (seq >= Last())
        return read;
    if (seq + 1 < first) {
        read.held = false;
        return read;
    }
    std::size_t added = 0;
    for (std::uint64_t at = seq + 1; at < m_nNext; ++at) {
        const std::string& frame = m_frames[static_cast<std::size_t>(at - first)];
        if (added > 0 && added + frame.size() > maxBytes)
            break;
        out += frame;
        added += frame.size();
        read.to = at;
    }
    return read;
}

std::optional<std::uint64_t> SeqOfEventId(const std::string& id, const std::string& run) {
    if (id.size() <= run.size() + 1 || id.compare(0, run.size(), run) != 0 ||
        id[run.size()] != '-' || id.size() - run.size() - 1 > 19)
        return std::nullopt;
    std::uint64_t seq = 0;
    for (std::size_t i = run.size() + 1; i < id.size(); ++i) {
        if (id[i] < '0' || id[i] > '9')
            return std::nullopt;
        seq = seq * 10 + static_cast<std::uint64_t>(id[i] - '0');
    }
    return seq;
}
