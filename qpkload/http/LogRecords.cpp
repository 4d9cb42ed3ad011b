#include "LogRecords.h"

#include "base/Utf8.h"

#include <fstream>
#include <map>

namespace {

constexpr const char* kCsvFields[] = {"entry",  "time",  "device",  "unit", "outcome",
                                      "status", "bytes", "seconds", "file", "sha256"};

std::string StrippedLine(const std::string& line) {
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// A JSON string's text from just after its opening quote; at ends past its
// closing quote. Escapes as the log's writer makes them (base/JsonLine.h).
std::string ReadString(const std::string& json, std::size_t& at) {
    std::string text;
    while (at < json.size() && json[at] != '"') {
        char c = json[at++];
        if (c != '\\' || at >= json.size()) {
            text += c;
            continue;
        }
        c = json[at++];
        switch (c) {
        case 'n':
            text += '\n';
            break;
        case 't':
            text += '\t';
            break;
        case 'r':
            text += '\r';
            break;
        case 'b':
            text += '\b';
            break;
        case 'f':
            text += '\f';
            break;
        case 'u': {
            unsigned code = 0;
            for (int k = 0; k < 4 && at < json.size(); ++k, ++at) {
                const char h = json[at];
                code = code * 16 + static_cast<unsigned>(h <= '9'   ? h - '0'
                                                         : h <= 'F' ? h - 'A' + 10
                                                                    : h - 'a' + 10);
            }
            AppendUtf8(text, code);
            break;
        }
        default:
            text += c; // " \ /
        }
    }
    ++at;
    return text;
}

// The fields of a flat object (strings and numbers), each as its text.
std::map<std::string, std::string> FlatFields(const std::string& json) {
    std::map<std::string, std::string> fields;
    std::size_t at = json.find('{');
    if (at == std::string::npos)
        return fields;
    ++at;
    while (at < json.size()) {
        while (at < json.size() && json[at] != '"' && json[at] != '}')
            ++at;
        if (at >= json.size() || json[at] == '}')
            break;
        ++at;
        const std::string key = ReadString(json, at);
        while (at < json.size() && (json[at] == ':' || json[at] == ' '))
            ++at;
        if (at < json.size() && json[at] == '"') {
            ++at;
            fields[key] = ReadString(json, at);
        } else {
            const std::size_t end = json.find_first_of(",}", at);
            fields[key] = json.substr(at, end == std::string::npos ? end : end - at);
            at = end;
        }
    }
    return fields;
}

// A spreadsheet takes a cell that begins with = + - @ as a formula: such a
// text (a device's name can be anything) is kept as text by a quote before it.
std::string CsvCell(std::string text, bool number) {
    if (!number && !text.empty() && std::string("=+-@").find(text[0]) != std::string::npos)
        text.insert(0, "'");
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

} // namespace

std::string UnitJson(std::uint64_t id, const std::string& recordLine) {
    const std::string text = StrippedLine(recordLine);
    if (text.size() < 2 || text.front() != '{' || text.back() != '}')
        return {};
    return "{\"entry\":" + std::to_string(id) + (text.size() > 2 ? "," : "") + text.substr(1);
}

bool ReadLogRecords(const std::string& path, std::uint64_t after,
                    const std::function<bool(std::uint64_t id, const std::string& line)>& each) {
    std::ifstream log(path, std::ios::binary);
    if (!log)
        return false;
    std::string line;
    for (std::uint64_t number = 1; std::getline(log, line); ++number) {
        if (number <= after || line.empty() || line.front() != '{')
            continue;
        if (!each(number, line))
            break;
    }
    return true;
}

std::uint64_t ReadLastRecords(const std::string& path, std::size_t most,
                              std::deque<std::pair<std::uint64_t, std::string>>& last) {
    std::ifstream log(path, std::ios::binary);
    std::string line;
    std::uint64_t number = 0;
    while (std::getline(log, line)) {
        ++number;
        if (line.empty() || line.front() != '{')
            continue;
        last.emplace_back(number, line);
        if (last.size() > most)
            last.pop_front();
    }
    return number;
}

std::string CsvHeader() {
    std::string header;
    for (const char* field : kCsvFields)
        header += (header.empty() ? "" : ",") + std::string(field);
    return header + "\r\n";
}

std::string CsvRow(std::uint64_t entry, const std::string& recordLine) {
    std::map<std::string, std::string> fields = FlatFields(recordLine);
    fields["entry"] = std::to_string(entry);
    const auto isString = [&](const std::string& key) {
        // A field's text as the record holds it: strings are quoted there.
        const std::size_t at = recordLine.find("\"" + key + "\":");
        return at != std::string::npos && recordLine[at + key.size() + 3] == '"';
    };
    std::string row;
    bool first = true;
    for (const char* field : kCsvFields) {
        const auto found = fields.find(field);
        row += first ? "" : ",";
        first = false;
        if (found != fields.end())
            row += CsvCell(found->second, !isString(field));
    }
    return row + "\r\n";
}
