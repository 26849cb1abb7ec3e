/*
 * Fills a skin's fixed-size name field from a string, and parses 32-bit integers from text:
 * decimal with an optional sign, or hexadecimal after '$'. Anything else throws EConvertError.
 */
#include <algorithm>
#include <limits>

#include "models.h"

namespace models {

void set_skin_name(SkinSettings& skin, const std::string& name) {
    const std::size_t length = name.size();
    // A name of SKIN_NAME_SIZE - 1 characters or more is cut to leave room for its terminator,
    // while givenName keeps it whole.
    const std::size_t kept = std::min<std::size_t>(length, SKIN_NAME_SIZE - 1);
    std::copy_n(name.begin(), kept, skin.skinName);
    skin.skinName[kept] = 0;
    if (length <= SKIN_NAME_SIZE - 2) skin.skinName[length + 1] = 0;
    skin.givenName = name;
}

std::int32_t parse_integer(const std::string& text) {
    const auto refuse = [&]() -> std::int32_t { throw EConvertError("'" + text + "' is not a valid integer value"); };
    // Leading spaces are skipped; any other stray character, trailing spaces included, is refused.
    std::size_t i = text.find_first_not_of(' ');
    if (i == std::string::npos) return refuse();

    // Magnitudes grow in 64 bits and stop at the first digit that passes the 32-bit range.
    std::int64_t value = 0;
    if (text[i] == '$') {
        if (++i == text.size()) return refuse();
        for (; i < text.size(); ++i) {
            const char c = text[i];
            int digit;
            if (c >= '0' && c <= '9') digit = c - '0';
            else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
            else return refuse();
            value = value * 16 + digit;
            if (value > std::numeric_limits<std::uint32_t>::max()) return refuse();
        }
        // Hex fills all 32 bits, so "$FFFFFFFF" gives -1.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    }

    const bool negative = text[i] == '-';
    if (text[i] == '-' || text[i] == '+') ++i;
    if (i == text.size()) return refuse();
    // The negative limit is one larger, so "-2147483648" is accepted.
    const std::int64_t limit = negative ? std::int64_t{1} << 31 : (std::int64_t{1} << 31) - 1;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return refuse();
        value = value * 10 + (c - '0');
        if (value > limit) return refuse();
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

}  // namespace models
