// The link's publisher thread (MqttLink.h): from the log to the broker, and
// the cursor moved as acknowledgements come.
#include "MqttCursor.h"
#include "MqttLink.h"

#include <mosquitto.h>

#include <algorithm>
#include <chrono>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kUnreachableAfter = std::chrono::seconds(3);
constexpr auto kRefusedPause = std::chrono::seconds(60);
constexpr auto kCloseGrace = std::chrono::seconds(1);
constexpr std::size_t kWindow = 64;           // records in flight at once
constexpr std::size_t kReadChunk = 64 * 1024; // of the log, at a time
constexpr int kFirstRefusal = 0x80;           // MQTT 5's reason codes from here are failures
constexpr int kKeepAliveSec = 30;

} // namespace

void CMqttLink::Publish() {
    // The first connection is made here, not on the main thread: a name that
    // takes long to resolve holds up nothing but the link. One that fails is
    // tried again by the library's thread.
    mosquitto_connect_async(m_mosq, m_settings.url.host.c_str(), m_settings.url.port,
                            kKeepAliveSec);
    const Clock::time_point started = Clock::now();
    Clock::time_point refusedUntil{};
    Clock::time_point closeBy{};
    std::uint64_t seenConnections = 0;
    std::vector<Ack> acks;
    std::unique_lock<std::mutex> hold(m_lock);
    for (;;) {
        Clock::time_point until = Clock::time_point::max();
        if (m_problemSaid.empty() && m_nConnections == 0)
            until = started + kUnreachableAfter;
        if (refusedUntil > Clock::now())
            until = std::min(until, refusedUntil);
        if (m_bStopping && closeBy != Clock::time_point{})
            until = std::min(until, closeBy);
        if (until == Clock::time_point::max())
            m_wake.wait(hold, [this] { return m_bWoken; });
        else
            m_wake.wait_until(hold, until, [this] { return m_bWoken; });
        m_bWoken = false;
        const Clock::time_point now = Clock::now();
        if (m_bStopping && closeBy == Clock::time_point{})
            closeBy = now + kCloseGrace;
        const bool stopping = m_bStopping;
        const bool connected = m_bConnected;
        const bool newConnection = connected && m_nConnections != seenConnections;
        seenConnections = m_nConnections;
        const int loginRefused = m_loginRefused;
        const std::string tlsProblem = m_tlsProblem;
        acks.clear();
        acks.swap(m_acks);
        std::map<std::string, std::string> states;
        states.swap(m_newStates);
        for (const auto& state : states)
            m_states[state.first] = state.second;
        if (newConnection)
            states = m_states; // a broker that restarted without its store has none
        hold.unlock();

        SayOnChange(connected, newConnection, loginRefused, tlsProblem,
                    now >= started + kUnreachableAfter);
        if (newConnection) {
            // What was in flight may be lost with the link: it goes again.
            m_inFlight.clear();
            m_readOffset = m_cursor;
            const std::string status = m_settings.url.prefix + "/status";
            mosquitto_publish_v5(m_mosq, nullptr, status.c_str(), 6, "online", 1, true, nullptr);
        }
        if (connected) {
            PublishStates(states);
            if (TakeAcks(acks))
                refusedUntil = now + kRefusedPause;
            if (now >= refusedUntil)
                PublishRecords();
        } else if (!states.empty()) {
            hold.lock();
            for (auto& state : states)
                m_newStates.insert(std::move(state)); // kept for the next connection
            hold.unlock();
        }
        const bool drained =
            m_inFlight.empty() && m_readOffset >= m_syncedEnd.load(std::memory_order_acquire);
        if (stopping && (drained || !connected || now >= closeBy)) {
            if (connected) {
                const std::string status = m_settings.url.prefix + "/status";
                mosquitto_publish_v5(m_mosq, nullptr, status.c_str(), 7, "offline", 1, true,
                                     nullptr);
                mosquitto_disconnect(m_mosq);
            }
            return;
        }
        hold.lock();
    }
}

