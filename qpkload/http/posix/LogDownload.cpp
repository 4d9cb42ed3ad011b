#include "LogDownload.h"

#include "qpkload/http/LogRecords.h"

#include <cstring>
#include <fstream>
#include <memory>

namespace {

struct Download {
    std::ifstream log;
    bool csv = false;
    std::uint64_t line = 0;
    std::string pending;
    std::size_t sent = 0;
};

ssize_t ReadDownload(void* cls, uint64_t, char* buffer, size_t most) {
    Download& download = *static_cast<Download*>(cls);
    std::string line;
    while (download.sent == download.pending.size()) {
        download.pending.clear();
        download.sent = 0;
        if (!std::getline(download.log, line))
            return MHD_CONTENT_READER_END_OF_STREAM;
        ++download.line;
        if (line.empty() || line.front() != '{')
            continue; // a line cut off, not a record
        download.pending = download.csv ? CsvRow(download.line, line) : line + "\n";
    }
    const std::size_t n = std::min(most, download.pending.size() - download.sent);
    std::memcpy(buffer, download.pending.data() + download.sent, n);
    download.sent += n;
    return static_cast<ssize_t>(n);
}

void FreeDownload(void* cls) {
    delete static_cast<Download*>(cls);
}

} // namespace

MHD_Response* LogDownloadResponse(const std::string& path, bool csv) {
    auto download = std::make_unique<Download>();
    download->log.open(path, std::ios::binary);
    if (!download->log)
        return nullptr;
    download->csv = csv;
    if (csv)
        download->pending = CsvHeader();
    MHD_Response* response = MHD_create_response_from_callback(
        MHD_SIZE_UNKNOWN, 16 * 1024, &ReadDownload, download.get(), &FreeDownload);
    if (response)
        download.release();
    return response;
}
