// The page's server on Linux: libmicrohttpd, its own polling thread (epoll)
// and its limits, and one thread of ours that resumes event streams when the
// store changes or a keep-alive is due. Every write to a client happens on
// the library's thread; a client that does not read is closed at its idle
// time-out, one that reads slowly skips to a fresh snapshot.
#include "qpkload/http/PageServer.h"

#include "LogDownload.h"
#include "qpkload/http/LogRecords.h"
#include "qpkload/http/PageAssets.h"
#include "qpkload/http/PageToken.h"
#include "station/posix/LatencyTimer.h"
#include "station/posix/PortList.h"

#include <arpa/inet.h>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <microhttpd.h>
#include <mutex>
#include <netdb.h>
#include <set>
#include <thread>

namespace {

constexpr std::size_t kStreamChunkBytes = 64 * 1024; // an event stream's frames at a time
constexpr std::size_t kMostUnitsAnswered = 1000;     // units in one answer of /api/units

const char* const kSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// ADDRESS:PORT or [ADDRESS]:PORT, numeric.
bool ParseAddress(const std::string& text, sockaddr_storage& address, socklen_t& length,
                  std::string& problem) {
    std::string host, port;
    if (!text.empty() && text[0] == '[') {
        const std::size_t close = text.find("]:");
        if (close == std::string::npos) {
            problem = "an IPv6 address is written [ADDRESS]:PORT";
            return false;
        }
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const std::size_t colon = text.rfind(':');
        if (colon == std::string::npos || text.find(':') != colon) {
            problem = "the page's address is ADDRESS:PORT (an IPv6 one in brackets)";
            return false;
        }
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos || std::stoul(port) > 65535) {
        problem = "the port is a number from 0 to 65535";
        return false;
    }
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (host.empty() || ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found) {
        problem = "\"" + host + "\" is not a numeric IP address";
        return false;
    }
    std::memcpy(&address, found->ai_addr, found->ai_addrlen);
    length = found->ai_addrlen;
    ::freeaddrinfo(found);
    return true;
}

// The request's path exactly as sent: no %-decoding, so that no path can
// mean another one (%2e%2e, %00) and the table below is all there is.
size_t KeepEscapes(void*, MHD_Connection*, char* text) {
    return std::strlen(text);
}

class CPageServer;

// One open event stream.
struct Stream {
    CPageServer* server = nullptr;
    MHD_Connection* connection = nullptr;
    std::uint64_t at = 0;      // the last event it has
    bool snapshotDue = true;   // it starts from a snapshot
    bool keepAliveDue = false; // a keep-alive comment is to be sent
    bool suspended = false;    // waits for an event; resumed by the pusher
    std::string pending;       // frames being written
    std::size_t sent = 0;      // of pending
};

class CPageServer final : public IPageServer {
public:
    CPageServer(const PageServerSettings& settings, CPageStore& store,
                std::function<void()> commandAdded)
        : m_settings(settings), m_store(store), m_commandAdded(std::move(commandAdded)) {}

    ~CPageServer() override {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_bQuitting = true;
            ResumeAll();
        }
        m_wake.notify_all();
        if (m_pusher.joinable())
            m_pusher.join();
        if (m_daemon)
            MHD_stop_daemon(m_daemon);
        m_store.OnChange(nullptr);
    }

    bool Start(std::string& problem) {
        sockaddr_storage address{};
        socklen_t length = 0;
        if (!ParseAddress(m_settings.address, address, length, problem))
            return false;
        const unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL |
                               MHD_ALLOW_SUSPEND_RESUME |
                               (address.ss_family == AF_INET6 ? MHD_USE_IPv6 : 0);
        m_daemon = MHD_start_daemon(
            flags, 0, nullptr, nullptr, &CPageServer::Answer, this, MHD_OPTION_SOCK_ADDR,
            reinterpret_cast<sockaddr*>(&address), MHD_OPTION_CONNECTION_LIMIT,
            static_cast<unsigned>(kPageConnections), MHD_OPTION_PER_IP_CONNECTION_LIMIT,
            static_cast<unsigned>(kPageConnectionsPerIp), MHD_OPTION_CONNECTION_TIMEOUT,
            static_cast<unsigned>(kPageIdleSeconds), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
            static_cast<size_t>(kPageRequestBytes), MHD_OPTION_UNESCAPE_CALLBACK, &KeepEscapes,
            nullptr, MHD_OPTION_NOTIFY_COMPLETED, &CPageServer::Completed, this, MHD_OPTION_END);
        if (!m_daemon) {
            problem =
                std::string("cannot listen on ") + m_settings.address + ": " + std::strerror(errno);
            return false;
        }
        const MHD_DaemonInfo* info = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_BIND_PORT);
        const unsigned port = info ? info->port : 0;
        const std::string host = m_settings.address.substr(0, m_settings.address.rfind(':'));
        m_url = "http://" + host + ":" + std::to_string(port) + "/";
        m_store.OnChange([this] {
            {
                std::lock_guard<std::mutex> hold(m_wakeLock);
                m_bChanged = true;
            }
            m_wake.notify_one();
        });
        m_pusher = std::thread([this] { Push(); });
        return true;
    }

    std::string Url() const override { return m_url; }

