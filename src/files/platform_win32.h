// The decisions of the Windows platform file that its own tests look at one by one, where
// Wine cannot show what Windows does with them. Windows builds only.
#pragma once

#include <string>

namespace models {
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

}  // namespace win32
}  // namespace models
