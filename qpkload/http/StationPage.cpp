#include "StationPage.h"

#include "PageToken.h"
#include "base/ShownName.h"

#include <ctime>
#include <random>

namespace {
// Events a page that lost its connection can catch up on: with 16 lines
// loading (about 40 progress events a second) some 25 s.
constexpr std::size_t kRingEvents = 1024;
} // namespace

CStationPage::CStationPage(const std::string& run, bool control)
    : m_store(run, kRingEvents, control) {}

CStationPage::~CStationPage() = default;

std::unique_ptr<CStationPage> CStationPage::Open(const QpkloadOptions& options, CMainWait& wait,
                                                 std::string& problem) {
    PageServerSettings settings;
    settings.address = options.http;
    settings.logPath = options.log;
    if (!options.httpTokenFile.empty() &&
        !ReadTokenFile(options.httpTokenFile, settings.token, problem)) {
        problem = "the token file " + ShownName(options.httpTokenFile) + " is refused: " + problem;
        return nullptr;
    }
    const std::int64_t now = std::time(nullptr);
    std::unique_ptr<CStationPage> page(new CStationPage(
        PageRunName(now, std::random_device{}() & 0xFFFFFF), !settings.token.empty()));
    page->m_ownedFeed = std::make_unique<CPageFeed>(page->m_store, now);
    page->m_pFeed = page->m_ownedFeed.get();
    page->m_settings = settings;
    page->m_pWait = &wait;
    return page;
}

bool CStationPage::Listen(std::string& problem) {
    CMainWait& wait = *m_pWait;
    m_server = StartPageServer(
        m_settings, m_store, [&wait] { wait.WakeFor(CMainWait::kPage); }, problem);
    return m_server != nullptr;
}
