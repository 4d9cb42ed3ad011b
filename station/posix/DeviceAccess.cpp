#include "DeviceAccess.h"

#include <algorithm>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

// An entry of an access ACL as the kernel keeps it in the attribute
// system.posix_acl_access: a version word (2), then little-endian entries of
// tag, permissions and id.
struct AclEntry {
    unsigned tag, permissions, id;
};
constexpr unsigned kAclUser = 0x02, kAclGroupObj = 0x04, kAclGroup = 0x08, kAclMask = 0x10;
constexpr unsigned kReadWrite = 6;

std::vector<AclEntry> AccessAcl(const std::string& path) {
    std::vector<AclEntry> entries;
    unsigned char bytes[4 + 8 * 64];
    const ssize_t n = ::getxattr(path.c_str(), "system.posix_acl_access", bytes, sizeof bytes);
    const auto word = [&bytes](std::size_t at, int size) {
        unsigned value = 0;
        for (int i = size - 1; i >= 0; --i)
            value = value << 8 | bytes[at + static_cast<std::size_t>(i)];
        return value;
    };
    if (n < 4 || word(0, 4) != 2)
        return entries; // none: the mode alone decides
    for (std::size_t at = 4; at + 8 <= static_cast<std::size_t>(n); at += 8)
        entries.push_back({word(at, 2), word(at + 2, 2), word(at + 4, 4)});
    return entries;
}

std::vector<gid_t> ProcessGroups() {
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
    groups.resize(static_cast<std::size_t>(
        std::max(::getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
    groups.push_back(::getegid());
    return groups;
}

std::string GroupName(gid_t gid) {
    struct group entry {};
    struct group* found = nullptr;
    std::vector<char> buffer(4096);
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->gr_name;
    return std::to_string(gid);
}

// The group whose members may read and write the device, when this process
// is in none of them and its uid is not judged before the groups are (the
// owner, or a user named in the ACL): the first that would let it in.
std::string GroupThatWouldHelp(const std::string& path, const struct stat& device) {
    const uid_t uid = ::geteuid();
    if (device.st_uid == uid)
        return {};
    const std::vector<AclEntry> acl = AccessAcl(path);
    unsigned mask = kReadWrite;
    std::vector<std::pair<gid_t, unsigned>> granting; // group, its permissions
    if (acl.empty())
        granting.emplace_back(device.st_gid, (device.st_mode >> 3) & 7);
    for (const AclEntry& entry : acl) {
        if (entry.tag == kAclUser && entry.id == uid)
            return {};
        if (entry.tag == kAclMask)
            mask = entry.permissions;
        if (entry.tag == kAclGroupObj)
            granting.emplace_back(device.st_gid, entry.permissions);
        if (entry.tag == kAclGroup)
            granting.emplace_back(static_cast<gid_t>(entry.id), entry.permissions);
    }
    const std::vector<gid_t> groups = ProcessGroups();
    for (const auto& [gid, permissions] : granting)
        if ((permissions & mask & kReadWrite) == kReadWrite &&
            std::find(groups.begin(), groups.end(), gid) == groups.end())
            return GroupName(gid);
    return {};
}

} // namespace

DeviceAccess AccessTo(const std::string& devicePath) {
    DeviceAccess access;
    // The kernel's own check (access(2)), by the ids opening is judged by.
    access.allowed = ::faccessat(AT_FDCWD, devicePath.c_str(), R_OK | W_OK, AT_EACCESS) == 0;
    struct stat device {};
    if (!access.allowed && ::stat(devicePath.c_str(), &device) == 0)
        access.group = GroupThatWouldHelp(devicePath, device);
    return access;
}