void CMqttLink::SayOnChange(bool connected, bool newConnection, int loginRefused,
                            const std::string& tlsProblem, bool firstWaitOver) {
    const std::string where = "the broker at " + Where();
    const std::string waiting = "; the records wait in the log, ";
    if (connected) {
        if (newConnection && !m_problemSaid.empty() && m_problemSaid != "topic") {
            Say("connected", where + " takes records again");
            m_problemSaid.clear();
        }
    } else if (loginRefused != 0) {
        if (m_problemSaid != "login")
            Say("refused", where + " refuses the login: " + mosquitto_reason_string(loginRefused) +
                               waiting + "and it is tried again every minute");
        m_problemSaid = "login";
    } else if (!tlsProblem.empty()) {
        if (m_problemSaid != "tls")
            Say("refused", where + " cannot be trusted or does not trust qpkload (" + tlsProblem +
                               ")" + waiting + "and it is tried again every minute");
        m_problemSaid = "tls";
    } else if (m_bWasConnected && m_problemSaid.empty()) {
        Say("lost", "lost " + where + waiting + "and go once it is back");
        m_problemSaid = "lost";
    } else if (!m_bWasConnected && m_problemSaid.empty() && firstWaitOver) {
        Say("unreachable", "cannot reach " + where + waiting + "and go once it answers");
        m_problemSaid = "unreachable";
    }
    m_bWasConnected = connected;
}

void CMqttLink::PublishStates(const std::map<std::string, std::string>& states) {
    for (const auto& state : states)
        mosquitto_publish_v5(m_mosq, nullptr, state.first.c_str(),
                             static_cast<int>(state.second.size()), state.second.data(), 1, true,
                             nullptr);
}

// True when the broker refused a record (its ACL, say): nothing is taken as
// acknowledged past the cursor, and the records go again after a pause.
bool CMqttLink::TakeAcks(const std::vector<Ack>& acks) {
    bool refused = false;
    bool anyTaken = false;
    for (const Ack& ack : acks) {
        const auto record = std::find_if(m_inFlight.begin(), m_inFlight.end(),
                                         [&](const InFlight& f) { return f.mid == ack.mid; });
        if (record == m_inFlight.end())
            continue; // a record of a link before this one: it went again since
        if (ack.reason >= kFirstRefusal) {
            if (m_problemSaid != "topic")
                Say("refused", "the broker at " + Where() + " refuses the records on " +
                                   UnitsTopic() + ": " + mosquitto_reason_string(ack.reason) +
                                   "; they wait in the log, and go again every minute");
            m_problemSaid = "topic";
            m_inFlight.clear();
            m_readOffset = m_cursor;
            refused = true;
            break;
        }
        record->acked = true;
        anyTaken = true;
    }
    if (anyTaken && m_problemSaid == "topic") {
        Say("connected", "the broker at " + Where() + " takes records again");
        m_problemSaid.clear();
    }
    const std::uint64_t before = m_cursor;
    while (!m_inFlight.empty() && m_inFlight.front().acked) {
        m_cursor = m_inFlight.front().end;
        m_inFlight.pop_front();
    }
    if (m_cursor != before) {
        std::string problem;
        if (!WriteCursor(CursorPathOf(m_settings.logPath), m_cursor, problem)) {
            if (problem != m_cursorProblem)
                Say("cursor", "the broker cursor " + CursorPathOf(m_settings.logPath) +
                                  " cannot be written: " + problem +
                                  "; the records acknowledged since go again at the next start");
            m_cursorProblem = problem;
        } else
            m_cursorProblem.clear();
    }
    return refused;
}

// Whole lines only, up to what the log has synced: a record is published
// once it is on the disk, never before.
void CMqttLink::PublishRecords() {
    const std::uint64_t end = m_syncedEnd.load(std::memory_order_acquire);
    const std::string topic = UnitsTopic();
    std::string chunk;
    while (m_inFlight.size() < kWindow && m_readOffset < end) {
        chunk.resize(
            static_cast<std::size_t>(std::min<std::uint64_t>(end - m_readOffset, kReadChunk)));
        const ssize_t n = pread(m_logFd, &chunk[0], chunk.size(), static_cast<off_t>(m_readOffset));
        if (n <= 0)
            return;
        chunk.resize(static_cast<std::size_t>(n));
        std::size_t taken = 0;
        while (m_inFlight.size() < kWindow) {
            const std::size_t newline = chunk.find('\n', taken);
            if (newline == std::string::npos)
                break;
            if (newline > taken) { // the empty line that ended a cut record is none
                int mid = 0;
                if (mosquitto_publish_v5(m_mosq, &mid, topic.c_str(),
                                         static_cast<int>(newline - taken), chunk.data() + taken, 1,
                                         false, nullptr) != MOSQ_ERR_SUCCESS)
                    break; // the link dropped: the next connection goes on from the cursor
                m_inFlight.push_back({mid, m_readOffset + newline + 1, false});
            }
            taken = newline + 1;
        }
        if (taken == 0)
            return; // no whole line: a record longer than a chunk is no record of ours
        m_readOffset += taken;
    }
}
