// The USB adapter behind a COM port, as qpkload.exe reads it from the
// system's device tree (HKLM\SYSTEM\CurrentControlSet\Enum): entries laid
// out as FTDI's driver (FTDIBUS, with its LatencyTimer) and other USB serial
// drivers (USB, with their service) lay them out, written by the test into
// the prefix's registry and removed after; the listing with them, and the
// notice of a load through an FTDI adapter whose timer is slow.
#include "LinePeerProcess.h"
#include "base/win32/WinText.h"
#include "qpkload/Platform.h"
#include "station/DeviceRun.h"
#include "station/Ports.h"
#include "station/win32/ComNames.h"
#include "station/win32/DeviceEnumKey.h"
#include "station/win32/SlowPortNotice.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One registry value as raw bytes with its type, so that a test can also store a value under a
// type the reader doesn't expect.
struct Value {
    std::wstring name;
    DWORD type;
    std::vector<BYTE> data;
};
Value Sz(const std::wstring& name, const std::wstring& text) {
    const BYTE* bytes = reinterpret_cast<const BYTE*>(text.c_str());
    // The stored size includes the terminating null, as REG_SZ data should: "COM12" is 6
    // characters, 12 bytes.
    return {name, REG_SZ, std::vector<BYTE>(bytes, bytes + (text.size() + 1) * sizeof(wchar_t))};
}
Value Dword(const std::wstring& name, DWORD number) {
    const BYTE* bytes = reinterpret_cast<const BYTE*>(&number);
    return {name, REG_DWORD, std::vector<BYTE>(bytes, bytes + sizeof number)};
}

// A device of the tree: Enum\BRANCH\DEVICE\INSTANCE with its Service (none
// when empty), its Device Parameters (none when there are no values) and a
// Control key while it is plugged in.
struct Device {
    std::wstring branch, device, instance, service;
    std::vector<Value> parameters;
    bool present;
};

// The devices in the prefix's own tree, each named with the test's process id
// so that nothing else is touched; removed with the branches the test made.
class DeviceTree {
public:
    DeviceTree() = default;
    // Not copyable, since each copy's destructor would delete the same keys.
    DeviceTree(const DeviceTree&) = delete;
    DeviceTree& operator=(const DeviceTree&) = delete;
    ~DeviceTree() {
        // The devices go first, with everything below them; a branch can be deleted only after
        // that.
        for (const std::wstring& key : m_devices)
            RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
        // Only once empty: RegDeleteKey leaves a key with subkeys.
        for (const std::wstring& key : m_branches)
            RegDeleteKeyW(HKEY_LOCAL_MACHINE, key.c_str());
    }
    // Callers put the result in the part of the path that tells devices apart: the serial number
    // for FTDIBUS, the instance for USB.
    static std::wstring Unique(const std::wstring& name) {
        return name + std::to_wstring(GetCurrentProcessId());
    }
    // Creates the path one level at a time, because RegCreateKeyEx reports "new" or "existing" for
    // the last key only. Just the keys that were new are remembered, so one that was there before
    // is not deleted. Two devices with the same device key record it once, and deleting that key
    // removes both instances.
    void Add(const Device& d) {
        const std::wstring branch = std::wstring(kDeviceEnumKey) + L"\\" + d.branch;
        if (Create(branch) == REG_CREATED_NEW_KEY)
            m_branches.push_back(branch);
        const std::wstring device = branch + L"\\" + d.device;
        if (Create(device) == REG_CREATED_NEW_KEY)
            m_devices.push_back(device);
        const std::wstring instance = device + L"\\" + d.instance;
        Create(instance);
        if (!d.service.empty())
            Set(instance, Sz(L"Service", d.service));
        for (const Value& value : d.parameters)
            Set(instance + L"\\Device Parameters", value);
        if (d.present)
            Create(instance + L"\\Control");
    }

private:
    // Opens the key if it exists and creates it if not, and says which. After a failure the
    // disposition stays 0, which Add doesn't take for a new key.
    static DWORD Create(const std::wstring& path) {
        HKEY key = nullptr;
        DWORD disposition = 0;
        const LONG result = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                                            KEY_ALL_ACCESS, nullptr, &key, &disposition);
        EXPECT_EQ(result, ERROR_SUCCESS) << Utf8FromWide(path);
        if (key)
            RegCloseKey(key);
        return disposition;
    }
    static void Set(const std::wstring& path, const Value& value) {
        // The key comes into being with its first value, so a device without parameters gets no
        // Device Parameters key.
        Create(path);
        EXPECT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, path.c_str(), value.name.c_str(), value.type,
                                  value.data.data(), static_cast<DWORD>(value.data.size())),
                  ERROR_SUCCESS)
            << Utf8FromWide(path);
    }

    std::vector<std::wstring> m_devices;
    std::vector<std::wstring> m_branches;
};

