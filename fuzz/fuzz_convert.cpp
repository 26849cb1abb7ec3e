// libFuzzer target: the whole in-memory conversion on arbitrary bytes. Any input must end
// in a converted file or one of the program's errors, inside its buffers. Each input goes
// through the public interface as well, in one context kept for every input as a batch keeps
// one: it must give the same file, or fail where the conversion fails, whatever the inputs
// before it left in the context. The port's conversion of the same bytes must end in a file
// laid out in id's order, its GL commands last, or in one of the library's errors.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <vector>

#include "model_mutator.h"
#include "models.h"
#include "port.h"
#include "velmora/velmora.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::ostringstream out;
    std::istringstream in;
    models::StreamConsole console(out, in);
    std::vector<std::uint8_t> md2;
    bool converted = true;
    try {
        md2 = models::convert_model_in_memory(data, size, models::SkinSettings{}, console);
        // A converted file is exactly as long as its header says.
        if (!md2.empty() && md2.size() != static_cast<std::size_t>(models::load_md2_header(md2.data()).ofs_end))
            __builtin_trap();
    } catch (const models::Error&) {
        converted = false;
    }

    try {
        const models::PortedModel ported = models::port_model(data, size, {{"skins/x.tga", 0, 0}});
        const models::Md2Header h = models::load_md2_header(ported.md2.data());
        if (ported.md2.size() != static_cast<std::size_t>(h.ofs_end) ||
            std::int64_t{h.ofs_glcmds} + 4 * std::int64_t{h.num_glcmds} != h.ofs_end)
            __builtin_trap();
    } catch (const models::Error&) {
    }

    static velmora_context* const reused = velmora_create_context();
    std::vector<std::uint8_t> again(velmora_output_bound(data, size));
    std::size_t again_size = 0;
    const velmora_status status =
        velmora_convert(reused, data, size, again.data(), again.size(), &again_size, 256, 256, nullptr);
    if (converted && !md2.empty()) {  // a model of version 1 or 2
        if (status != VELMORA_OK || again_size != md2.size() || !std::equal(md2.begin(), md2.end(), again.begin()))
            __builtin_trap();
    } else if (status == VELMORA_OK || again_size != 0) {
        __builtin_trap();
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
