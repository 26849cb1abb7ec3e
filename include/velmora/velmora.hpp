// Velmora in C++ (C++17 or later, with exceptions): a thin layer over the C functions of
// velmora.h, which is what the shared library promises, and which alone is C. It adds the library's error kinds as
// exception types (the library raises the same ones inside), and a context object that raises them instead of returning
// a status.
//
//     velmora::Context context;
//     std::vector<std::uint8_t> md2 = context.convert(dkm.data(), dkm.size(), {256, 256, "ogre.pcx"});
//     for (const velmora::Warning& w : context.warnings()) std::cerr << w.message << '\n';
#ifndef VELMORA_VELMORA_HPP
#define VELMORA_VELMORA_HPP

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "velmora.h"

#if defined(_MSC_VER)
#include <intrin.h>
#endif

namespace velmora {

// ---------------------------------------------------------------------------------------
// The error kinds. Every failure is raised where it is seen, as one of these types.
//
// The kind names and the messages are the program's fixed interface, which users and their
// scripts match letter for letter: they are kept as they stand.

// Returns the address just behind its own call. As a default argument it is evaluated at the
// throw site, so each error remembers the place in the code where it was raised.
#if defined(_MSC_VER)
__declspec(noinline) inline const void* current_code_address() noexcept { return _ReturnAddress(); }
#elif defined(__GNUC__)
__attribute__((noinline)) inline const void* current_code_address() noexcept {
    return __builtin_extract_return_addr(__builtin_return_address(0));
}
#else
inline const void* current_code_address() noexcept { return nullptr; }
#endif

struct Error : std::runtime_error {
    Error(const std::string& message, const void* where) : std::runtime_error(message), where_(where) {}
    // The name that the program's fatal report shows.
    virtual const char* kind() const noexcept = 0;
    const void* where() const noexcept { return where_; }

private:
    const void* where_;
};

#define VELMORA_ERROR_KIND(Name)                                                              \
    struct Name : Error {                                                                     \
        explicit Name(const std::string& message, const void* where = current_code_address()) \
            : Error(message, where) {}                                                        \
        const char* kind() const noexcept override { return #Name; }                          \
    }

// A size argument that is not an integer.
VELMORA_ERROR_KIND(EConvertError);
// A memory request that cannot be met.
VELMORA_ERROR_KIND(EOutOfMemory);
// A scale component whose product lies beyond the float32 range.
VELMORA_ERROR_KIND(EOverflow);
// A scale component that is a signalling NaN.
VELMORA_ERROR_KIND(EInvalidOp);
// A model header or GL command list that would make the conversion leave its buffers, or a
// model of a version that does not convert.
VELMORA_ERROR_KIND(EInvalidModel);
// An input the program refuses to convert, because the output would replace it; a null
// pointer given to the library.
VELMORA_ERROR_KIND(EInvalidArgument);

#undef VELMORA_ERROR_KIND

// A failed file, console, read or write operation. code() is the I/O error number of the
// message table: 2, 3, 4, 5, 100 (short read), 101 (short write or disk full), or for any other
// failure the platform's (or a callback's) own number.
struct EInOutError : Error {
    static constexpr int FILE_NOT_FOUND = 2;
    static constexpr int INVALID_FILENAME = 3;
    static constexpr int TOO_MANY_OPEN_FILES = 4;
    static constexpr int ACCESS_DENIED = 5;
    static constexpr int READ_BEYOND_END = 100;
    static constexpr int DISK_FULL = 101;

    // From a row of the message table, by its number (or an unlisted number).
    explicit EInOutError(int code, const void* where = current_code_address())
        : EInOutError(code, table_message(code), where) {}
    // "I/O error N" for a platform's own number N, even where N equals a row's number (EIO is
    // 5): each platform maps its numbers onto the rows first, in its own file.
    static EInOutError system(int number, const void* where = current_code_address()) {
        return EInOutError(number, "I/O error " + std::to_string(number), where);
    }
    // The number and message that a failure through the C functions reported.
    static EInOutError reported(int number, const std::string& message, const void* where = current_code_address()) {
        return EInOutError(number, message, where);
    }