// An FTDI adapter on a port with its timer, as FTDI's driver records it.
Device Ftdi(const std::wstring& serial, const std::wstring& port, DWORD timerMs) {
    // The process id goes in after the serial: for "QA" in process 123 the device key is
    // VID_0403+PID_6001+QA123A, with the instance 0000 below it.
    return {L"FTDIBUS", DeviceTree::Unique(L"VID_0403+PID_6001+" + serial) + L"A", L"0000",
            L"FTSER2K", {Sz(L"PortName", port), Dword(L"LatencyTimer", timerMs)},  true};
}

TEST(PortAdapter, ReadFromTheDeviceTreeAsTheDriversLayItOut) {
    const auto unique = DeviceTree::Unique;
    // Far longer than a port name; the last loop of the test checks that no claim carries it.
    const std::wstring longName(300, L'C');
    // The first entries are plain cases, one device to a port. The later ones hold values of the
    // wrong type and ports that more than one device claims.
    const Device devices[] = {
        Ftdi(L"QA", L"COM12", 16),
        {L"FTDIBUS",
         unique(L"VID_0403+PID_6015+QB") + L"A",
         L"0000",
         L"FTSER2K",
         {Sz(L"PortName", L"COM13"), Dword(L"LatencyTimer", 1)},
         true},
        {L"USB", L"VID_2341&PID_0043", unique(L"QC"), L"usbser", {Sz(L"PortName", L"COM14")}, true},
        {L"USB",
         L"VID_1A86&PID_7523",
         unique(L"5&QD") + L"&0&2",
         L"CH341SER_A64",
         {Sz(L"PortName", L"COM15")},
         true},
        {L"USB",
         L"VID_10C4&PID_EA60",
         unique(L"QE"),
         L"silabser",
         {Sz(L"PortName", L"COM16")},
         false},
        // The port's name in another case is the same port.
        {L"USB",
         L"VID_067B&PID_2303",
         unique(L"QF"),
         L"Ser2pl64",
         {Sz(L"PortName", L"com17")},
         true},
        // Values of other types, and a name no port has: passed over.
        {L"FTDIBUS",
         unique(L"VID_0403+PID_6001+QG") + L"A",
         L"0000",
         L"FTSER2K",
         {Dword(L"PortName", 18)},
         true},
        {L"FTDIBUS",
         unique(L"VID_0403+PID_6001+QH") + L"A",
         L"0000",
         L"FTSER2K",
         {Sz(L"PortName", L"COM19"), Sz(L"LatencyTimer", L"16")},
         true},
        {L"FTDIBUS",
         unique(L"VID_0403+PID_6001+QI") + L"A",
         L"0000",
         L"",
         {Sz(L"PortName", L"COM23"), Dword(L"LatencyTimer", 0xFFFFFFFF)},
         true},
        {L"USB", L"VID_AAAA&PID_BBBB", unique(L"QJ"), L"usbser", {Sz(L"PortName", longName)}, true},
        // FTDI's USB device itself, below its port: no port of its own.
        {L"USB", L"VID_0403&PID_6001", unique(L"QK"), L"FTDIBUS", {}, true},
        // COM21 was an FTDI adapter's, unplugged; now a CDC ACM board has it.
        {L"FTDIBUS",
         unique(L"VID_0403+PID_6001+QL") + L"A",
         L"0000",
         L"FTSER2K",
         {Sz(L"PortName", L"COM21"), Dword(L"LatencyTimer", 16)},
         false},
        {L"USB", L"VID_2341&PID_0043", unique(L"QM"), L"usbser", {Sz(L"PortName", L"COM21")}, true},
        // Two remembered devices that had COM22, neither plugged in.
        {L"FTDIBUS",
         unique(L"VID_0403+PID_6001+QN") + L"A",
         L"0000",
         L"FTSER2K",
         {Sz(L"PortName", L"COM22"), Dword(L"LatencyTimer", 16)},
         false},
        {L"USB",
         L"VID_2341&PID_0043",
         unique(L"QO"),
         L"usbser",
         {Sz(L"PortName", L"COM22")},
         false},
    };
    // Its destructor removes the keys when the test ends, whether or not a check failed.
    DeviceTree tree;
    for (const Device& device : devices)
        tree.Add(device);
    // The registry is read once into a list of claims; the lookups below work on that list, not on
    // the registry.
    const std::vector<PortClaim> claims = ReadPortClaims(HKEY_LOCAL_MACHINE, kDeviceEnumKey);

    struct Expected {
        const char* port;
        const char* branch; // "": nothing known
        const char* service;
        // Vendor and product joined by a colon, in lower case even where the key has capitals:
        // 10C4 is expected as 10c4. When neither is known, only ":" is left.
        const char* ids;
        // -1 when there is no usable timer: none stored, one stored as text (COM19), or the value
        // 0xFFFFFFFF (COM23).
        int timerMs;
    };
    const Expected expected[] = {
        {"COM12", "FTDIBUS", "FTSER2K", "0403:6001", 16},
        {"\\\\.\\com12", "FTDIBUS", "FTSER2K", "0403:6001", 16},
        {"COM13", "FTDIBUS", "FTSER2K", "0403:6015", 1},
        {"COM14", "USB", "usbser", "2341:0043", -1},
        {"COM15", "USB", "CH341SER_A64", "1a86:7523", -1},
        {"COM16", "USB", "silabser", "10c4:ea60", -1},
        {"COM17", "USB", "Ser2pl64", "067b:2303", -1},
        {"COM18", "", "", ":", -1},
        {"COM19", "FTDIBUS", "FTSER2K", "0403:6001", -1},
        {"COM23", "FTDIBUS", "", "0403:6001", -1},
        {"COM21", "USB", "usbser", "2341:0043", -1},
        {"COM22", "", "", ":", -1},
        {"COM24", "", "", ":", -1},
    };
    for (const Expected& e : expected) {
        const PortAdapter adapter = AdapterOfPort(claims, e.port);
        EXPECT_EQ(adapter.branch, e.branch) << e.port;
        EXPECT_EQ(adapter.service, e.service) << e.port;
        EXPECT_EQ(adapter.vendorId + ":" + adapter.productId, e.ids) << e.port;
        EXPECT_EQ(adapter.latencyTimerMs, e.timerMs) << e.port;
    }
    for (const PortClaim& claim : claims)
        EXPECT_LT(claim.port.size(), 300u);
}

