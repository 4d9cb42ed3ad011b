// qpkload's page as the station holds it (--http): the store, the feed (a
// front end in the station's fan-out) and the server, opened together.
#pragma once

#include "PageFeed.h"
#include "PageServer.h"
#include "PageStore.h"
#include "qpkload/Options.h"
#include "qpkload/Platform.h"

#include <memory>
#include <string>

class CStationPage {
public:
    // The page's state and its feed, or null with why not (a token file
    // that is refused, for the user). Commands will wake wait with kPage.
    static std::unique_ptr<CStationPage> Open(const QpkloadOptions& options, CMainWait& wait,
                                              std::string& problem);
    // Starts the server's threads: after the main wait's Setup, so that they
    // leave the user's stop to the main thread. False with why not (a wrong
    // address, a port in use).
    bool Listen(std::string& problem);
    ~CStationPage();

    // The feed, once, for the station's fan-out; Feed() stays valid while
    // the fan-out holds it.
    std::unique_ptr<IStationView> TakeFeed() { return std::move(m_ownedFeed); }
    CPageFeed& Feed() { return *m_pFeed; }
    std::vector<PageCommand> TakeCommands() { return m_store.TakeCommands(); }
    std::string Url() const { return m_server->Url(); }

private:
    CStationPage(const std::string& run, bool control);

    PageServerSettings m_settings;
    CMainWait* m_pWait = nullptr;

    CPageStore m_store;
    std::unique_ptr<CPageFeed> m_ownedFeed;
    CPageFeed* m_pFeed = nullptr;
    std::unique_ptr<IPageServer> m_server;
};
