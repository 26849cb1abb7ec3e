// The lines that every front end prints alike.
#include "front_ends.h"

#include <cstdio>

#include "models.h"

namespace models {

std::string opening_files_line(std::int32_t version) { return version == 1 ? "Opening files..." : "Opening files"; }

std::string not_a_model_line(const std::string& path, std::int32_t version, bool quake2_model) {
    if (quake2_model) return path + " is already a Quake 2 model (MD2); nothing was written";
    return path + " is not a DKM model of version 1 or 2 (version word " + std::to_string(version) +
           "); nothing was written";
}

std::string too_short_line(const std::string& path, std::uint64_t size) {
    // Singular only for exactly one byte: 0 gives "0 bytes", 1 gives "1 byte".
    const std::string bytes = size == 1 ? "1 byte" : std::to_string(size) + " bytes";
    return path + " holds " + bytes + ", fewer than the " + std::to_string(DKM_HEADER_SIZE) +
           " of a DKM model's header: it is no model, or one cut short; nothing was written";
}

std::vector<std::string> fatal_report_lines(const Error& error, const std::string& module, std::uintptr_t address) {
    // Room for "0x", two hex digits for each byte of an address and the closing null, so the
    // widest address fits; "%08llx" pads shorter ones to eight digits, so 0x1a4 shows as
    // 0x000001a4.
    char shown[2 + 2 * sizeof(std::uintptr_t) + 1];
    std::snprintf(shown, sizeof shown, "0x%08llx", static_cast<unsigned long long>(address));
    std::string message = error.what();
    // The full stop is added only when missing: "Disk full" becomes "Disk full.", a message
    // already ending in '.' keeps its one, and an empty message stays empty.
    if (!message.empty() && message.back() != '.') message += '.';
    return {std::string("Exception ") + error.kind() + " in module " + (module.empty() ? "Velmora" : module) + " at " +
                shown + ".",
            message};
}

}  // namespace models
