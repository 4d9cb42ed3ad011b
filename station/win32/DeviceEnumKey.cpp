#include "DeviceEnumKey.h"

#include "base/win32/Handle.h"
#include "base/win32/WinText.h"

#include <string>

namespace {

// More than a machine gathers in years of plugging devices in.
constexpr DWORD kMostDevicesInABranch = 4096;
constexpr DWORD kMostInstancesOfADevice = 64;
// A port's name, a service's: longer ones are no port's or service's.
constexpr DWORD kLongestText = 256;
// Key names are 255 characters at most.
constexpr DWORD kLongestKeyName = 256;

class CKey {
public:
    CKey(HKEY parent, const std::wstring& path, REGSAM access) {
        HKEY key = nullptr;
        if (parent && RegOpenKeyExW(parent, path.c_str(), 0, access, &key) == ERROR_SUCCESS)
            m_key.Reset(key);
    }
    HKEY Get() const { return m_key.Get(); }

    // The subkey's name at index; false past the last. A name that cannot
    // be read comes back empty.
    bool SubkeyName(DWORD index, std::wstring& name) const {
        wchar_t buffer[kLongestKeyName + 1];
        DWORD length = kLongestKeyName + 1;
        const LONG result =
            RegEnumKeyExW(m_key.Get(), index, buffer, &length, nullptr, nullptr, nullptr, nullptr);
        if (result == ERROR_NO_MORE_ITEMS)
            return false;
        name.assign(result == ERROR_SUCCESS ? buffer : L"", result == ERROR_SUCCESS ? length : 0);
        return true;
    }

private:
    CRegistryKeyHandle m_key;
};

// A REG_SZ value of the key's subkey (empty: the key's own), or "" when it is
// missing, of another type or too long.
std::string TextValue(HKEY key, const wchar_t* subkey, const wchar_t* name) {
    wchar_t buffer[kLongestText + 1];
    DWORD bytes = sizeof buffer;
    // RegGetValue checks the type and ends the text with its null.
    if (RegGetValueW(key, subkey, name, RRF_RT_REG_SZ, nullptr, buffer, &bytes) != ERROR_SUCCESS)
        return {};
    return Utf8FromWide(buffer, wcsnlen(buffer, kLongestText));
}

int DwordValue(HKEY key, const wchar_t* subkey, const wchar_t* name) {
    DWORD value = 0;
    DWORD bytes = sizeof value;
    if (RegGetValueW(key, subkey, name, RRF_RT_REG_DWORD, nullptr, &value, &bytes) !=
            ERROR_SUCCESS ||
        value > 0x7FFFFFFF)
        return -1;
    return static_cast<int>(value);
}

void ReadBranch(HKEY enumKey, const wchar_t* branch, std::vector<PortClaim>& claims) {
    const CKey devices(enumKey, branch, KEY_ENUMERATE_SUB_KEYS);
    if (!devices.Get())
        return;
    const bool ftdi = std::wstring(branch) == L"FTDIBUS";
    std::wstring deviceName, instanceName;
    for (DWORD d = 0; d < kMostDevicesInABranch && devices.SubkeyName(d, deviceName); ++d) {
        const CKey device(devices.Get(), deviceName, KEY_ENUMERATE_SUB_KEYS);
        if (deviceName.empty() || !device.Get())
            continue;
        for (DWORD i = 0; i < kMostInstancesOfADevice && device.SubkeyName(i, instanceName); ++i) {
            const CKey instance(device.Get(), instanceName, KEY_READ);
            if (instanceName.empty() || !instance.Get())
                continue;
            PortClaim claim;
            claim.port = TextValue(instance.Get(), L"Device Parameters", L"PortName");
            if (claim.port.empty())
                continue;
            PortAdapter& adapter = claim.adapter;
            adapter.branch = Utf8FromWide(branch);
            adapter.service = TextValue(instance.Get(), nullptr, L"Service");
            ReadUsbIds(Utf8FromWide(deviceName), adapter);
            if (ftdi)
                adapter.latencyTimerMs =
                    DwordValue(instance.Get(), L"Device Parameters", L"LatencyTimer");
            adapter.present = CKey(instance.Get(), L"Control", KEY_QUERY_VALUE).Get() != nullptr;
            claims.push_back(std::move(claim));
        }
    }
}

} // namespace

std::vector<PortClaim> ReadPortClaims(HKEY root, const wchar_t* path) {
    std::vector<PortClaim> claims;
    const CKey enumKey(root, path, KEY_ENUMERATE_SUB_KEYS);
    for (const wchar_t* branch : {L"FTDIBUS", L"USB"})
        ReadBranch(enumKey.Get(), branch, claims);
    return claims;
}