TEST(PortAdapter, NothingWhereTheTreeHasNoBranches) {
    // This key is never created, so the reader meets a missing path and must return an empty list.
    // The null root below must end the same way.
    const std::wstring path = DeviceTree::Unique(L"Software\\qpkload-test-enum-");
    EXPECT_TRUE(ReadPortClaims(HKEY_CURRENT_USER, path.c_str()).empty());
    EXPECT_TRUE(ReadPortClaims(nullptr, kDeviceEnumKey).empty());
}

// Builds an adapter directly, without the registry, for the tests of the listing's and the
// notice's text. A timerMs of -1 means that no timer is known.
PortAdapter Adapter(const char* branch, const char* service, const char* vendor,
                    const char* product, int timerMs) {
    PortAdapter adapter;
    adapter.branch = branch;
    adapter.service = service;
    adapter.vendorId = vendor;
    adapter.productId = product;
    adapter.latencyTimerMs = timerMs;
    return adapter;
}

TEST(ComPortList, EachPortsAdapterAndWhereToSetASlowTimer) {
    // Given out of order on purpose: the listing sorts by port number, so COM2 comes before COM12,
    // which plain text order would put first.
    const std::vector<ComPortEntry> ports = {
        {"COM14", "\\Device\\USBSER000", Adapter("USB", "usbser", "2341", "0043", -1)},
        {"COM2", "\\Device\\Serial1", {}},
        {"COM12", "\\Device\\VCP0", Adapter("FTDIBUS", "FTSER2K", "0403", "6001", 16)},
        {"COM13", "\\Device\\VCP1", Adapter("FTDIBUS", "FTSER2K", "0403", "6015", 1)},
        {"COM15", "\\Device\\Serial2", Adapter("USB", "CH341SER_A64", "1a86", "7523", -1)},
        {"COM16", "\\Device\\slabser0", Adapter("USB", "silabser", "10c4", "ea60", -1)},
        {"COM17", "\\Device\\ProlificSerial0", Adapter("USB", "Ser2pl64", "067b", "2303", -1)},
        {"COM18", "\\Device\\Serial3", Adapter("USB", "", "", "", -1)},
        {"COM19", "\\Device\\Serial4", Adapter("USB", "vendorser", "abcd", "0001", -1)},
    };
    // The device column is as wide as its longest name, \Device\ProlificSerial0, plus two spaces,
    // but a port without an adapter ends right after its device. A driver with no known product
    // name shows just its ids and service (COM19), and an adapter with only a branch shows just
    // USB (COM18). The advice line follows the slow port alone.
    EXPECT_EQ(FormatComPortList(ports),
              "COM2   \\Device\\Serial1\n"
              "COM12  \\Device\\VCP0             USB 0403:6001  FTDI  (FTSER2K)  latency timer "
              "16 ms: slow\n"
              "    an administrator sets it to 1 in Device Manager > Ports (COM & LPT) > the "
              "port (COM12) > Properties > Port Settings > Advanced > Latency Timer (msec)\n"
              "COM13  \\Device\\VCP1             USB 0403:6015  FTDI  (FTSER2K)  latency timer "
              "1 ms\n"
              "COM14  \\Device\\USBSER000        USB 2341:0043  CDC ACM  (usbser)\n"
              "COM15  \\Device\\Serial2          USB 1a86:7523  CH340/CH341  (CH341SER_A64)\n"
              "COM16  \\Device\\slabser0         USB 10c4:ea60  CP210x  (silabser)\n"
              "COM17  \\Device\\ProlificSerial0  USB 067b:2303  Prolific PL2303  (Ser2pl64)\n"
              "COM18  \\Device\\Serial3          USB\n"
              "COM19  \\Device\\Serial4          USB abcd:0001  (vendorser)\n");
}

