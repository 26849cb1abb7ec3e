// A model in memory read as data, DKM (version 1 or 2) or MD2, without converting it: the
// reader behind the C interface's velmora_model_* functions, which fills the same plain
// records they give. Nothing is copied but what is asked for, and nothing is allocated.
//
// Safe for untrusted input: the constructor checks the header's counts, the sections against
// the bytes given (a skin list or surfaces that cannot be there are taken as none) and the
// frames' size, and the GL command walk checks each command against
// its section, so no read leaves the bytes. A model that fails raises EInvalidModel (or
// EInOutError 100 for bytes shorter than a header); one that is neither format raises
// EUnknownModel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "errors.h"
#include "models.h"

namespace models {

// Bytes that are neither a DKM model of version 1 or 2 nor an MD2 model of version 8.
struct EUnknownModel : Error {
    explicit EUnknownModel(const std::string& message, const void* where = current_code_address())
        : Error(message, where) {}
    const char* kind() const noexcept override { return "EInvalidModel"; }
};

class ModelView {
public:
    // data must outlive the view.
    ModelView(const std::uint8_t* data, std::size_t size);

    const velmora_model_summary& summary() const { return summary_; }
    bool is_md2() const { return summary_.version == VELMORA_MD2_VERSION; }

    // Each takes an array of at least the summary's count of its kind.
    void frame(std::int32_t index, velmora_frame& frame, velmora_vertex* vertices) const;
    void triangles(velmora_triangle* triangles) const;
    void texcoords(velmora_texcoord* texcoords) const;
    // commands and vertices may be null, to count alone (as the constructor does).
    void gl_commands(velmora_gl_command* commands, velmora_gl_vertex* vertices, std::int32_t& num_commands,
                     std::int32_t& num_vertices) const;
    void skin(std::int32_t index, velmora_skin& skin) const;
    void surface(std::int32_t index, velmora_surface& surface) const;

private:
    struct Section {
        std::int32_t offset = 0;
        std::int32_t count = 0;
    };
    const std::uint8_t* at(const Section& s, std::int64_t record_size, std::int64_t index) const;

    const std::uint8_t* data_;
    velmora_model_summary summary_{};
    Section frames_, triangles_, texcoords_, gl_, skins_, surfaces_;
};

}  // namespace models
