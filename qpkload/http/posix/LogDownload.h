// The whole unit log as a download, read as the client takes it: as it is
// (JSON lines), or as CSV (LogRecords.h). Null when it cannot be opened.
#pragma once

#include <microhttpd.h>
#include <string>

MHD_Response* LogDownloadResponse(const std::string& path, bool csv);
