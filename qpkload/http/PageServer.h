// The page's HTTP server (qpkload --http): the page, its JSON API and its
// event stream, on one address, by its own threads (posix/: libmicrohttpd).
// Its threads only read the store and add commands to it; they never touch
// a line. Windows has no page.
#pragma once

#include "PageStore.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct PageServerSettings {
    std::string address; // ADDRESS:PORT, [IPv6]:PORT; numeric only
    std::string token;   // empty: a read-only page
    std::string logPath; // --log, for the units and the downloads; empty: none
};

class IPageServer {
public:
    virtual ~IPageServer() = default;
    // Where it listens, as a URL (the port chosen when 0 was given).
    virtual std::string Url() const = 0;
};

// Null with why not. commandAdded is called on a server thread after each
// command is added to the store: it must only wake the main thread.
std::unique_ptr<IPageServer> StartPageServer(const PageServerSettings& settings, CPageStore& store,
                                             std::function<void()> commandAdded,
                                             std::string& problem);

// Each device's USB identity as --list gives it ("0403:6001 FTDI FT232R
// USB UART"), or empty where it has none (Windows: none).
std::vector<std::string> UsbIdentities(const std::vector<std::string>& devices);

// The server's limits: they bound what a client can hold.
constexpr unsigned kPageConnections = 32;            // at once, in all
constexpr unsigned kPageConnectionsPerIp = 8;        // from one address
constexpr unsigned kPageIdleSeconds = 15;            // a connection that says nothing is closed
constexpr std::size_t kPageRequestBytes = 16 * 1024; // the request line and headers, at most
constexpr unsigned kPageKeepAliveSeconds = 20;       // a comment on a quiet event stream
