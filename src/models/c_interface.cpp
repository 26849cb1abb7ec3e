// The C interface of velmora/velmora.h, over a conversion context. Every call catches what the
// library raises and gives it back as a status with its message: no exception may reach a C
// caller.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "model_pieces.h"
#include "models.h"

struct velmora_context {
    models::ConversionContext conversion;
    std::vector<std::string> lines;          // what the program prints while the last conversion ran
    std::vector<velmora::Warning> warnings;  // of the last conversion that succeeded
    std::string message;                     // of the last failure, "" after a success
    int number = 0;                          // its I/O error number, where it has one
    bool converting = false;                 // a conversion of it is running: its callbacks may not start another
};

namespace {

using namespace models;

// The lines the program prints, kept for the caller. The version is always one the library
// asks for, so the run never waits, and the rules' warnings are made from the facts instead.
class LineConsole final : public Console {
public:
    explicit LineConsole(std::vector<std::string>& lines) : lines_(lines) {}
    void write_line(const std::string& line) override { lines_.push_back(line); }
    void wait_for_line() override {}
    void write_warning(const std::string&) override {}

private:
    std::vector<std::string>& lines_;
};

// The MD2 file into the caller's buffer. Sections that pass unchanged go from the model's
// bytes straight to their place, in one copy, where the model is in memory too.
class BufferSink final : public ModelSink {
    static constexpr std::uintptr_t PAGE = 4096;

public:
    BufferSink(std::uint8_t* data, std::size_t capacity, const MemorySource& model)
        : data_(data), capacity_(capacity), model_(model) {}

    void write_at(std::int64_t offset, const std::uint8_t* data, std::size_t size) override {
        if (size == 0) return;
        room_for(offset, size);
        std::memcpy(data_ + offset, data, size);
    }

    std::int64_t copy_from(ModelSource& source, std::int64_t from_offset, std::int64_t to_offset,
                           std::int64_t size) override {
        const auto model_size = static_cast<std::int64_t>(model_.size());
        if (&source != static_cast<const ModelSource*>(&model_) || from_offset < 0 || from_offset > model_size ||
            size > model_size - from_offset)
            return 0;  // copied through the run's buffers, which fail as a read of it does
        room_for(to_offset, static_cast<std::size_t>(size));
        // The C library's copy of a large range is fastest from the start of a page of its
        // source: 256 MiB of version-1 frames 2 KiB into a page took 1.10 times as long as
        // from its start (glibc 2.36, AMD EPYC). So the bytes up to the next page go first.
        const std::uint8_t* from = model_.data() + from_offset;
        const auto to_page = static_cast<std::size_t>((PAGE - reinterpret_cast<std::uintptr_t>(from) % PAGE) % PAGE);
        const std::size_t head = std::min(to_page, static_cast<std::size_t>(size));
        std::memcpy(data_ + to_offset, from, head);
        std::memcpy(data_ + to_offset + head, from + head, static_cast<std::size_t>(size) - head);
        return size;
    }

    bool failed() const { return failed_; }

private:
    // A buffer too small fails as a full disk does.
    void room_for(std::int64_t offset, std::size_t size) {
        if (offset < 0 || static_cast<std::uint64_t>(offset) > capacity_ ||
            size > capacity_ - static_cast<std::size_t>(offset)) {
            failed_ = true;
            throw EInOutError(EInOutError::DISK_FULL);
        }
    }

    std::uint8_t* data_;
    std::size_t capacity_;
    const MemorySource& model_;
    bool failed_ = false;
};

// The model through the caller's reader. Reads outside the size given fail as a short read of
// a file does, before the reader sees them.
class ReaderSource final : public ModelSource {
public:
    ReaderSource(velmora_read_fn read, void* reader, std::uint64_t size)
        : read_(read),
          reader_(reader),
          size_(static_cast<std::int64_t>(std::min<std::uint64_t>(size, std::numeric_limits<std::int64_t>::max()))) {}