    const char* kind() const noexcept override { return "EInOutError"; }
    int code() const noexcept { return code_; }

private:
    EInOutError(int code, const std::string& message, const void* where) : Error(message, where), code_(code) {}
    static std::string table_message(int code) {
        switch (code) {
            case FILE_NOT_FOUND: return "File not found";
            case INVALID_FILENAME: return "Invalid filename";
            case TOO_MANY_OPEN_FILES: return "Too many open files";
            case ACCESS_DENIED: return "File access denied";
            case READ_BEYOND_END: return "Read beyond end of file";
            case DISK_FULL: return "Disk full";
            default: return "I/O error " + std::to_string(code);
        }
    }
    int code_;
};

// Raises the error kind that a status of the C functions stands for, with its message.
[[noreturn]] inline void raise_status(velmora_status status, const std::string& message, int number) {
    switch (status) {
        case VELMORA_ERROR_TRUNCATED:
        case VELMORA_ERROR_READ:
        case VELMORA_ERROR_WRITE: throw EInOutError::reported(number, message);
        case VELMORA_ERROR_OUT_OF_MEMORY: throw EOutOfMemory(message);
        case VELMORA_ERROR_OVERFLOW: throw EOverflow(message);
        case VELMORA_ERROR_INVALID_OP: throw EInvalidOp(message);
        case VELMORA_ERROR_VERSION:
        case VELMORA_ERROR_INVALID_MODEL: throw EInvalidModel(message);
        case VELMORA_OK:
        case VELMORA_ERROR_ARGUMENT:
        case VELMORA_ERROR_BUFFER_TOO_SMALL: break;
        case VELMORA_ERROR_INVALID_ARCHIVE:
        case VELMORA_ERROR_INVALID_IMAGE: break;  // raise_port_status raises their own kinds
    }
    throw EInvalidArgument(message);
}

// ---------------------------------------------------------------------------------------
// Conversions.

// The skin that the MD2 file names: see velmora_convert. A null name keeps "not yet.tga".
struct Skin {
    std::int32_t width = 256;
    std::int32_t height = 256;
    const char* name = nullptr;
};

// A rule of the Quake 2 loaders that a converted file breaks, and what it means for them.
struct Warning {
    velmora_rule rule;
    std::string message;
};

inline std::string version() { return velmora_version_string(); }

// The skin name the program gives the MD2 file of the model at path when it is given none: the
// file's name with ".pcx" for its extension.
inline std::string default_skin_name(const std::string& path) {
    std::string name(velmora_default_skin_name(path.c_str(), nullptr, 0) + 1, '\0');
    name.resize(velmora_default_skin_name(path.c_str(), &name[0], name.size()));
    return name;
}

// The version word of a model from its first bytes (VELMORA_HEADER_SIZE of them at least);
// EInOutError "Read beyond end of file" for fewer.
inline std::int32_t probe(const void* data, std::size_t size) {
    std::int32_t version = 0;
    const velmora_status status = velmora_probe(data, size, &version);
    if (status == VELMORA_ERROR_TRUNCATED) throw EInOutError(EInOutError::READ_BEYOND_END);
    if (status != VELMORA_OK) raise_status(status, velmora_status_message(status), 0);
    return version;
}

// One thread at a time per context; each thread of a batch takes a context of its own.
class Context {
public:
    Context() : context_(velmora_create_context()) {
        if (context_ == nullptr) throw EOutOfMemory("Out of memory");
    }
    ~Context() { velmora_free_context(context_); }
    Context(Context&& other) noexcept : context_(std::exchange(other.context_, nullptr)) {}
    Context& operator=(Context&& other) noexcept {
        std::swap(context_, other.context_);
        return *this;
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // The MD2 file of the model in model[0 .. size).
    std::vector<std::uint8_t> convert(const void* model, std::size_t size, const Skin& skin = Skin()) {
        std::vector<std::uint8_t> md2;
        convert_into(md2, model, size, skin);
        return md2;
    }

    // The same into md2, which keeps its capacity for the next model, so that a batch asks
    // for memory only when a model needs more than the ones before it; md2 is empty after a
    // failure. Where there is no memory for the file, EOutOfMemory, as for any memory the
    // conversion needs, and the context holds no line or warning of the model before. The
    // exception is what tells a failure here: the C functions' velmora_error_message and
    // velmora_error_number on get() tell the last call into the library, which for a failure
    // of the C++ side itself (no memory for md2, a callback's exception) is not that failure.
    template <typename Allocator>
    void convert_into(std::vector<std::uint8_t, Allocator>& md2, const void* model, std::size_t size,
                      const Skin& skin = Skin()) {
        md2.clear();
        try {
            md2.resize(velmora_output_bound(model, size));
        } catch (const std::bad_alloc&) {
            forget_last_conversion();
            throw EOutOfMemory("Out of memory");
        }
        std::size_t written = 0;
        const velmora_status status = velmora_convert(context_, model, size, md2.data(), md2.size(), &written,
                                                      skin.width, skin.height, skin.name);
        md2.resize(written);
        check(status);
    }

    // Reads exactly size bytes at offset into buffer; raises to fail.
    using Reader = std::function<void(std::uint64_t offset, void* buffer, std::size_t size)>;
    // Stores size bytes of the MD2 file at offset (each byte once, the header last); raises to fail.
    using Writer = std::function<void(std::uint64_t offset, const void* data, std::size_t size)>;
    // The conversion from a reader into a writer; returns the MD2 file's length. What a callback
    // raises ends the conversion and is raised again here.
    std::uint64_t convert(std::uint64_t model_size, const Reader& read, const Writer& write,
                          const Skin& skin = Skin()) {
        Callbacks callbacks{read, write, nullptr};
        std::uint64_t written = 0;
        const velmora_status status =
            velmora_convert_stream(context_, &Callbacks::read_to, &callbacks, model_size, &Callbacks::write_from,
                                   &callbacks, &written, skin.width, skin.height, skin.name);
        if (callbacks.error) std::rethrow_exception(callbacks.error);
        check(status);
        return written;
    }

    // The same, with every write in the file's order, the header first: see
    // velmora_convert_stream_in_order. The reader is asked for the model three times.
    std::uint64_t convert_in_order(std::uint64_t model_size, const Reader& read, const Writer& write,
                                   const Skin& skin = Skin()) {
        Callbacks callbacks{read, write, nullptr};
        std::uint64_t written = 0;
        const velmora_status status = velmora_convert_stream_in_order(context_, &Callbacks::read_to, &callbacks,
                                                                      model_size, &Callbacks::write_from, &callbacks,
                                                                      &written, skin.width, skin.height, skin.name);
        if (callbacks.error) std::rethrow_exception(callbacks.error);
        check(status);
        return written;
    }

    // The warnings of the last conversion that succeeded, in the order the program prints them.
    std::vector<Warning> warnings() const {
        std::vector<Warning> all;
        const std::size_t count = velmora_warning_count(context_);
        for (std::size_t i = 0; i < count; ++i)
            all.push_back({velmora_warning_rule(context_, i), velmora_warning_message(context_, i)});
        return all;
    }

    // The lines the program prints while the last conversion ran, up to its end or its failure:
    // what a front end shows between its "Opening files" line and a fatal report.
    std::vector<std::string> console_lines() const {
        std::vector<std::string> all;
        const std::size_t count = velmora_console_line_count(context_);
        for (std::size_t i = 0; i < count; ++i) all.emplace_back(velmora_console_line(context_, i));
        return all;
    }

    velmora_context* get() const noexcept { return context_; }

private:
    struct Callbacks {
        const Reader& read;
        const Writer& write;
        std::exception_ptr error;
        static constexpr int RAISED = 5;  // what the C side is told; the exception itself is raised again

        static int read_to(void* self, std::uint64_t offset, void* buffer, std::size_t size) noexcept {
            auto& c = *static_cast<Callbacks*>(self);
            try {
                c.read(offset, buffer, size);
                return 0;
            } catch (...) {
                c.error = std::current_exception();
                return RAISED;
            }
        }
        static int write_from(void* self, std::uint64_t offset, const void* data, std::size_t size) noexcept {
            auto& c = *static_cast<Callbacks*>(self);
            try {
                c.write(offset, data, size);
                return 0;
            } catch (...) {
                c.error = std::current_exception();
                return RAISED;
            }
        }
    };

    // A refusal that the context could not record says why itself: the context is gone (moved
    // from), or it is converting already, whose message is the running conversion's.
    void check(velmora_status status) const {
        if (status == VELMORA_OK) return;
        std::string message = velmora_error_message(context_);
        if (message.empty()) {
            message = context_ == nullptr                ? "Invalid argument: the context was moved from"
                      : status == VELMORA_ERROR_ARGUMENT ? "Invalid argument: the context is converting already"
                                                         : velmora_status_message(status);
        }
        raise_status(status, message, velmora_error_number(context_));
    }

    // A call that the library refuses for its arguments starts as every conversion does: the
    // last one's lines, warnings and message go. The new ones are that refusal's.
    void forget_last_conversion() { velmora_convert(context_, nullptr, 0, nullptr, 0, nullptr, 0, 0, nullptr); }

    velmora_context* context_;
};

// ---------------------------------------------------------------------------------------
// The model as data: a model in memory, DKM or MD2, read without converting it (the
// velmora_model_* functions). The object keeps a pointer to the bytes, which must outlive it,
// and its summary; each call reads the bytes again. A model that fails raises what its status
// stands for: EInvalidModel (a version that is neither, a section outside the bytes),
// EInOutError 100 (fewer bytes than a header).
//
//     const velmora::Model model(md2.data(), md2.size());
//     for (std::int32_t i = 0; i < model.info().num_frames; ++i) draw(model.frame(i).vertices);

struct Frame {
    velmora_frame header;
    std::vector<velmora_vertex> vertices;
};

struct GlCommands {
    std::vector<velmora_gl_command> commands;
    std::vector<velmora_gl_vertex> vertices;  // each command's from its first_vertex on
};

class Model {
public:
    Model(const void* data, std::size_t size) : data_(data), size_(size) {
        check(velmora_model_info(data, size, &info_));
    }

