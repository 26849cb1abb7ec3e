// The security of files on Windows: their access rules, which a replaced output keeps, and
// their owners, whose links the walk follows or refuses.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>  // before the others, which need its types

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "win32.h"

namespace platform {
namespace win32 {

// A security descriptor's control bits and access list; false where it has neither.
bool access_list_of(const void* descriptor, SECURITY_DESCRIPTOR_CONTROL& control, BOOL& present, PACL& dacl) {
    const auto sd = const_cast<PSECURITY_DESCRIPTOR>(descriptor);
    DWORD revision = 0;
    BOOL defaulted = FALSE;
    return GetSecurityDescriptorControl(sd, &control, &revision) &&
           GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
}

bool own_access_rules(const void* descriptor) {
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    BOOL present = FALSE;
    PACL dacl = nullptr;
    if (!access_list_of(descriptor, control, present, dacl)) return false;
    if (!present) return false;  // the system's defaults, which a new file gets as well
    if ((control & SE_DACL_PROTECTED) != 0 || dacl == nullptr)
        return true;  // shut off from the folder's, or open to all
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (GetAce(dacl, i, &ace) && (static_cast<ACE_HEADER*>(ace)->AceFlags & INHERITED_ACE) == 0) return true;
    }
    return false;
}

std::uint32_t owner_id(const void* sid) {
    // Those whose links the caller may follow anywhere: the caller itself (the user, and the
    // owner its token gives what it makes, the Administrators group when it runs elevated)
    // and the system's own accounts, which made C:\\Users\\All Users and the other links of
    // Windows itself.
    static SRWLOCK lock = SRWLOCK_INIT;
    static std::vector<std::string> known;
    static std::vector<std::string> caller;  // every id that is the caller's
    const auto bytes = [](PSID id) { return std::string(static_cast<const char*>(id), GetLengthSid(id)); };
    AcquireSRWLockExclusive(&lock);
    if (known.empty()) {
        known.push_back(std::string());  // ids from 1 on; 0 is the caller's
        HANDLE token = nullptr;
        if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
            for (const TOKEN_INFORMATION_CLASS which : {TokenUser, TokenOwner}) {
                DWORD needed = 0;
                GetTokenInformation(token, which, nullptr, 0, &needed);
                std::string info(needed, '\0');
                if (needed > 0 && GetTokenInformation(token, which, &info[0], needed, &needed))
                    caller.push_back(bytes(which == TokenUser ? reinterpret_cast<TOKEN_USER*>(&info[0])->User.Sid
                                                              : reinterpret_cast<TOKEN_OWNER*>(&info[0])->Owner));
            }
            CloseHandle(token);
        }
        for (const WELL_KNOWN_SID_TYPE system : {WinLocalSystemSid, WinBuiltinAdministratorsSid}) {
            char id[SECURITY_MAX_SID_SIZE];
            DWORD id_size = sizeof id;
            if (CreateWellKnownSid(system, nullptr, id, &id_size)) caller.push_back(bytes(id));
        }
        PSID installer = nullptr;
        if (ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", &installer)) {
            caller.push_back(bytes(installer));
            LocalFree(installer);
        }
    }
    std::uint32_t id = UNKNOWN_OWNER;
    if (sid != nullptr && IsValidSid(const_cast<PSID>(sid))) {
        const std::string given = bytes(const_cast<PSID>(sid));
        if (std::find(caller.begin(), caller.end(), given) != caller.end()) {
            id = CALLER;
        } else {
            auto at = std::find(known.begin(), known.end(), given);
            if (at == known.end()) at = known.insert(known.end(), given);
            id = static_cast<std::uint32_t>(at - known.begin());
        }
    }
    ReleaseSRWLockExclusive(&lock);
    return id;
}

namespace {

// Wine keeps no access lists of its own: it makes them from a file's mode, and one set
// there sets the mode, badly (the list of a file of mode 600 gives 775). Its files keep their
// modes as a file made anew gets them.
bool lists_of_its_own() {
    static const bool own = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr;
    return own;
}

}  // namespace

// The access rules of the older output, which go to the file that replaces it, as its
// permission bits do on POSIX systems and as copy, which rewrites the file in place, keeps
// them: its security descriptor, when it has rules of its own (rules that come from the
// folder the new file has from its making already). Empty where it has none.
std::string own_access_rules_of(HANDLE file) {
    if (!lists_of_its_own()) return std::string();
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD got = GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                                      nullptr, &descriptor);
    if (got != ERROR_SUCCESS) throw io_error(got);
    std::string kept;
    if (own_access_rules(descriptor)) {
        const DWORD length = GetSecurityDescriptorLength(descriptor);
        kept.assign(static_cast<const char*>(descriptor), length);
    }
    LocalFree(descriptor);
    return kept;
}

// The owner of an open file or folder, as an id of this process's own (owner_id).
std::uint32_t owner_of(HANDLE handle) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS)
        return UNKNOWN_OWNER;
    const std::uint32_t id = owner_id(owner);
    LocalFree(descriptor);
    return id;
}

void set_access_rules(HANDLE file, const std::string& list) {
    // None read (rules that may not be read): the new file keeps what its folder gave it.
    if (list.empty()) return;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    BOOL present = FALSE;
    PACL dacl = nullptr;
    if (!access_list_of(list.data(), control, present, dacl)) throw last_error();
    const SECURITY_INFORMATION which =
        DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                        : UNPROTECTED_DACL_SECURITY_INFORMATION);
    const DWORD set = SetSecurityInfo(file, SE_FILE_OBJECT, which, nullptr, nullptr, dacl, nullptr);
    if (set != ERROR_SUCCESS) throw io_error(set);
}

}  // namespace win32
}  // namespace platform