    void read_at(std::int64_t offset, std::uint8_t* destination, std::size_t size) override {
        if (!read_needed(offset, size, static_cast<std::uint64_t>(size_))) return;
        const int failure = read_(reader_, static_cast<std::uint64_t>(offset), destination, size);
        if (failure != 0) throw EInOutError::system(failure);
    }
    std::int64_t size() const override { return size_; }

private:
    velmora_read_fn read_;
    void* reader_;
    std::int64_t size_;
};

class WriterSink final : public ModelSink {
public:
    WriterSink(velmora_write_fn write, void* writer) : write_(write), writer_(writer) {}
    void write_at(std::int64_t offset, const std::uint8_t* data, std::size_t size) override {
        if (size == 0) return;
        const int failure = write_(writer_, static_cast<std::uint64_t>(offset), data, size);
        if (failure != 0) {
            failed_ = true;
            throw EInOutError::system(failure);
        }
    }
    bool failed() const { return failed_; }

private:
    velmora_write_fn write_;
    void* writer_;
    bool failed_ = false;
};

velmora_status failed(velmora_context& c, velmora_status status, const std::string& message, int number = 0) {
    c.message = message;
    c.number = number;
    return status;
}

SkinSettings skin_of(std::int32_t width, std::int32_t height, const char* name) {
    SkinSettings skin;
    skin.skinWidth = width;
    skin.skinHeight = height;
    if (name != nullptr) set_skin_name(skin, name);
    return skin;
}

// The conversion of input into output in the context, with everything it can raise turned into
// a status. A failure of the reads and writes is the output's when the sink says so.
template <typename Sink>
velmora_status converted(velmora_context& c, ModelSource& input, Sink& output, const SkinSettings& skin) {
    try {
        LineConsole console(c.lines);
        if (!c.conversion.convert(input, output, ConversionContext::ANY_VERSION, skin, console)) {
            std::uint8_t header[DKM_HEADER_SIZE];
            input.read_at(0, header, DKM_HEADER_SIZE);
            return failed(c, VELMORA_ERROR_VERSION,
                          "Not a model of version 1 or 2: its version word is " +
                              std::to_string(load_dkm_header(header).version));
        }
        const Md2Facts& facts = c.conversion.facts();
        // In the order the program prints them: the refused command during the run, then the
        // rules once the file is there.
        if (facts.gl_command_refused) c.warnings.push_back({VELMORA_RULE_GL_COMMAND_REFUSED, "To many vertices"});
        for (Warning& w : quake2_rule_warnings(facts)) c.warnings.push_back(std::move(w));
        for (Warning& w : skin_name_rule_warnings(skin)) c.warnings.push_back(std::move(w));
        return VELMORA_OK;
    } catch (const EInOutError& e) {
        const velmora_status status = output.failed()                            ? VELMORA_ERROR_WRITE
                                      : e.code() == EInOutError::READ_BEYOND_END ? VELMORA_ERROR_TRUNCATED
                                                                                 : VELMORA_ERROR_READ;
        return failed(c, status, e.what(), e.code());
    } catch (const EOverflow& e) {
        return failed(c, VELMORA_ERROR_OVERFLOW, e.what());
    } catch (const EInvalidOp& e) {
        return failed(c, VELMORA_ERROR_INVALID_OP, e.what());
    } catch (const EOutOfMemory& e) {
        return failed(c, VELMORA_ERROR_OUT_OF_MEMORY, e.what());
    } catch (const std::bad_alloc&) {
        return failed(c, VELMORA_ERROR_OUT_OF_MEMORY, "Out of memory");
    } catch (const Error& e) {  // EInvalidModel; no other kind is raised inside a conversion
        return failed(c, VELMORA_ERROR_INVALID_MODEL, e.what());
    }
}

// Whether a conversion may start in the context, which it then readies: what the last call
// left goes, so that no failure of this one (a null pointer, the skin's name) shows the last
// model's lines or warnings. A context busy converting (a call from one of its own callbacks)
// is left as it is: its buffers and what it reports are the running conversion's.
bool ready(velmora_context* c) {
    if (c == nullptr || c->converting) return false;
    c->lines.clear();
    c->warnings.clear();
    c->message.clear();
    c->number = 0;
    return true;
}

// converted with the caller's skin, with none of its warnings kept when it fails (its lines up
// to the failure stay), and the file's length in *md2_size when it succeeds.
template <typename Sink, typename Size>
velmora_status convert_in(velmora_context& c, ModelSource& input, Sink& output, std::int32_t skin_width,
                          std::int32_t skin_height, const char* skin_name, Size* md2_size) {
    struct Converting {
        bool& flag;
        explicit Converting(bool& f) : flag(f) { flag = true; }
        ~Converting() { flag = false; }
    };
    velmora_status status;
    try {
        const SkinSettings skin = skin_of(skin_width, skin_height, skin_name);
        const Converting running(c.converting);
        status = converted(c, input, output, skin);
    } catch (const std::bad_alloc&) {  // the skin's name, before the conversion could catch it
        status = failed(c, VELMORA_ERROR_OUT_OF_MEMORY, "Out of memory");
    }
    if (status == VELMORA_OK) *md2_size = static_cast<Size>(c.conversion.facts().header.ofs_end);
    else c.warnings.clear();
    return status;
}

}  // namespace