    const velmora_model_summary& info() const noexcept { return info_; }

    Frame frame(std::int32_t index) const {
        Frame f;
        f.vertices.resize(count(info_.num_vertices));
        check(velmora_model_frame(data_, size_, index_of(index), &f.header, f.vertices.data(), f.vertices.size()));
        return f;
    }
    std::vector<velmora_triangle> triangles() const {
        std::vector<velmora_triangle> all(count(info_.num_triangles));
        check(velmora_model_triangles(data_, size_, all.data(), all.size()));
        return all;
    }
    std::vector<velmora_texcoord> texcoords() const {
        std::vector<velmora_texcoord> all(count(info_.num_texcoords));
        check(velmora_model_texcoords(data_, size_, all.data(), all.size()));
        return all;
    }
    GlCommands gl_commands() const {
        GlCommands gl;
        gl.commands.resize(count(info_.num_gl_commands));
        gl.vertices.resize(count(info_.num_gl_vertices));
        check(velmora_model_gl_commands(data_, size_, gl.commands.data(), gl.commands.size(), gl.vertices.data(),
                                        gl.vertices.size()));
        return gl;
    }
    std::vector<std::string> skins() const {
        std::vector<std::string> all;
        for (std::int32_t i = 0; i < info_.num_skins; ++i) {
            velmora_skin skin;
            check(velmora_model_skin(data_, size_, index_of(i), &skin));
            all.emplace_back(skin.name);
        }
        return all;
    }
    std::vector<velmora_surface> surfaces() const {
        std::vector<velmora_surface> all(count(info_.num_surfaces));
        for (std::size_t i = 0; i < all.size(); ++i) check(velmora_model_surface(data_, size_, i, &all[i]));
        return all;
    }

private:
    static std::size_t count(std::int32_t n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }
    static std::size_t index_of(std::int32_t index) {
        if (index < 0) throw EInvalidArgument("Invalid argument: index " + std::to_string(index));
        return static_cast<std::size_t>(index);
    }
    static void check(velmora_status status) {
        if (status == VELMORA_ERROR_TRUNCATED) throw EInOutError(EInOutError::READ_BEYOND_END);
        if (status != VELMORA_OK) raise_status(status, velmora_status_message(status), 0);
    }

