// The decisions of the Windows platform file that its own tests look at one by one, where
// Wine cannot show what Windows does with them. Windows builds only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {
namespace win32 {

// A name as it meets the system. Devices and pipes are told by the name's form alone, by
// the system's own rule for it (GetFullPathNameW), since opening one already reaches it: a
// pipe's server sees a client come and go, a serial port's lines change. Any other name
// goes to the system in its \\?\ full form, to which the 260-character limit of Windows
// does not apply; messages keep the name as the user typed it.
struct SystemName {
    bool device = false;
    std::wstring name;  // the \\?\ full form of a file name; the system's full form of a device
};
SystemName system_name(const std::string& path);

// Whether a file's security descriptor holds access rules of the file's own, which a file
// made in the same folder would not get: entries not inherited from the folder, a list
// shielded from the folder's, or no list at all (open to everyone).
bool own_access_rules(const void* descriptor);

// The length of the drive, share or volume a \\?\ full name starts at, its last separator
// included (\\?\C:\, \\?\UNC\server\share\, \\?\Volume{...}\); npos for a name of any other
// form, which leads to no file of a volume.
std::size_t root_length(const std::wstring& full);

// Where a junction, a symbolic link or a mount point leads, from the system's reparse data
// (FSCTL_GET_REPARSE_POINT), as a \\?\ full name: a relative link is read from folder, the
// full name of the folder that holds it. False for any other reparse point, and for data
// that says nothing the walk can follow.
bool link_text(const std::uint8_t* data, std::size_t size, const std::wstring& folder, std::wstring& text);

// Owners as the walk compares them: CALLER for the caller itself and the system's own
// accounts (SYSTEM, Administrators, TrustedInstaller), whose links are followed anywhere;
// for anyone else an id of this process's own, the same for the same account.
constexpr std::uint32_t CALLER = 0;
constexpr std::uint32_t UNKNOWN_OWNER = 0xFFFFFFFEu;  // an owner that could not be read: no one's
std::uint32_t owner_id(const void* sid);

}  // namespace win32
}  // namespace platform
