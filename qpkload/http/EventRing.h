// The page's event stream as Server-Sent Events: each event a frame with its
// id ("RUN-SEQ": the run's own name, then a count from 1), the recent ones
// kept in a bounded ring, so that a page that lost its connection gets what
// it missed (its Last-Event-ID) or, when that is no longer held or belongs to
// another run, a fresh snapshot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

class CEventRing {
public:
    CEventRing(std::string run, std::size_t capacity);

    const std::string& Run() const { return m_run; }
    // The event's frame, kept; returns its number.
    std::uint64_t Push(const std::string& type, const std::string& json);
    // The number of the last event pushed (0: none yet).
    std::uint64_t Last() const { return m_nNext - 1; }
    // "RUN-SEQ" for an event's number.
    std::string IdOf(std::uint64_t seq) const;
    // The frame of an event that is not kept (a snapshot) with the id of seq.
    std::string Frame(std::uint64_t seq, const std::string& type, const std::string& json) const;

    struct Read {
        bool held = true;     // every event after the one asked for is still kept
        std::uint64_t to = 0; // the last event appended
    };
    // The frames of the events after seq appended to out, as many as fit in
    // maxBytes (one at least); held false when some were dropped already.
    Read After(std::uint64_t seq, std::string& out, std::size_t maxBytes) const;

private:
    const std::string m_run;
    const std::size_t m_nCapacity;
    std::deque<std::string> m_frames; // events m_nNext - size() .. m_nNext - 1
    std::uint64_t m_nNext = 1;
};

// The event number of a Last-Event-ID sent back by a page: none when it is
// not one of this run's ids (another run's, or not an id at all).
std::optional<std::uint64_t> SeqOfEventId(const std::string& id, const std::string& run);
