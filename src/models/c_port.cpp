// The C interface's port (velmora_*archive*, *image*, *port* of velmora/velmora.h), over the
// port's own routines of port.h: the same code the program's --port runs. Every call catches
// what they raise and gives it back as a status with its message: no exception may reach a C
// caller.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "c_enum.h"
#include "port.h"

struct velmora_archive {
    // The caller's bytes, not a copy: velmora_decode_entry later reads entries through this
    // pointer, so the bytes must stay alive while entries are decoded.
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    models::ArchiveDirectory directory;
    // True only once both header and directory were read; velmora_read_archive sets it last.
    bool read = false;
    // Text of the last failure, empty after a success; velmora_archive_error_message returns a
    // pointer into it.
    std::string message;
};

struct velmora_image {
    models::Image image;
    // Gates the accessors: rgba and encoding are refused until a decode has succeeded.
    bool decoded = false;
    // Owns the bytes velmora_encode_image hands out, so they stay valid until the next encode or
    // decode on this image, or its free.
    std::vector<std::uint8_t> encoded;
    std::string message;
};

struct velmora_port {
    models::PortedModel ported;
    // Set only after port_model returned; the md2 and summary accessors refuse a port without it.
    bool done = false;
    std::string message;
};

namespace {

using namespace models;

// What the port's routines raise, as a status, with the message kept in message.
template <typename Call>
velmora_status guarded(std::string& message, Call call) {
    try {
        // Cleared before the call, so a success leaves no stale text from an earlier failure.
        message.clear();
        call();
        return VELMORA_OK;
    } catch (const EInvalidArchive& e) {
        message = e.what();
        return VELMORA_ERROR_INVALID_ARCHIVE;
    } catch (const EInvalidImage& e) {
        message = e.what();
        return VELMORA_ERROR_INVALID_IMAGE;
    } catch (const EInOutError& e) {
        message = e.what();
        // The I/O error's code separates reading past the end, reported as truncated, from every
        // other read failure.
        return e.code() == EInOutError::READ_BEYOND_END ? VELMORA_ERROR_TRUNCATED : VELMORA_ERROR_READ;
    } catch (const EOverflow& e) {
        message = e.what();
        return VELMORA_ERROR_OVERFLOW;
    } catch (const EInvalidOp& e) {
        message = e.what();
        return VELMORA_ERROR_INVALID_OP;
    } catch (const EOutOfMemory& e) {
        message = e.what();
        return VELMORA_ERROR_OUT_OF_MEMORY;
    } catch (const EInvalidArgument& e) {
        message = e.what();
        return VELMORA_ERROR_ARGUMENT;
    } catch (const Error& e) {  // EInvalidModel; no other kind is raised here
        message = e.what();
        return VELMORA_ERROR_INVALID_MODEL;
    } catch (const std::bad_alloc&) {
        message.clear();  // it may have been the message that found no memory
        return VELMORA_ERROR_OUT_OF_MEMORY;
    } catch (const std::exception&) {
        message.clear();
        return VELMORA_ERROR_OUT_OF_MEMORY;  // the standard library's other failures are of size
    }
}

template <typename Object>
Object* created() {
    try {
        // The allocation is wrapped so that running out of memory comes back to C as a null
        // pointer instead of an exception.
        return new Object;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

template <typename T>
const char* text_at(const std::vector<T>& list, std::size_t index, std::string T::*field) {
    return index < list.size() ? (list[index].*field).c_str() : nullptr;
}

const char* line_at(const std::vector<std::string>& list, std::size_t index) {
    // Like text_at, but for lists of plain strings.
    return index < list.size() ? list[index].c_str() : nullptr;
}

}  // namespace

extern "C" {

velmora_archive* velmora_create_archive(void) { return created<velmora_archive>(); }
void velmora_free_archive(velmora_archive* archive) { delete archive; }

velmora_status velmora_read_archive(velmora_archive* archive, const void* data, size_t size) {
    if (archive == nullptr) return VELMORA_ERROR_ARGUMENT;
    // Everything is reset before the arguments are checked, so a failed read leaves an empty
    // directory with no bytes: the entry count is 0 and velmora_decode_entry refuses every index.
    archive->read = false;
    archive->directory = ArchiveDirectory();
    archive->data = nullptr;
    archive->size = 0;
    if (data == nullptr && size > 0) {
        archive->message = "Invalid argument: a null pointer for the archive's bytes";
        return VELMORA_ERROR_ARGUMENT;
    }
    return guarded(archive->message, [&] {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        const auto file = static_cast<std::int64_t>(size);
        // A buffer shorter than the header is refused here, with its own message, before
        // load_archive_header is called.
        if (size < static_cast<std::size_t>(PAK_HEADER_SIZE))
            throw EInvalidArchive("Invalid archive: " + std::to_string(size) + " bytes are shorter than its header");
        const ArchiveHeader header = load_archive_header(bytes, file);
        // load_archive_header has placed the directory inside the bytes.
        archive->directory = read_archive_directory(header, bytes + header.dirofs, file);
        // The bytes and the read flag are stored only after both loaders returned; if either
        // raises, data stays null and read stays false.
        archive->data = bytes;
        archive->size = size;
        archive->read = true;
    });
}

velmora_archive_kind velmora_archive_kind_of(const velmora_archive* archive) {
    // An archive that was not read gives the enum value 0, which is neither of the kinds returned
    // below.
    if (archive == nullptr || !archive->read) return static_cast<velmora_archive_kind>(0);
    // Any kind other than Daikatana is reported as Quake.
    return archive->directory.kind == ArchiveKind::Daikatana ? VELMORA_ARCHIVE_DAIKATANA : VELMORA_ARCHIVE_QUAKE;
}

size_t velmora_archive_entry_count(const velmora_archive* archive) {
    return archive != nullptr ? archive->directory.entries.size() : 0;
}

velmora_status velmora_archive_entry_at(const velmora_archive* archive, size_t index, velmora_archive_entry* entry) {
    if (archive == nullptr || entry == nullptr || index >= archive->directory.entries.size())
        return VELMORA_ERROR_ARGUMENT;
    const ArchiveEntry& e = archive->directory.entries[index];
    // Truncated to leave one byte for the terminator written next, so entry->name is always
    // NUL-terminated.
    const std::size_t length = std::min(e.name.size(), sizeof entry->name - 1);  // at most 56 by the directory
    std::memcpy(entry->name, e.name.data(), length);
    entry->name[length] = '\0';
    entry->filepos = e.filepos;
    entry->filelen = e.filelen;
    entry->compresslen = e.compresslen;
    entry->compresstype = e.compresstype;
    return VELMORA_OK;
}

size_t velmora_archive_refused_count(const velmora_archive* archive) {
    return archive != nullptr ? archive->directory.refused.size() : 0;
}

const char* velmora_archive_refused_name(const velmora_archive* archive, size_t index) {
    return archive != nullptr ? text_at(archive->directory.refused, index, &RefusedEntry::name) : nullptr;
}

const char* velmora_archive_refused_reason(const velmora_archive* archive, size_t index) {
    return archive != nullptr ? text_at(archive->directory.refused, index, &RefusedEntry::reason) : nullptr;
}

velmora_status velmora_decode_entry(velmora_archive* archive, size_t index, void* out, size_t capacity, size_t* size) {
    // Zeroed first so every failing path, the null archive included, reports a size of 0.
    if (size != nullptr) *size = 0;
    if (archive == nullptr) return VELMORA_ERROR_ARGUMENT;
    // From here the archive exists, so each refusal also leaves its message in it.
    if (size == nullptr || (out == nullptr && capacity > 0) || index >= archive->directory.entries.size()) {
        archive->message = "Invalid argument: a null pointer, or an entry past the directory's";
        return VELMORA_ERROR_ARGUMENT;
    }
    const ArchiveEntry& entry = archive->directory.entries[index];
    // The buffer is measured against filelen, the length the message says the entry needs, before
    // any decoding, so a too-small buffer costs no decode.
    if (static_cast<std::uint64_t>(entry.filelen) > capacity) {
        archive->message =
            "The entry needs " + std::to_string(entry.filelen) + " bytes; the buffer holds " + std::to_string(capacity);
        return VELMORA_ERROR_BUFFER_TOO_SMALL;
    }
    return guarded(archive->message, [&] {
        // read_archive_directory has placed every entry's stored bytes inside the archive.
        const std::vector<std::uint8_t> decoded =
            decode_entry(entry, archive->data + entry.filepos, static_cast<std::size_t>(entry.stored_size()));
        // The guard keeps memcpy from being handed a null out, which the checks above allow with a
        // capacity of 0, even for a zero-length copy.
        if (!decoded.empty()) std::memcpy(out, decoded.data(), decoded.size());
        *size = decoded.size();
    });
}

const char* velmora_archive_error_message(const velmora_archive* archive) {
    // A null archive gives an empty literal, so the result is never null.
    return archive != nullptr ? archive->message.c_str() : "";
}

velmora_image* velmora_create_image(void) { return created<velmora_image>(); }
void velmora_free_image(velmora_image* image) { delete image; }

velmora_status velmora_decode_image(velmora_image* image, velmora_image_format format, const void* data, size_t size) {
    if (image == nullptr) return VELMORA_ERROR_ARGUMENT;
    // The previous image and encoding are dropped before anything is checked, so any failure below
    // leaves decoded false and no rgba to read.
    image->image = Image();
    image->decoded = false;
    image->encoded.clear();
    ImageFormat kind;
    // Switching on the plain number sends any value outside the four formats to default, with the
    // number in the message, before decode_image is reached.
    const int number = c_enum_value(format);
    switch (number) {
        case VELMORA_IMAGE_WAL: kind = ImageFormat::Wal; break;
        case VELMORA_IMAGE_BMP: kind = ImageFormat::Bmp; break;
        case VELMORA_IMAGE_TGA: kind = ImageFormat::Tga; break;
        case VELMORA_IMAGE_PCX: kind = ImageFormat::Pcx; break;
        default:
            image->message = "Invalid argument: an image format of " + std::to_string(number);
            return VELMORA_ERROR_ARGUMENT;
    }
    if (data == nullptr && size > 0) {
        image->message = "Invalid argument: a null pointer for the image's bytes";
        return VELMORA_ERROR_ARGUMENT;
    }
    static const std::uint8_t none = 0;  // no bytes are an image too short for any header
    // Only the pointer is replaced; size is passed on unchanged.
    const auto* bytes = data != nullptr ? static_cast<const std::uint8_t*>(data) : &none;
    return guarded(image->message, [&] {
        image->image = decode_image(kind, bytes, size);
        image->decoded = true;
    });
}

// Not gated on decoded: after a failed decode these give whatever a default Image holds.
int32_t velmora_image_width(const velmora_image* image) { return image != nullptr ? image->image.width : 0; }
int32_t velmora_image_height(const velmora_image* image) { return image != nullptr ? image->image.height : 0; }
int velmora_image_paletted(const velmora_image* image) {
    // The answer is a C int, 1 or 0, and 0 whenever nothing has been decoded.
    return image != nullptr && image->decoded && image->image.paletted ? 1 : 0;
}

const uint8_t* velmora_image_rgba(const velmora_image* image) {
    // An empty rgba gives null rather than a pointer to no pixels.
    if (image == nullptr || !image->decoded || image->image.rgba.empty()) return nullptr;
    return image->image.rgba.data();
}

velmora_status velmora_encode_image(velmora_image* image, velmora_image_format format, const uint8_t** bytes,
                                    size_t* size) {
    // The out-values are cleared first so every refusal leaves them null and 0.
    if (bytes != nullptr) *bytes = nullptr;
    if (size != nullptr) *size = 0;
    if (image == nullptr) return VELMORA_ERROR_ARGUMENT;
    const int number = c_enum_value(format);
    // Only TGA and PCX are encoded; WAL and BMP are refused the same way as an unknown number.
    if (bytes == nullptr || size == nullptr || (number != VELMORA_IMAGE_TGA && number != VELMORA_IMAGE_PCX)) {
        image->message = "Invalid argument: a null pointer, or a format other than TGA and PCX";
        return VELMORA_ERROR_ARGUMENT;
    }
    if (!image->decoded) {
        image->message = "Invalid image: none has been decoded";
        return VELMORA_ERROR_INVALID_IMAGE;
    }
    return guarded(image->message, [&] {
        // Clearing first means a failing encoder leaves no bytes of an earlier encoding behind;
        // *bytes and *size are set only after encoding returned, so on failure they stay null and
        // 0.
        image->encoded.clear();
        image->encoded = number == VELMORA_IMAGE_TGA ? encode_tga(image->image) : encode_pcx(image->image);
        *bytes = image->encoded.data();
        *size = image->encoded.size();
    });
}

const char* velmora_image_error_message(const velmora_image* image) {
    return image != nullptr ? image->message.c_str() : "";
}

velmora_port* velmora_create_port(void) { return created<velmora_port>(); }
void velmora_free_port(velmora_port* port) { delete port; }

velmora_status velmora_port_model(velmora_port* port, const void* data, size_t size, const velmora_port_skin* skins,
                                  size_t skin_count) {
    if (port == nullptr) return VELMORA_ERROR_ARGUMENT;
    // The earlier result is dropped first, so a failed port leaves done false and the accessors
    // refuse it.
    port->ported = PortedModel();
    port->done = false;
    if ((data == nullptr && size > 0) || (skins == nullptr && skin_count > 0)) {
        port->message = "Invalid argument: a null pointer for the model's bytes or its skins";
        return VELMORA_ERROR_ARGUMENT;
    }
    // Every skin name is checked before any work, and the refusal gives the index of the first one
    // missing.
    for (std::size_t i = 0; i < skin_count; ++i)
        if (skins[i].md2_name == nullptr) {
            port->message = "Invalid argument: skin " + std::to_string(i) + " has no name";
            return VELMORA_ERROR_ARGUMENT;
        }
    static const std::uint8_t none = 0;  // no bytes are a model too short for its header
    const auto* bytes = data != nullptr ? static_cast<const std::uint8_t*>(data) : &none;
    return guarded(port->message, [&] {
        std::vector<PortSkin> list;
        // Reserved to the exact count so the pushes below do not reallocate.
        list.reserve(skin_count);
        for (std::size_t i = 0; i < skin_count; ++i)
            list.push_back({skins[i].md2_name, skins[i].width, skins[i].height});
        port->ported = port_model(bytes, size, list);
        port->done = true;
    });
}

const uint8_t* velmora_port_md2(const velmora_port* port, size_t* size) {
    if (size != nullptr) *size = 0;
    // A null size is refused as well, since the caller could not learn the length of the bytes.
    if (port == nullptr || !port->done || size == nullptr) return nullptr;
    *size = port->ported.md2.size();
    // Points into the port's result, valid until the next velmora_port_model or velmora_free_port
    // on this port.
    return port->ported.md2.data();
}

velmora_status velmora_port_summary_of(const velmora_port* port, velmora_port_summary* summary) {
    // A port whose last velmora_port_model failed is refused just like a null one.
    if (port == nullptr || summary == nullptr || !port->done) return VELMORA_ERROR_ARGUMENT;
    const PortedModel& p = port->ported;
    summary->version = p.version;
    summary->vertices = p.vertices;
    summary->triangles = p.triangles;
    summary->hidden_triangles = p.hidden_triangles;
    summary->hidden_gl_commands = p.hidden_gl_commands;
    summary->frames = p.frames;
    summary->normals_replaced = p.normals_replaced;
    summary->skin_width = p.skinwidth;
    summary->skin_height = p.skinheight;
    summary->drawn_skin = p.drawn_skin;
    // The length of the bytes velmora_port_md2 returns.
    summary->md2_size = p.md2.size();
    return VELMORA_OK;
}

size_t velmora_port_warning_count(const velmora_port* port) {
    return port != nullptr ? port->ported.warnings.size() : 0;
}

velmora_rule velmora_port_warning_rule(const velmora_port* port, size_t index) {
    // A null port or an index past the warnings gives rule value 0.
    if (port == nullptr || index >= port->ported.warnings.size()) return static_cast<velmora_rule>(0);
    return port->ported.warnings[index].rule;
}

const char* velmora_port_warning_message(const velmora_port* port, size_t index) {
    // Null for a null port or an index past the warnings.
    return port != nullptr ? text_at(port->ported.warnings, index, &Warning::message) : nullptr;
}

size_t velmora_port_difference_count(const velmora_port* port) {
    return port != nullptr ? port->ported.differences.size() : 0;
}

const char* velmora_port_difference(const velmora_port* port, size_t index) {
    // A pointer into the port's differences, or null for an index past them.
    return port != nullptr ? line_at(port->ported.differences, index) : nullptr;
}

size_t velmora_port_console_line_count(const velmora_port* port) {
    return port != nullptr ? port->ported.console_lines.size() : 0;
}

const char* velmora_port_console_line(const velmora_port* port, size_t index) {
    // The same for the console lines.
    return port != nullptr ? line_at(port->ported.console_lines, index) : nullptr;
}

const char* velmora_port_error_message(const velmora_port* port) {
    // An empty literal for a null port; otherwise a pointer into message, whose text the next call
    // that sets it on this port replaces.
    return port != nullptr ? port->message.c_str() : "";
}

}  // extern "C"
