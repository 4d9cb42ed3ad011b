/*
 * Reduces the spellings of a COM port's name to one number, from which both the key for comparing
 * names and the path for opening are rebuilt; a name without a number falls back to its own text.
 */
#include "ComPortName.h"

namespace {

constexpr unsigned kHighestPort = 4096; // what the system's COM name arbiter hands out
constexpr char kDeviceNamespace[] = "\\\\.\\";
// \\?\ hands the rest to the system as it is: \\?\COM12 is the port too.
constexpr char kVerbatimPrefix[] = "\\\\?\\";

std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

} // namespace

bool IsInDeviceNamespace(const std::string& name) {
    return name.size() > 4 &&
           (name.compare(0, 4, kDeviceNamespace) == 0 || name.compare(0, 4, kVerbatimPrefix) == 0);
}

std::string WithoutDeviceNamespace(const std::string& name) {
    return IsInDeviceNamespace(name) ? name.substr(4) : name;
}

unsigned ComPortNumber(const std::string& name) {
    const std::string upper = Upper(WithoutDeviceNamespace(name));
    // At most four digits can follow COM, so the sum below cannot overflow; refusing a leading
    // zero keeps 0 free to mean no port.
    if (upper.size() < 4 || upper.size() > 7 || upper.compare(0, 3, "COM") != 0 || upper[3] == '0')
        return 0;
    unsigned number = 0;
    for (std::size_t i = 3; i < upper.size(); ++i) {
        if (upper[i] < '0' || upper[i] > '9')
            return 0;
        number = number * 10 + static_cast<unsigned>(upper[i] - '0');
    }
    // COM9999 passes the length check and becomes 0 only here.
    return number <= kHighestPort ? number : 0;
}

std::string ComPortKey(const std::string& name) {
    const unsigned number = ComPortNumber(name);
    return number ? "COM" + std::to_string(number) : Upper(WithoutDeviceNamespace(name));
}

std::string ComOpenName(const std::string& device) {
    const unsigned number = ComPortNumber(device);
    // \\?\COM12 is rebuilt as \\.\COM12; a name without a number keeps its case and prefix.
    return number ? kDeviceNamespace + std::string("COM") + std::to_string(number) : device;
}