    const void* data_;
    std::size_t size_;
    velmora_model_summary info_{};
};

// ---------------------------------------------------------------------------------------
// The port: archives, skin images and one model as the program's --port converts it, over
// the velmora_*archive*, *image* and *port* functions. Each class owns its C object, one
// thread at a time, and raises the error kinds.
//
//     velmora::Archive pak(bytes.data(), bytes.size());
//     for (std::size_t i = 0; i < pak.entries().size(); ++i) use(pak.entries()[i].name, pak.decode(i));

// An archive whose header, directory or entry cannot be read as the formats say.
struct EInvalidArchive : Error {
    explicit EInvalidArchive(const std::string& message, const void* where = current_code_address())
        : Error(message, where) {}
    const char* kind() const noexcept override { return "EInvalidArchive"; }
};
// A skin image that cannot be decoded, or encoded as asked.
struct EInvalidImage : Error {
    explicit EInvalidImage(const std::string& message, const void* where = current_code_address())
        : Error(message, where) {}
    const char* kind() const noexcept override { return "EInvalidImage"; }
};

[[noreturn]] inline void raise_port_status(velmora_status status, const std::string& message) {
    if (status == VELMORA_ERROR_INVALID_ARCHIVE) throw EInvalidArchive(message);
    if (status == VELMORA_ERROR_INVALID_IMAGE) throw EInvalidImage(message);
    raise_status(status, message, status == VELMORA_ERROR_TRUNCATED ? EInOutError::READ_BEYOND_END : 0);
}

namespace port_detail {
template <typename Object, Object* (*create)(), void (*destroy)(Object*)>
class Owned {
public:
    Owned() : object_(create()) {
        if (object_ == nullptr) throw EOutOfMemory("Out of memory");
    }
    ~Owned() { destroy(object_); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    Object* get() const noexcept { return object_; }

private:
    Object* object_;
};
}  // namespace port_detail

// The archive in data[0 .. size), which must outlive it.
class Archive {
public:
    struct Refused {
        std::string name;
        std::string reason;
    };