// --list on the prefix's own ports (COM12 is \Device\Serial11 there) with an
// FTDI adapter recorded behind COM12.
TEST(ComPortList, ListingShowsTheAdapterTheTreeRecords) {
    DeviceTree tree;
    tree.Add(Ftdi(L"QP", L"COM12", 16));
    const std::string listing = PortListing();
    EXPECT_NE(listing.find("COM12  \\Device\\Serial11  USB 0403:6001  FTDI  (FTSER2K)  latency "
                           "timer 16 ms: slow\n    an administrator sets it to 1 in Device "
                           "Manager > Ports (COM & LPT) > the port (COM12) >"),
              std::string::npos)
        << listing;
    // The line must end right after the device: the adapter recorded for COM12 may not show up at
    // its neighbour.
    EXPECT_NE(listing.find("COM13  \\Device\\Serial12\n"), std::string::npos) << listing;
}

struct NoticeCase {
    const char* name;
    PortAdapter adapter;
    unsigned baud;
    std::vector<std::string> words; // none: no notice
};
// GoogleTest calls this to describe a failing case; it prints the name instead of the structure's
// bytes.
void PrintTo(const NoticeCase& c, std::ostream* out) {
    *out << c.name;
}

// Ends with the line break, so finding it in a notice also checks how the notice ends.
const std::string kSetting = "an administrator sets it to 1 in Device Manager > Ports (COM & "
                             "LPT) > the port (COM12) > Properties > Port Settings > Advanced > "
                             "Latency Timer (msec)\n";
// A timer of 2 ms brings no notice and 3 ms does, and the branch decides, not the service: USB
// with 16 ms stays silent, FTDIBUS without a service does not. The cost is relative to the line's
// own time. A sixth of the speed makes the same 16 ms weigh a sixth as much, 34 / 6 or about 6%,
// and 3 ms at full speed costs 34 * 3 / 16, again about 6%.
const NoticeCase kNotices[] = {
    {"no_adapter", {}, 115200, {}},
    {"ftdi_no_timer", Adapter("FTDIBUS", "FTSER2K", "0403", "6001", -1), 115200, {}},
    {"ftdi_fast", Adapter("FTDIBUS", "FTSER2K", "0403", "6001", 1), 115200, {}},
    {"ftdi_two_ms", Adapter("FTDIBUS", "FTSER2K", "0403", "6001", 2), 115200, {}},
    {"another_driver", Adapter("USB", "usbser", "2341", "0043", 16), 115200, {}},
    {"ftdi_default",
     Adapter("FTDIBUS", "FTSER2K", "0403", "6001", 16),
     115200,
     {"qpkload: COM12: the USB adapter's latency timer is 16 ms",
      "at 115200 baud takes about 34% longer", kSetting}},
    {"ftdi_default_slow_line",
     Adapter("FTDIBUS", "FTSER2K", "0403", "6001", 16),
     19200,
     {"at 19200 baud takes about 6% longer"}},
    {"ftdi_three_ms", Adapter("FTDIBUS", "", "0403", "6001", 3), 115200, {"about 6% longer"}},
};

