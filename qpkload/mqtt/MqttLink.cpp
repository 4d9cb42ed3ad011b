#include "MqttLink.h"

#include "MqttCredentials.h"
#include "MqttCursor.h"
#include "MqttTopics.h"

#include <mosquitto.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The pause between tries grows (1, 4, 9, 16 ... s: libmosquitto squares
// the count of tries) up to a minute. A refused login or certificate is a
// configuration to mend, not a network to wait for: tried again after a
// minute, not at once.
constexpr unsigned kFirstPauseSec = 1;
constexpr unsigned kLongestPauseSec = 60;

std::once_flag g_libraryReady;

std::string FileSize(int fd, std::uint64_t& size) {
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return std::strerror(errno);
    size = static_cast<std::uint64_t>(st.st_size);
    return {};
}

std::uint32_t Fnv1a(const std::string& text) {
    std::uint32_t hash = 2166136261u;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash;
}

} // namespace

std::string MqttClientId(const std::string& logPath) {
    char host[256] = "station";
    gethostname(host, sizeof host - 1);
    host[sizeof host - 1] = '\0';
    char* absolute = realpath(logPath.c_str(), nullptr);
    const std::string path = absolute ? absolute : logPath;
    std::free(absolute);
    char hash[9];
    std::snprintf(hash, sizeof hash, "%08x", static_cast<unsigned>(Fnv1a(path)));
    return std::string("qpkload-") + host + "-" + hash;
}

CMqttLink::CMqttLink(MqttSettings settings, IWaker& waker)
    : m_settings(std::move(settings)), m_waker(waker) {}

CMqttLink::~CMqttLink() {
    Close();
    if (m_mosq)
        mosquitto_destroy(m_mosq);
    if (m_logFd >= 0)
        close(m_logFd);
}

std::string CMqttLink::Where() const {
    return m_settings.url.host + ":" + std::to_string(m_settings.url.port);
}

bool CMqttLink::Start(std::string& problem) {
    MqttCredentials credentials;
    if (!m_settings.credentialsFile.empty() &&
        !ReadMqttCredentials(m_settings.credentialsFile, credentials, problem)) {
        problem = "the broker's credentials " + m_settings.credentialsFile + ": " + problem;
        return false;
    }
    if (!m_settings.caFile.empty() && access(m_settings.caFile.c_str(), R_OK) != 0) {
        problem = "the broker's CA " + m_settings.caFile + ": " + std::strerror(errno);
        return false;
    }
    m_logFd = open(m_settings.logPath.c_str(), O_RDONLY | O_CLOEXEC);
    std::uint64_t size = 0;
    if (m_logFd < 0 || !(problem = FileSize(m_logFd, size)).empty()) {
        problem = "the log " + m_settings.logPath +
                  " cannot be read back: " + (problem.empty() ? std::strerror(errno) : problem);
        return false;
    }
    m_syncedEnd.store(size, std::memory_order_release);

    const std::string cursorPath = CursorPathOf(m_settings.logPath);
    std::uint64_t cursor = 0;
    std::string cursorProblem;
    if (ReadCursor(cursorPath, cursor, cursorProblem)) {
        char before = '\n';
        if (cursor > 0 && cursor <= size &&
            pread(m_logFd, &before, 1, static_cast<off_t>(cursor - 1)) != 1)
            before = '\0';
        const CursorStart start = ResumeAt(cursor, size, before);
        m_cursor = start.offset;
        if (!start.restartReason.empty())
            Say("cursor", "the log " + m_settings.logPath + " is not the one its broker cursor " +
                              cursorPath + " was kept for: " + start.restartReason +
                              "; every record in it goes to the broker again");
    } else if (!cursorProblem.empty())
        Say("cursor", "the broker cursor " + cursorPath + " cannot be read (" + cursorProblem +
                          "); every record in the log goes to the broker again");
    m_readOffset = m_cursor;

    std::call_once(g_libraryReady, [] { mosquitto_lib_init(); });
    const std::string clientId =
        m_settings.clientId.empty() ? MqttClientId(m_settings.logPath) : m_settings.clientId;
    m_mosq = mosquitto_new(clientId.c_str(), true, this);
    if (!m_mosq) {
        problem = "no MQTT client could be made: " + std::string(std::strerror(errno));
        return false;
    }
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_connect_v5_callback_set(m_mosq, OnConnect);
    mosquitto_disconnect_v5_callback_set(m_mosq, OnDisconnect);
    mosquitto_publish_v5_callback_set(m_mosq, OnPublish);
    mosquitto_log_callback_set(m_mosq, OnLog);
    mosquitto_reconnect_delay_set(m_mosq, kFirstPauseSec, kLongestPauseSec, true);
    const std::string statusTopic = m_settings.url.prefix + "/status";
    mosquitto_will_set(m_mosq, statusTopic.c_str(), 7, "offline", 1, true);
    if (!credentials.user.empty())
        mosquitto_username_pw_set(m_mosq, credentials.user.c_str(),
                                  credentials.password.empty() ? nullptr
                                                               : credentials.password.c_str());
    if (m_settings.url.tls) {
        const int rc = m_settings.caFile.empty()
                           ? mosquitto_int_option(m_mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1)
                           : mosquitto_tls_set(m_mosq, m_settings.caFile.c_str(), nullptr, nullptr,
                                               nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            problem = "TLS cannot be set up: " + std::string(mosquitto_strerror(rc));
            return false;
        }
    }
    const int loop = mosquitto_loop_start(m_mosq);
    if (loop != MOSQ_ERR_SUCCESS) {
        problem =
            "the MQTT client's thread could not start: " + std::string(mosquitto_strerror(loop));
        return false;
    }
    m_bStarted = true;
    m_publisher = std::thread([this] { Publish(); });
    return true;
}