extern "C" {

const char* velmora_status_message(velmora_status status) {
    switch (status) {
        case VELMORA_OK: return "Converted";
        case VELMORA_ERROR_ARGUMENT: return "Invalid argument";
        case VELMORA_ERROR_VERSION: return "Not a model of version 1 or 2";
        case VELMORA_ERROR_TRUNCATED: return "Read beyond end of file";
        case VELMORA_ERROR_READ: return "The model could not be read";
        case VELMORA_ERROR_WRITE: return "The MD2 file could not be written";
        case VELMORA_ERROR_OUT_OF_MEMORY: return "Out of memory";
        case VELMORA_ERROR_OVERFLOW: return "Floating point overflow";
        case VELMORA_ERROR_INVALID_OP: return "Invalid floating point operation";
        case VELMORA_ERROR_INVALID_MODEL: return "Invalid model";
        case VELMORA_ERROR_BUFFER_TOO_SMALL: return "The buffer is too small for the MD2 file";
        case VELMORA_ERROR_INVALID_ARCHIVE: return "Invalid archive";
        case VELMORA_ERROR_INVALID_IMAGE: return "Invalid image";
    }
    return "Unknown status";
}

unsigned velmora_version_number(void) { return VELMORA_VERSION_NUMBER; }
const char* velmora_version_string(void) { return VELMORA_VERSION_STRING; }

velmora_status velmora_probe(const void* data, size_t size, int32_t* version) {
    if (version == nullptr || (data == nullptr && size > 0)) return VELMORA_ERROR_ARGUMENT;
    if (size < static_cast<std::size_t>(DKM_HEADER_SIZE)) return VELMORA_ERROR_TRUNCATED;  // as the program's probe
    *version = load_dkm_header(static_cast<const std::uint8_t*>(data)).version;
    return VELMORA_OK;
}

size_t velmora_output_bound(const void* data, size_t size) {
    if (data == nullptr || size < static_cast<std::size_t>(DKM_HEADER_SIZE)) return 0;
    const DkmHeader dkm = load_dkm_header(static_cast<const std::uint8_t*>(data));
    if (dkm.version != 1 && dkm.version != 2) return 0;
    try {
        check_dkm_header(dkm);
    } catch (const Error&) {
        return 0;
    }
    // The converted GL list is never longer than its section and the zero word behind it, and
    // no section is longer than the input it must lie in for the conversion to succeed (a
    // version-2 frame shrinks): a header that lies about its counts gets no larger bound.
    const auto input = static_cast<std::int64_t>(std::min<std::size_t>(size, std::numeric_limits<std::int32_t>::max()));
    const std::int64_t gl_words = std::min<std::int64_t>(dkm.num_glcmds, input / GL_COMMAND_WORD_SIZE) + 1;
    const std::int64_t triangles = std::min<std::int64_t>(dkm.num_tris, input / DKM_TRIANGLE_SIZE);
    const std::int64_t frame_bytes = dkm.num_frames > 0 ? std::min(dkm.num_frames * md2_framesize(dkm), input) : 0;
    const std::int64_t texcoords = std::min<std::int64_t>(dkm.num_st, input / TEXCOORD_SIZE);
    const std::int64_t end = md2_layout(gl_words, triangles, 1, frame_bytes, texcoords).ofs_end;
    return static_cast<std::size_t>(std::min<std::int64_t>(end, std::numeric_limits<std::int32_t>::max()));
}

velmora_context* velmora_create_context(void) {
    try {
        return new velmora_context;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void velmora_free_context(velmora_context* context) { delete context; }

velmora_status velmora_convert(velmora_context* context, const void* model, size_t model_size, void* md2,
                               size_t md2_capacity, size_t* md2_size, int32_t skin_width, int32_t skin_height,
                               const char* skin_name) {
    if (md2_size != nullptr) *md2_size = 0;
    if (!ready(context)) return VELMORA_ERROR_ARGUMENT;
    if (md2_size == nullptr || (model == nullptr && model_size > 0) || (md2 == nullptr && md2_capacity > 0))
        return failed(*context, VELMORA_ERROR_ARGUMENT, "Invalid argument: a null pointer for bytes or the size");
    MemorySource input(static_cast<const std::uint8_t*>(model), model_size);
    BufferSink output(static_cast<std::uint8_t*>(md2), md2_capacity, input);
    return convert_in(*context, input, output, skin_width, skin_height, skin_name, md2_size);
}

velmora_status velmora_convert_stream(velmora_context* context, velmora_read_fn read, void* reader, uint64_t model_size,
                                      velmora_write_fn write, void* writer, uint64_t* md2_size, int32_t skin_width,
                                      int32_t skin_height, const char* skin_name) {
    if (md2_size != nullptr) *md2_size = 0;
    if (!ready(context)) return VELMORA_ERROR_ARGUMENT;
    if (md2_size == nullptr || read == nullptr || write == nullptr)
        return failed(*context, VELMORA_ERROR_ARGUMENT, "Invalid argument: a null pointer for a callback or the size");
    ReaderSource input(read, reader, model_size);
    WriterSink output(write, writer);
    return convert_in(*context, input, output, skin_width, skin_height, skin_name, md2_size);
}

const char* velmora_error_message(const velmora_context* context) {
    return context != nullptr ? context->message.c_str() : "";
}

int velmora_error_number(const velmora_context* context) { return context != nullptr ? context->number : 0; }

size_t velmora_warning_count(const velmora_context* context) {
    return context != nullptr ? context->warnings.size() : 0;
}

velmora_rule velmora_warning_rule(const velmora_context* context, size_t index) {
    if (context == nullptr || index >= context->warnings.size()) return static_cast<velmora_rule>(0);
    return context->warnings[index].rule;
}

const char* velmora_warning_message(const velmora_context* context, size_t index) {
    if (context == nullptr || index >= context->warnings.size()) return nullptr;
    return context->warnings[index].message.c_str();
}

size_t velmora_console_line_count(const velmora_context* context) {
    return context != nullptr ? context->lines.size() : 0;
}

const char* velmora_console_line(const velmora_context* context, size_t index) {
    if (context == nullptr || index >= context->lines.size()) return nullptr;
    return context->lines[index].c_str();
}

}  // extern "C"
