// libFuzzer target: the whole in-memory conversion on arbitrary bytes. Any input must end
// in a converted file or one of the program's errors, inside its buffers.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>

#include "model_mutator.h"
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

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int seed) {
    model_fuzz::Bytes model(data, data + size);
    model_fuzz::mutate_model(model, seed, max_size);
    const std::size_t n = std::min(model.size(), max_size);
    std::memcpy(data, model.data(), n);
    return n;
}
