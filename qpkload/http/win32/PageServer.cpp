// Windows has no page: its station is the station window.
#include "qpkload/http/PageServer.h"
#include "qpkload/http/PageToken.h"

std::unique_ptr<IPageServer> StartPageServer(const PageServerSettings&, CPageStore&,
                                             std::function<void()>, std::string& problem) {
    problem = "the page (--http) is served on Linux only";
    return nullptr;
}

std::vector<std::string> UsbIdentities(const std::vector<std::string>& devices) {
    return std::vector<std::string>(devices.size());
}

bool ReadTokenFile(const std::string&, std::string&, std::string& problem) {
    problem = "the page (--http) is served on Linux only";
    return false;
}