class SlowPortNoticeText : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(SlowPortNoticeText, OneLineWithTheTimerItsCostAndWhereToSetIt) {
    const NoticeCase& c = GetParam();
    const std::string notice = SlowPortNotice("COM12", c.adapter, c.baud);
    // A case without words expects exactly nothing, not merely a notice that lacks some phrase.
    if (c.words.empty()) {
        EXPECT_EQ(notice, "");
        return;
    }
    for (const std::string& words : c.words)
        EXPECT_NE(notice.find(words), std::string::npos) << "no \"" << words << "\" in\n" << notice;
    // Takes the advice up to the port's name and looks for it after "; ", so every notice must
    // join it to the sentence before.
    EXPECT_NE(notice.find("; " + kSetting.substr(0, kSetting.find("(COM12)"))), std::string::npos)
        << notice;
    // The first line break must be the last character, which makes the notice one complete line.
    EXPECT_EQ(notice.find('\n'), notice.size() - 1) << notice;
}

// The names become part of the test names, where only letters, digits and underscores may stand.
INSTANTIATE_TEST_SUITE_P(Timers, SlowPortNoticeText, ::testing::ValuesIn(kNotices),
                         [](const auto& info) { return std::string(info.param.name); });

// A load through the COM port (the pty behind COM12) as qpkload.exe begins
// it: the line has its word once open, by the port as the user named it,
// where the tree records an FTDI adapter with a slow timer behind it; no
// other.
TEST(ComLine, SaysWhenItsFtdiAdapterIsSlow) {
    LinePeerProcess peer;
    // One peer serves all the cases; each of them opens and closes the same port in turn.
    ASSERT_TRUE(peer.Start(12, "capture 100000"));
    struct Case {
        const char* what;
        const char* name;
        std::vector<Device> devices;
        const char* words; // null: no notice
    };
    // The second case names the port as a device path. The notice must begin with that spelling,
    // while its advice still says COM12, the name Device Manager shows.
    const Case cases[] = {
        {"ftdi at 16 ms",
         "COM12",
         {Ftdi(L"QQ", L"COM12", 16)},
         "qpkload: COM12: the USB adapter's latency timer is 16 ms"},
        {"named as a device",
         "\\\\.\\com12",
         {Ftdi(L"QR", L"COM12", 16)},
         "qpkload: \\\\.\\com12: the USB adapter's latency timer is 16 ms"},
        {"ftdi at 1 ms", "COM12", {Ftdi(L"QS", L"COM12", 1)}, nullptr},
        {"another port's", "COM12", {Ftdi(L"QT", L"COM13", 16)}, nullptr},
        {"cdc acm",
         "COM12",
         {{L"USB",
           L"VID_2341&PID_0043",
           DeviceTree::Unique(L"QU"),
           L"usbser",
           {Sz(L"PortName", L"COM12")},
           true}},
         nullptr},
        {"nothing recorded", "COM12", {}, nullptr},
    };
    for (const Case& c : cases) {
        // A new tree for each case, so one case's adapter is gone before the next begins. Declared
        // before the run, it is also destroyed after it, and the keys last as long as the run
        // does.
        DeviceTree tree;
        for (const Device& device : c.devices)
            tree.Add(device);
        CMainWait wait;
        CDeviceRun run(c.name, wait);
        OpenedImage image;
        // A small filler image is enough: the load is begun but never carried through.
        image.file = std::make_shared<CImageSnapshot>(std::vector<std::uint8_t>(64, 0x5A));
        image.size = 64;
        // An empty problem means that the line opened. Without that there would be no notice to
        // judge, so the test stops here.
        ASSERT_EQ(run.Begin(image, 115200).problem, "") << c.what;
        // Taken between Begin and End, while the load still holds the line.
        const std::string notice = run.TakeLineNotice();
        // The load is stopped and finished before the checks, so a failed one leaves no run open
        // for the next case.
        run.End(LoadOutcome::Stopped);
        run.Finish();
        if (!c.words) {
            EXPECT_EQ(notice, "") << c.what;
            continue;
        }
        // rfind from position 0 can match only at the start, so this checks that the notice begins
        // with these words.
        EXPECT_EQ(notice.rfind(c.words, 0), 0u) << c.what << ": " << notice;
        EXPECT_NE(notice.find("the port (COM12)"), std::string::npos) << c.what << ": " << notice;
    }
}

} // namespace