private:
    // What a request's first call leaves for its next ones (a POST's body).
    struct Request {
        std::size_t bodyBytes = 0;
    };

    // Resumes the event streams when the store changed or a keep-alive is
    // due; nothing else wakes it.
    void Push() {
        auto keepAliveAt =
            std::chrono::steady_clock::now() + std::chrono::seconds(kPageKeepAliveSeconds);
        std::unique_lock<std::mutex> wakeHold(m_wakeLock);
        while (!m_bQuittingWake) {
            const bool timedOut = !m_wake.wait_until(
                wakeHold, keepAliveAt, [this] { return m_bChanged || m_bQuittingWake; });
            m_bChanged = false;
            wakeHold.unlock();
            {
                std::lock_guard<std::mutex> hold(m_lock);
                if (m_bQuitting) {
                    wakeHold.lock();
                    break;
                }
                if (timedOut) {
                    for (Stream* stream : m_streams)
                        stream->keepAliveDue = true;
                    keepAliveAt += std::chrono::seconds(kPageKeepAliveSeconds);
                }
                ResumeAll();
            }
            wakeHold.lock();
        }
    }

    // Under m_lock.
    void ResumeAll() {
        for (Stream* stream : m_streams)
            if (stream->suspended) {
                stream->suspended = false;
                MHD_resume_connection(stream->connection);
            }
        if (m_bQuitting) {
            std::lock_guard<std::mutex> hold(m_wakeLock);
            m_bQuittingWake = true;
        }
    }

    static MHD_Result Answer(void* self, MHD_Connection* connection, const char* url,
                             const char* method, const char*, const char* upload,
                             size_t* uploadSize, void** state) {
        return static_cast<CPageServer*>(self)->Route(connection, url, method, upload, uploadSize,
                                                      state);
    }

    static void Completed(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
        delete static_cast<Request*>(*state);
        *state = nullptr;
    }

    MHD_Result Route(MHD_Connection* connection, const std::string& path, const std::string& method,
                     const char*, size_t* uploadSize, void** state) {
        const bool read = method == "GET" || method == "HEAD";
        const bool post = method == "POST";
        if (!*state) {
            *state = new Request;
            // A POST is answered once its body (none is wanted) has come.
            if (post && IsCommandPath(path))
                return MHD_YES;
        }
        Request& request = *static_cast<Request*>(*state);
        if (post && IsCommandPath(path)) {
            if (*uploadSize != 0) {
                request.bodyBytes += *uploadSize;
                *uploadSize = 0;
                return MHD_YES;
            }
            if (request.bodyBytes > 0)
                return Error(connection, MHD_HTTP_CONTENT_TOO_LARGE, "a command has no body");
            return Command(connection, path);
        }
        if (IsCommandPath(path))
            return NotAllowed(connection, "POST");
        const bool known = FindPageAsset(path) || path == "/api/station" || path == "/api/units" ||
                           path == "/api/events" || path == "/log.jsonl" || path == "/log.csv";
        if (!known)
            return Error(connection, MHD_HTTP_NOT_FOUND, "no such page");
        if (!read)
            return NotAllowed(connection, "GET, HEAD");
        if (const PageAsset* asset = FindPageAsset(path)) {
            MHD_Response* response = MHD_create_response_from_buffer(
                asset->size, const_cast<unsigned char*>(asset->bytes), MHD_RESPMEM_PERSISTENT);
            return Send(connection, MHD_HTTP_OK, response, asset->contentType);
        }
        if (path == "/api/station")
            return Json(connection, MHD_HTTP_OK, m_store.Snapshot());
        if (path == "/api/units")
            return Units(connection);
        if (path == "/api/events")
            return Events(connection, method == "HEAD");
        return Download(connection, path == "/log.csv");
    }

    static bool IsCommandPath(const std::string& path) {
        return path.compare(0, 11, "/api/lines/") == 0;
    }

    MHD_Result Command(MHD_Connection* connection, const std::string& path) {
        if (m_settings.token.empty())
            return Error(connection, MHD_HTTP_FORBIDDEN,
                         "read-only: qpkload runs without --http-token-file");
        const std::string given = TokenOfRequest(
            MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Authorization"),
            MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "X-Qpkload-Token"));
        if (!SameToken(given, m_settings.token))
            return Error(connection, MHD_HTTP_UNAUTHORIZED, "a wrong or missing token");
        // /api/lines/N/stop or /api/lines/N/start, N in plain digits.
        const std::string rest = path.substr(11);
        const std::size_t slash = rest.find('/');
        const std::string number = rest.substr(0, slash);
        const std::string verb = slash == std::string::npos ? "" : rest.substr(slash + 1);
        if (number.empty() || number.size() > 6 ||
            number.find_first_not_of("0123456789") != std::string::npos ||
            (verb != "stop" && verb != "start"))
            return Error(connection, MHD_HTTP_NOT_FOUND, "no such command");
        const std::size_t line = std::stoul(number);
        if (line >= m_store.Lines())
            return Error(connection, MHD_HTTP_NOT_FOUND, "no such line");
        m_store.AddCommand({verb == "stop" ? PageCommand::Stop : PageCommand::Start, line});
        if (m_commandAdded)
            m_commandAdded();
        return Json(connection, MHD_HTTP_ACCEPTED,
                    "{\"api\":" + std::to_string(kPageApiVersion) +
                        ",\"line\":" + std::to_string(line) + ",\"command\":\"" + verb + "\"}");
    }

    MHD_Result Units(MHD_Connection* connection) {
        const char* afterText =
            MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "after");
        const std::string after = afterText ? afterText : "0";
        if (after.empty() || after.size() > 19 ||
            after.find_first_not_of("0123456789") != std::string::npos)
            return Error(connection, MHD_HTTP_BAD_REQUEST, "after is a unit's entry (digits)");
        const std::uint64_t from = std::stoull(after);
        std::string units = "[";
        bool more = false;
        if (m_settings.logPath.empty()) {
            units = m_store.UnitsAfter(from);
            units.pop_back();
        } else {
            std::size_t count = 0;
            ReadLogRecords(m_settings.logPath, from,
                           [&](std::uint64_t entry, const std::string& line) {
                               if (count == kMostUnitsAnswered) {
                                   more = true;
                                   return false;
                               }
                               const std::string unit = UnitJson(entry, line);
                               if (!unit.empty())
                                   units += (count++ ? "," : "") + unit;
                               return true;
                           });
        }
        return Json(connection, MHD_HTTP_OK,
                    "{\"api\":" + std::to_string(kPageApiVersion) + ",\"units\":" + units +
                        "],\"more\":" + (more ? "true" : "false") + "}");
    }

    MHD_Result Download(MHD_Connection* connection, bool csv) {
        if (m_settings.logPath.empty())
            return Error(connection, MHD_HTTP_NOT_FOUND, "qpkload runs without --log");
        MHD_Response* response = LogDownloadResponse(m_settings.logPath, csv);
        if (!response)
            return Error(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "the log cannot be read");
        MHD_add_response_header(response, "Content-Disposition",
                                csv ? "attachment; filename=\"units.csv\""
                                    : "attachment; filename=\"units.jsonl\"");
        return Send(connection, MHD_HTTP_OK, response,
                    csv ? "text/csv; charset=utf-8" : "application/x-ndjson; charset=utf-8");
    }

    MHD_Result Events(MHD_Connection* connection, bool head) {
        if (head)
            return Send(connection, MHD_HTTP_OK,
                        MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT),
                        "text/event-stream");
        auto stream = std::make_unique<Stream>();
        stream->server = this;
        stream->connection = connection;
        if (const char* last =
                MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Last-Event-ID")) {
            if (const auto seq = SeqOfEventId(last, m_store.Run())) {
                stream->at = *seq;
                stream->snapshotDue = false;
            }
        }
        MHD_Response* response =
            MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, &CPageServer::StreamRead,
                                              stream.get(), &CPageServer::StreamFreed);
        if (!response)
            return MHD_NO;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_streams.insert(stream.release());
        }
        return Send(connection, MHD_HTTP_OK, response, "text/event-stream; charset=utf-8");
    }

    static ssize_t StreamRead(void* cls, uint64_t, char* buffer, size_t most) {
        Stream& stream = *static_cast<Stream*>(cls);
        return stream.server->Read(stream, buffer, most);
    }

    ssize_t Read(Stream& stream, char* buffer, size_t most) {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_bQuitting)
            return MHD_CONTENT_READER_END_OF_STREAM;
        if (stream.sent == stream.pending.size()) {
            stream.pending.clear();
            stream.sent = 0;
            if (stream.snapshotDue) {
                // How long a page waits before it connects again.
                stream.pending = "retry: 2000\n\n";
                stream.at = m_store.SnapshotFrame(stream.pending);
                stream.snapshotDue = false;
            } else {
                const CEventRing::Read events =
                    m_store.EventsAfter(stream.at, stream.pending, kStreamChunkBytes);
                if (events.held)
                    stream.at = events.to;
                else
                    stream.at = m_store.SnapshotFrame(stream.pending);
            }
            if (stream.pending.empty() && stream.keepAliveDue)
                stream.pending = ": keep-alive\n\n";
            stream.keepAliveDue = false;
            if (stream.pending.empty()) {
                stream.suspended = true;
                MHD_suspend_connection(stream.connection);
                return 0;
            }
        }
        const std::size_t n = std::min(most, stream.pending.size() - stream.sent);
        std::memcpy(buffer, stream.pending.data() + stream.sent, n);
        stream.sent += n;
        return static_cast<ssize_t>(n);
    }

    static void StreamFreed(void* cls) {
        Stream* stream = static_cast<Stream*>(cls);
        {
            std::lock_guard<std::mutex> hold(stream->server->m_lock);
            stream->server->m_streams.erase(stream);
        }
        delete stream;
    }

    MHD_Result Send(MHD_Connection* connection, unsigned status, MHD_Response* response,
                    const char* type) {
        if (!response)
            return MHD_NO;
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
        MHD_add_response_header(response, "Content-Security-Policy", kSecurityPolicy);
        MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
        MHD_add_response_header(response, "X-Frame-Options", "DENY");
        MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
        MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
        const MHD_Result queued = MHD_queue_response(connection, status, response);
        MHD_destroy_response(response);
        return queued;
    }

    MHD_Result Json(MHD_Connection* connection, unsigned status, const std::string& json) {
        MHD_Response* response = MHD_create_response_from_buffer(
            json.size(), const_cast<char*>(json.data()), MHD_RESPMEM_MUST_COPY);
        return Send(connection, status, response, "application/json; charset=utf-8");
    }

    MHD_Result Error(MHD_Connection* connection, unsigned status, const char* why) {
        return Json(connection, status,
                    "{\"api\":" + std::to_string(kPageApiVersion) + ",\"error\":\"" + why + "\"}");
    }

    MHD_Result NotAllowed(MHD_Connection* connection, const char* allow) {
        const std::string json = "{\"api\":" + std::to_string(kPageApiVersion) +
                                 ",\"error\":\"not allowed; allowed: " + allow + "\"}";
        MHD_Response* response = MHD_create_response_from_buffer(
            json.size(), const_cast<char*>(json.data()), MHD_RESPMEM_MUST_COPY);
        if (response)
            MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, allow);
        return Send(connection, MHD_HTTP_METHOD_NOT_ALLOWED, response,
                    "application/json; charset=utf-8");
    }

    const PageServerSettings m_settings;
    CPageStore& m_store;
    const std::function<void()> m_commandAdded;
    MHD_Daemon* m_daemon = nullptr;
    std::string m_url;
    std::mutex m_lock;           // the streams
    std::set<Stream*> m_streams; // under m_lock
    bool m_bQuitting = false;    // under m_lock
    std::mutex m_wakeLock;       // the pusher's
    std::condition_variable m_wake;
    bool m_bChanged = false;      // under m_wakeLock
    bool m_bQuittingWake = false; // under m_wakeLock
    std::thread m_pusher;
};

} // namespace

std::vector<std::string> UsbIdentities(const std::vector<std::string>& devices) {
    std::vector<std::string> identities(devices.size());
    const std::vector<SerialPortInfo> ports = ListSerialPorts(SysfsRoot(), "/dev");
    for (std::size_t i = 0; i < devices.size(); ++i) {
        char real[PATH_MAX];
        const std::string path = ::realpath(devices[i].c_str(), real) ? real : devices[i];
        for (const SerialPortInfo& port : ports) {
            if (port.devicePath != path || !port.usb)
                continue;
            std::string identity = port.vendorId + ":" + port.productId;
            for (const std::string* part : {&port.manufacturer, &port.product, &port.serial})
                if (!part->empty())
                    identity += " " + *part;
            identities[i] = identity;
        }
    }
    return identities;
}

std::unique_ptr<IPageServer> StartPageServer(const PageServerSettings& settings, CPageStore& store,
                                             std::function<void()> commandAdded,
                                             std::string& problem) {
    auto server = std::make_unique<CPageServer>(settings, store, std::move(commandAdded));
    if (!server->Start(problem))
        return nullptr;
    return server;
}
