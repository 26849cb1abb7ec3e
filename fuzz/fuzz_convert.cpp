// libFuzzer target: the whole in-memory conversion on arbitrary bytes. Any input must end
// in a converted file or one of the program's errors, inside its buffers.
#include <cstdint>
#include <sstream>

#include "models.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::ostringstream out;
    std::istringstream in;
    models::StreamConsole console(out, in);
    try {
        const auto md2 = models::convert_model_in_memory(data, size, models::SkinSettings{}, console);
        // A converted file is exactly as long as its header says.
        if (!md2.empty() && md2.size() != static_cast<std::size_t>(models::load_md2_header(md2.data()).ofs_end))
            __builtin_trap();
    } catch (const models::Error&) {
    }
    return 0;
}