    Archive(const void* data, std::size_t size) {
        check(velmora_read_archive(a(), data, size));
        const std::size_t n = velmora_archive_entry_count(a());
        entries_.resize(n);
        for (std::size_t i = 0; i < n; ++i) check(velmora_archive_entry_at(a(), i, &entries_[i]));
        for (std::size_t i = 0; i < velmora_archive_refused_count(a()); ++i)
            refused_.push_back({velmora_archive_refused_name(a(), i), velmora_archive_refused_reason(a(), i)});
    }

    velmora_archive_kind kind() const { return velmora_archive_kind_of(a()); }
    const std::vector<velmora_archive_entry>& entries() const noexcept { return entries_; }
    const std::vector<Refused>& refused() const noexcept { return refused_; }

    // Entry index's bytes once decoded.
    std::vector<std::uint8_t> decode(std::size_t index) {
        if (index >= entries_.size()) throw EInvalidArgument("Invalid argument: entry " + std::to_string(index));
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(entries_[index].filelen));
        std::size_t size = 0;
        check(velmora_decode_entry(a(), index, bytes.data(), bytes.size(), &size));
        bytes.resize(size);
        return bytes;
    }

    velmora_archive* get() const noexcept { return archive_.get(); }

private:
    velmora_archive* a() const noexcept { return archive_.get(); }
    void check(velmora_status status) const {
        if (status != VELMORA_OK) raise_port_status(status, velmora_archive_error_message(a()));
    }

