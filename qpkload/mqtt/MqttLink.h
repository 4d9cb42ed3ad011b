// qpkload's link to a factory's MQTT broker (libmosquitto): each unit's
// record published from the log, each line's state and the station's.
//
// Records go from the log, never from memory: a thread of the link's own
// reads the log by a handle of its own, publishes each whole line that the
// log has synced at QoS 1 to PREFIX/units, and moves a cursor beside the
// log (MqttCursor.h) as the broker acknowledges them, in order. So a broker
// that is down, slow or refusing holds up nothing but the cursor: the
// records wait in the log, and go from the cursor once it takes them, in
// this run or the next one (after a kill -9 or a power cut too). Delivery
// is at least once: what was in flight when a link dropped goes again.
//
// libmosquitto's own thread keeps the connection and reconnects with a
// pause that grows up to a minute; the main thread calls the library only
// to start the link and to end it (in at most about a second), and never
// waits for the broker. What the user should hear (the
// broker unreachable, lost, refusing the login or its certificate, back
// again) comes to the main thread as notices, each said once.
#pragma once

#include "MqttUrl.h"
#include "station/Waker.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct mosquitto;
struct mqtt5__property;

struct MqttSettings {
    MqttUrl url;
    std::string credentialsFile; // empty: no login
    std::string caFile;          // empty with mqtts://: the system's certificates
    std::string clientId;        // empty: MqttClientId's
    std::string logPath;         // --log, which the records are published from
};

// "qpkload-HOST-HASH": the same for a station every time it starts (its
// host's name and its log's absolute path, hashed), different for two
// stations of one host.
std::string MqttClientId(const std::string& logPath);

struct MqttNotice {
    std::string state; // connected, unreachable, lost, refused, cursor
    std::string text;  // a sentence for the user
};

class CMqttLink {
public:
    CMqttLink(MqttSettings settings, IWaker& waker);
    ~CMqttLink();
    CMqttLink(const CMqttLink&) = delete;
    CMqttLink& operator=(const CMqttLink&) = delete;

    // Once the log is open and before any record is given to it: reads the
    // credentials and the cursor, and starts connecting. False with why not.
    bool Start(std::string& problem);
    // The log synced bytes more (ILogNotices::LogSynced); from any thread.
    void LogSynced(std::size_t bytes);
    // A line's retained state (MqttTopics.h); the main thread's.
    void SetLineState(const std::string& device, std::string payload);
    // What to tell the user since the last call; the main thread's. Each
    // call wakes the main loop through waker.
    std::vector<MqttNotice> TakeNotices();
    // What waits gets up to a second to be acknowledged; then the station
    // says offline and the link ends. The destructor does it too.
    void Close();

private:
    struct InFlight {
        int mid;
        std::uint64_t end; // the log's offset after the record
        bool acked;
    };
    struct Ack {
        int mid;
        int reason; // MQTT 5's; 0x80 and above: refused
    };

    static void OnConnect(mosquitto*, void* self, int reason, int flags,
                          const mqtt5__property* properties);
    static void OnDisconnect(mosquitto*, void* self, int reason, const mqtt5__property* properties);
    static void OnPublish(mosquitto*, void* self, int mid, int reason,
                          const mqtt5__property* properties);
    static void OnLog(mosquitto*, void* self, int level, const char* text);

    void Publish();
    void PublishStates(const std::map<std::string, std::string>& states);
    void PublishRecords();
    bool TakeAcks(const std::vector<Ack>& acks);
    void SayOnChange(bool connected, bool newConnection, int loginRefused,
                     const std::string& tlsProblem, bool firstWaitOver);
    void Say(const char* state, const std::string& text);
    void Wake();
    std::string Where() const;
    std::string UnitsTopic() const { return m_settings.url.prefix + "/units"; }

    const MqttSettings m_settings;
    IWaker& m_waker;
    mosquitto* m_mosq = nullptr;
    int m_logFd = -1; // the publisher's own read handle

    // Shared with the library's thread and the main thread, under m_lock.
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_bWoken = false;
    bool m_bStopping = false;
    bool m_bConnected = false;
    std::uint64_t m_nConnections = 0; // each successful connection
    int m_loginRefused = 0;           // the last refusal's reason, until a connection
    std::string m_tlsProblem;         // the last TLS failure, until a connection
    std::vector<Ack> m_acks;
    std::map<std::string, std::string> m_states;    // topic to retained payload
    std::map<std::string, std::string> m_newStates; // not yet published
    std::vector<MqttNotice> m_notices;

    std::atomic<std::uint64_t> m_syncedEnd{0}; // the log's bytes a reader may take

    // The publisher thread's alone.
    std::uint64_t m_cursor = 0;     // acknowledged up to here
    std::uint64_t m_readOffset = 0; // published up to here
    std::deque<InFlight> m_inFlight;
    std::string m_problemSaid; // the trouble last said, until the link is well again
    bool m_bWasConnected = false;
    std::string m_cursorProblem; // the last one said
    bool m_bStarted = false;
    bool m_bClosed = false;
    std::thread m_publisher;
};
