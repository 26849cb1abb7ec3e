// The C interface's model as data (the velmora_model_* functions of velmora/velmora.h), over
// the reader of model_view.h. Every call catches what the reader raises and gives it back as
// a status: no exception may reach a C caller.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

#include "model_view.h"

namespace {

using models::ModelView;

// The view of the bytes, handed to use once it stands; what it raises becomes the status.
template <typename Use>
velmora_status with_view(const void* data, std::size_t size, Use use) {
    // A null pointer is accepted only with a size of 0; a null pointer with bytes to read is
    // refused before any parse is tried.
    if (data == nullptr && size > 0) return VELMORA_ERROR_ARGUMENT;
    static const std::uint8_t none = 0;  // an empty model is read as one too short for its header
    // Only the pointer is replaced, so the reader always gets a non-null address; size stays 0.
    if (data == nullptr) data = &none;
    try {
        // The view is built inside the try, so anything its constructor raises also comes back as
        // a status rather than reaching the C caller.
        const ModelView view(static_cast<const std::uint8_t*>(data), size);
        return use(view);
    } catch (const models::EUnknownModel&) {
        return VELMORA_ERROR_VERSION;
    } catch (const models::EInOutError&) {
        return VELMORA_ERROR_TRUNCATED;
    } catch (const models::EInvalidModel&) {
        return VELMORA_ERROR_INVALID_MODEL;
    } catch (const std::bad_alloc&) {  // no allocation is made; a message's string may be
        return VELMORA_ERROR_OUT_OF_MEMORY;
    } catch (const models::Error&) {
        // Any other models::Error, one not matched by the kinds caught above it, is reported as an
        // invalid model.
        return VELMORA_ERROR_INVALID_MODEL;
    }
}

// The count is converted to size_t before comparing, so a negative count becomes a very large
// value and never fits; a count of 10 fits a capacity of 10 but not one of 9.
bool fits(std::int32_t count, std::size_t capacity) { return static_cast<std::size_t>(count) <= capacity; }

// A negative count is clamped to 0, so no index is inside it; with a count of 3, indices 0 to 2
// pass and 3 fails.
bool inside(std::size_t index, std::int32_t count) { return index < static_cast<std::size_t>(count > 0 ? count : 0); }

}  // namespace

extern "C" {

velmora_status velmora_model_info(const void* data, size_t size, velmora_model_summary* info) {
    // Checked before the bytes are looked at, so a null out-pointer never costs a parse.
    if (info == nullptr) return VELMORA_ERROR_ARGUMENT;
    return with_view(data, size, [&](const ModelView& view) {
        *info = view.summary();
        return VELMORA_OK;
    });
}

velmora_status velmora_model_frame(const void* data, size_t size, size_t index, velmora_frame* frame,
                                   velmora_vertex* vertices, size_t capacity) {
    // vertices may be null only with a capacity of 0; in that case the capacity check below is
    // skipped and frame is handed null for its vertices.
    if (frame == nullptr || (vertices == nullptr && capacity > 0)) return VELMORA_ERROR_ARGUMENT;
    return with_view(data, size, [&](const ModelView& view) {
        const velmora_model_summary& s = view.summary();
        // The size_t index is checked against the frame count before it is narrowed to int32 for
        // the call below, so the cast cannot wrap.
        if (!inside(index, s.num_frames)) return VELMORA_ERROR_ARGUMENT;
        if (vertices != nullptr && !fits(s.num_vertices, capacity)) return VELMORA_ERROR_BUFFER_TOO_SMALL;
        view.frame(static_cast<std::int32_t>(index), *frame, vertices);
        return VELMORA_OK;
    });
}

velmora_status velmora_model_triangles(const void* data, size_t size, velmora_triangle* triangles, size_t capacity) {
    if (triangles == nullptr && capacity > 0) return VELMORA_ERROR_ARGUMENT;
    return with_view(data, size, [&](const ModelView& view) {
        // With a null buffer and a capacity of 0, this succeeds only for a model whose triangle
        // count is 0 or less.
        if (!fits(view.summary().num_triangles, capacity)) return VELMORA_ERROR_BUFFER_TOO_SMALL;
        view.triangles(triangles);
        return VELMORA_OK;
    });
}

velmora_status velmora_model_texcoords(const void* data, size_t size, velmora_texcoord* texcoords, size_t capacity) {
    if (texcoords == nullptr && capacity > 0) return VELMORA_ERROR_ARGUMENT;
    return with_view(data, size, [&](const ModelView& view) {
        if (!fits(view.summary().num_texcoords, capacity)) return VELMORA_ERROR_BUFFER_TOO_SMALL;
        view.texcoords(texcoords);
        return VELMORA_OK;
    });
}

velmora_status velmora_model_gl_commands(const void* data, size_t size, velmora_gl_command* commands,
                                         size_t command_capacity, velmora_gl_vertex* vertices, size_t vertex_capacity) {
    if ((commands == nullptr && command_capacity > 0) || (vertices == nullptr && vertex_capacity > 0))
        return VELMORA_ERROR_ARGUMENT;
    return with_view(data, size, [&](const ModelView& view) {
        const velmora_model_summary& s = view.summary();
        // Both capacities are checked before anything is written, so a too-small vertex buffer
        // leaves the command buffer untouched.
        if (!fits(s.num_gl_commands, command_capacity) || !fits(s.num_gl_vertices, vertex_capacity))
            return VELMORA_ERROR_BUFFER_TOO_SMALL;
        std::int32_t num_commands = 0;
        std::int32_t num_vertices = 0;
        view.gl_commands(commands, vertices, num_commands, num_vertices);
        return VELMORA_OK;
    });
}

velmora_status velmora_model_skin(const void* data, size_t size, size_t index, velmora_skin* skin) {
    if (skin == nullptr) return VELMORA_ERROR_ARGUMENT;
    return with_view(data, size, [&](const ModelView& view) {
        // As for frames, the index is checked before narrowing; a model with no skins refuses
        // every index.
        if (!inside(index, view.summary().num_skins)) return VELMORA_ERROR_ARGUMENT;
        view.skin(static_cast<std::int32_t>(index), *skin);
        return VELMORA_OK;
    });
}

velmora_status velmora_model_surface(const void* data, size_t size, size_t index, velmora_surface* surface) {
    if (surface == nullptr) return VELMORA_ERROR_ARGUMENT;
    return with_view(data, size, [&](const ModelView& view) {
        if (!inside(index, view.summary().num_surfaces)) return VELMORA_ERROR_ARGUMENT;
        view.surface(static_cast<std::int32_t>(index), *surface);
        return VELMORA_OK;
    });
}

}  // extern "C"