    port_detail::Owned<velmora_archive, velmora_create_archive, velmora_free_archive> archive_;
    std::vector<velmora_archive_entry> entries_;
    std::vector<Refused> refused_;
};

// A skin image decoded from a file of its format.
class Image {
public:
    Image(velmora_image_format format, const void* data, std::size_t size) {
        check(velmora_decode_image(get(), format, data, size));
    }

    std::int32_t width() const { return velmora_image_width(get()); }
    std::int32_t height() const { return velmora_image_height(get()); }
    bool paletted() const { return velmora_image_paletted(get()) != 0; }
    // width() * height() * 4 bytes, top row first.
    std::vector<std::uint8_t> rgba() const {
        const std::uint8_t* p = velmora_image_rgba(get());
        if (p == nullptr) return {};
        return std::vector<std::uint8_t>(
            p, p + std::size_t{static_cast<std::uint32_t>(width())} * static_cast<std::uint32_t>(height()) * 4);
    }
    // The image as a file of VELMORA_IMAGE_TGA or VELMORA_IMAGE_PCX.
    std::vector<std::uint8_t> encode(velmora_image_format format) {
        const std::uint8_t* bytes = nullptr;
        std::size_t size = 0;
        check(velmora_encode_image(get(), format, &bytes, &size));
        return std::vector<std::uint8_t>(bytes, bytes + size);
    }

    velmora_image* get() const noexcept { return image_.get(); }

private:
    void check(velmora_status status) const {
        if (status != VELMORA_OK) raise_port_status(status, velmora_image_error_message(get()));
    }
    port_detail::Owned<velmora_image, velmora_create_image, velmora_free_image> image_;
};

// A skin of the model as the caller found it: see velmora_port_skin.
struct PortSkin {
    std::string md2_name;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

struct PortedModel {
    std::vector<std::uint8_t> md2;
    velmora_port_summary summary{};
    std::vector<Warning> warnings;
    std::vector<std::string> differences;
    std::vector<std::string> console_lines;
};

// The model in data[0 .. size) converted as the program's --port converts it.
inline PortedModel port_model(const void* data, std::size_t size, const std::vector<PortSkin>& skins) {
    port_detail::Owned<velmora_port, velmora_create_port, velmora_free_port> port;
    std::vector<velmora_port_skin> list;
    for (const PortSkin& s : skins) list.push_back({s.md2_name.c_str(), s.width, s.height});
    const velmora_status status = velmora_port_model(port.get(), data, size, list.data(), list.size());
    if (status != VELMORA_OK) raise_port_status(status, velmora_port_error_message(port.get()));
    PortedModel m;
    std::size_t md2_size = 0;
    const std::uint8_t* md2 = velmora_port_md2(port.get(), &md2_size);
    m.md2.assign(md2, md2 + md2_size);
    velmora_port_summary_of(port.get(), &m.summary);
    for (std::size_t i = 0; i < velmora_port_warning_count(port.get()); ++i)
        m.warnings.push_back({velmora_port_warning_rule(port.get(), i), velmora_port_warning_message(port.get(), i)});
    for (std::size_t i = 0; i < velmora_port_difference_count(port.get()); ++i)
        m.differences.emplace_back(velmora_port_difference(port.get(), i));
    for (std::size_t i = 0; i < velmora_port_console_line_count(port.get()); ++i)
        m.console_lines.emplace_back(velmora_port_console_line(port.get(), i));
    return m;
}

}  // namespace velmora

#endif  // VELMORA_VELMORA_HPP