void CMqttLink::Wake() {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_bWoken = true;
    }
    m_wake.notify_one();
}

void CMqttLink::LogSynced(std::size_t bytes) {
    m_syncedEnd.fetch_add(bytes, std::memory_order_acq_rel);
    Wake();
}

void CMqttLink::SetLineState(const std::string& device, std::string payload) {
    if (!m_bStarted)
        return;
    const std::string topic = m_settings.url.prefix + "/lines/" + TopicLevel(device);
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_newStates[topic] = std::move(payload);
        m_bWoken = true;
    }
    m_wake.notify_one();
}

std::vector<MqttNotice> CMqttLink::TakeNotices() {
    std::lock_guard<std::mutex> hold(m_lock);
    std::vector<MqttNotice> notices;
    notices.swap(m_notices);
    return notices;
}

// Under no lock of the caller's.
void CMqttLink::Say(const char* state, const std::string& text) {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_notices.push_back({state, text});
    }
    m_waker.Wake();
}

void CMqttLink::Close() {
    if (m_bClosed)
        return;
    m_bClosed = true;
    if (!m_bStarted)
        return;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_bStopping = true;
        m_bWoken = true;
    }
    m_wake.notify_one();
    m_publisher.join();
    // The library's thread may be in a connect that takes long (a broker
    // that does not answer): it is ended, not waited for.
    mosquitto_loop_stop(m_mosq, true);
}

void CMqttLink::OnConnect(mosquitto* mosq, void* self, int reason, int, const mqtt5__property*) {
    auto& link = *static_cast<CMqttLink*>(self);
    {
        std::lock_guard<std::mutex> hold(link.m_lock);
        if (reason == 0) {
            link.m_bConnected = true;
            ++link.m_nConnections;
            link.m_loginRefused = 0;
            link.m_tlsProblem.clear();
        } else
            link.m_loginRefused = reason;
        link.m_bWoken = true;
    }
    if (reason == 0)
        mosquitto_reconnect_delay_set(mosq, kFirstPauseSec, kLongestPauseSec, true);
    else
        mosquitto_reconnect_delay_set(mosq, kLongestPauseSec, kLongestPauseSec, false);
    link.m_wake.notify_one();
}

void CMqttLink::OnDisconnect(mosquitto*, void* self, int, const mqtt5__property*) {
    auto& link = *static_cast<CMqttLink*>(self);
    {
        std::lock_guard<std::mutex> hold(link.m_lock);
        link.m_bConnected = false;
        link.m_bWoken = true;
    }
    link.m_wake.notify_one();
}

void CMqttLink::OnPublish(mosquitto*, void* self, int mid, int reason, const mqtt5__property*) {
    auto& link = *static_cast<CMqttLink*>(self);
    {
        std::lock_guard<std::mutex> hold(link.m_lock);
        link.m_acks.push_back({mid, reason});
        link.m_bWoken = true;
    }
    link.m_wake.notify_one();
}

// A certificate the broker's TLS refuses, or one of the broker's that the CA
// does not vouch for, shows only in the library's log.
void CMqttLink::OnLog(mosquitto* mosq, void* self, int level, const char* text) {
    if (level != MOSQ_LOG_ERR || (!std::strstr(text, "OpenSSL") && !std::strstr(text, "TLS")))
        return;
    auto& link = *static_cast<CMqttLink*>(self);
    {
        std::lock_guard<std::mutex> hold(link.m_lock);
        if (link.m_tlsProblem.empty())
            link.m_tlsProblem = text;
        link.m_bWoken = true;
    }
    mosquitto_reconnect_delay_set(mosq, kLongestPauseSec, kLongestPauseSec, false);
    link.m_wake.notify_one();
}
