// The C interface of velmora/velmora.h, over a conversion context. Every call catches what the
// library raises and gives it back as a status with its message: no exception may reach a C
// caller.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "c_enum.h"
#include "library_internals.h"
#include "models.h"

struct velmora_context {
    models::ConversionContext conversion;
    std::vector<std::string> lines;          // what the program prints while the last conversion ran
    std::vector<velmora::Warning> warnings;  // of the last conversion that succeeded
    std::string message;                     // of the last failure, "" after a success
    int number = 0;                          // its I/O error number, where it has one
    // A conversion of it is running, on this thread (its callbacks may not start another) or
    // on another: a second caller is refused before it touches anything of the context.
    std::atomic<bool> converting{false};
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

    std::uint8_t* place(std::int64_t offset, std::size_t size) override {
        const bool room = offset >= 0 && static_cast<std::uint64_t>(offset) <= capacity_ &&
                          size <= capacity_ - static_cast<std::size_t>(offset);
        return room ? data_ + offset : nullptr;  // else write_at fails for it
    }

    std::int64_t copy_from(ModelSource& source, std::int64_t from_offset, std::int64_t to_offset,
                           std::int64_t size) override {
        const auto model_size = static_cast<std::int64_t>(model_.size());
        if (&source != static_cast<const ModelSource*>(&model_) || from_offset < 0 || from_offset > model_size ||
            size > model_size - from_offset)
            return 0;  // copied through the run's buffers, which fail as a read of it does
        room_for(to_offset, static_cast<std::size_t>(size));
        // The C library's copy of a large range is fastest from the start of a page of its
        // source (docs/performance.md, "The library"). So the bytes up to the next page go
        // first.
        const std::uint8_t* from = model_.data() + from_offset;
        const auto to_page = static_cast<std::size_t>((PAGE - reinterpret_cast<std::uintptr_t>(from) % PAGE) % PAGE);
        const std::size_t head = std::min(to_page, static_cast<std::size_t>(size));
        std::memcpy(data_ + to_offset, from, head);
        std::memcpy(data_ + to_offset + head, from + head, static_cast<std::size_t>(size) - head);
        return size;
    }

    bool caused_failure() const { return failed_; }

private:
    // A buffer too small ends the run; the caller then learns the length it needs.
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
        if (failure != 0) {
            failed_ = true;
            throw EInOutError::system(failure);
        }
    }
    std::int64_t size() const override { return size_; }
    bool caused_failure() const { return failed_; }

private:
    velmora_read_fn read_;
    void* reader_;
    std::int64_t size_;
    bool failed_ = false;
};

// The model in memory, as convert_as_status asks of its input.
class BytesSource {
public:
    explicit BytesSource(MemorySource& source) : source_(source) {}
    MemorySource& source() { return source_; }
    bool caused_failure() const { return false; }  // no callback that fails

private:
    MemorySource& source_;
};

ModelSource& source_of(ReaderSource& source) { return source; }
ModelSource& source_of(BytesSource& source) { return source.source(); }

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
    bool caused_failure() const { return failed_; }

private:
    velmora_write_fn write_;
    void* writer_;
    bool failed_ = false;
};

// Keeps nothing: a run that only measures the file, or finds whether the model converts.
class MeasuringSink final : public ModelSink {
public:
    void write_at(std::int64_t, const std::uint8_t*, std::size_t) override {}
    bool caused_failure() const { return false; }
};

// The file to the caller's writer in its own order, from runs that write it in theirs: a
// run passes on the writes that continue the file where it stands and drops the others,
// which an earlier run passed on or a later one will. Runs of one model write the same bytes.
class InOrderSink final : public ModelSink {
public:
    InOrderSink(velmora_write_fn write, void* writer) : writer_(write, writer) {}
    void write_at(std::int64_t offset, const std::uint8_t* data, std::size_t size) override {
        const std::int64_t end = offset + static_cast<std::int64_t>(size);
        if (offset > written_ || end <= written_) return;
        const std::int64_t skip = written_ - offset;
        writer_.write_at(written_, data + skip, size - static_cast<std::size_t>(skip));
        written_ = end;
    }
    std::int64_t written() const { return written_; }
    bool caused_failure() const { return writer_.caused_failure(); }

private:
    WriterSink writer_;
    std::int64_t written_ = 0;
};

// Keeps a failure's message and number in the context, for velmora_error_message and
// velmora_error_number, and returns its status.
velmora_status record_failure(velmora_context& c, velmora_status status, const std::string& message, int number = 0) {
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

// A read at a negative offset, which only a section's offset in the header makes: the model
// is invalid, and the message names the first such offset in the order the run reads them.
velmora_status negative_offset(velmora_context& c, ModelSource& input) {
    std::string field = "a section's offset";
    std::int32_t value = -1;
    try {
        std::uint8_t raw[DKM_HEADER_SIZE];
        input.read_at(0, raw, DKM_HEADER_SIZE);
        const DkmHeader dkm = load_dkm_header(raw);
        for (std::int32_t DkmHeader::*member :
             {&DkmHeader::ofs_glcmds, &DkmHeader::ofs_frames, &DkmHeader::ofs_tris, &DkmHeader::ofs_st}) {
            if (dkm.*member < 0) {
                field = field_name(member);
                value = dkm.*member;
                break;
            }
        }
    } catch (const Error&) {  // the header was read before; a reader that fails now has the message it had
    }
    return record_failure(c, VELMORA_ERROR_INVALID_MODEL,
                          "Invalid model header: " + field + " is " + std::to_string(value));
}

// The conversion of input into output in the context, with everything it can raise turned into
// a status. A failure of the reads and writes is the output's when the sink caused it (its
// writer's callback, or a buffer too small), the reader's when the source caused it.
template <typename Source, typename Sink>
velmora_status convert_as_status(velmora_context& c, Source& source, Sink& output, const SkinSettings& skin) {
    ModelSource& input = source_of(source);
    try {
        LineConsole console(c.lines);
        if (!c.conversion.convert(input, output, ConversionContext::ANY_VERSION, skin, console)) {
            std::uint8_t header[DKM_HEADER_SIZE];
            input.read_at(0, header, DKM_HEADER_SIZE);
            return record_failure(c, VELMORA_ERROR_VERSION,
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
        if (output.caused_failure()) return record_failure(c, VELMORA_ERROR_WRITE, e.what(), e.code());
        if (source.caused_failure()) return record_failure(c, VELMORA_ERROR_READ, e.what(), e.code());
        if (e.code() == EInOutError::READ_BEYOND_END)
            return record_failure(c, VELMORA_ERROR_TRUNCATED, e.what(), e.code());
        return negative_offset(c, input);  // the one other failure of a read that lies inside the library
    } catch (const EOverflow& e) {
        return record_failure(c, VELMORA_ERROR_OVERFLOW, e.what());
    } catch (const EInvalidOp& e) {
        return record_failure(c, VELMORA_ERROR_INVALID_OP, e.what());
    } catch (const EOutOfMemory& e) {
        return record_failure(c, VELMORA_ERROR_OUT_OF_MEMORY, e.what());
    } catch (const std::bad_alloc&) {
        return record_failure(c, VELMORA_ERROR_OUT_OF_MEMORY, "Out of memory");
    } catch (const Error& e) {  // EInvalidModel; no other kind is raised inside a conversion
        return record_failure(c, VELMORA_ERROR_INVALID_MODEL, e.what());
    }
}

// The context for one call that converts, held from its first step to its last. A context
// that is converting already (a call from one of its own callbacks, or from another thread
// at the same time) is not held, and left as it is: its buffers and what it reports are the
// running conversion's. A held one is readied: what the last call left goes, so that no
// failure of this one (a null pointer, the skin's name) shows the last model's lines or
// warnings.
class Held {
public:
    explicit Held(velmora_context* c)
        : c_(c != nullptr && !c->converting.exchange(true, std::memory_order_acquire) ? c : nullptr) {
        if (c_ == nullptr) return;
        c_->lines.clear();
        c_->warnings.clear();
        c_->message.clear();
        c_->number = 0;
    }
    ~Held() {
        if (c_ != nullptr) c_->converting.store(false, std::memory_order_release);
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    bool held() const { return c_ != nullptr; }

private:
    velmora_context* c_;
};

// convert_as_status with none of its warnings kept when it fails (its lines up to the failure stay),
// and the file's length in *md2_size when it succeeds.
template <typename Source, typename Sink, typename Size>
velmora_status convert_for_call(velmora_context& c, Source& input, Sink& output, const SkinSettings& skin,
                                Size* md2_size) {
    const velmora_status status = convert_as_status(c, input, output, skin);
    if (status == VELMORA_OK) *md2_size = static_cast<Size>(c.conversion.facts().header.ofs_end);
    else c.warnings.clear();
    return status;
}

// The caller's skin, or VELMORA_ERROR_OUT_OF_MEMORY for no memory for its name.
velmora_status skin_in(velmora_context& c, std::int32_t width, std::int32_t height, const char* name,
                       SkinSettings& skin) {
    try {
        skin = skin_of(width, height, name);
        return VELMORA_OK;
    } catch (const std::bad_alloc&) {
        return record_failure(c, VELMORA_ERROR_OUT_OF_MEMORY, "Out of memory");
    }
}

// Whether the bytes [a, a + a_size) and [b, b + b_size) share one.
bool overlap(const void* a, std::size_t a_size, const void* b, std::size_t b_size) {
    const auto x = reinterpret_cast<std::uintptr_t>(a);
    const auto y = reinterpret_cast<std::uintptr_t>(b);
    if (a_size == 0 || b_size == 0) return false;
    return x <= y ? y - x < a_size : x - y < b_size;
}

}  // namespace

extern "C" {

const char* velmora_status_message(velmora_status status) {
    switch (c_enum_value(status)) {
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
        case VELMORA_ERROR_BUFFER_TOO_SMALL: return "The buffer is too small";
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
    const Held held(context);
    if (!held.held()) return VELMORA_ERROR_ARGUMENT;
    velmora_context& c = *context;
    if (md2_size == nullptr || (model == nullptr && model_size > 0) || (md2 == nullptr && md2_capacity > 0))
        return record_failure(c, VELMORA_ERROR_ARGUMENT, "Invalid argument: a null pointer for bytes or the size");
    // The file's sections are written before the model is read to its end, and not in the
    // model's order: no overlap gives the program's bytes.
    if (overlap(model, model_size, md2, md2_capacity))
        return record_failure(c, VELMORA_ERROR_ARGUMENT,
                              "Invalid argument: the buffer for the MD2 file overlaps the model");
    SkinSettings skin;
    if (skin_in(c, skin_width, skin_height, skin_name, skin) != VELMORA_OK) return VELMORA_ERROR_OUT_OF_MEMORY;
    MemorySource memory(static_cast<const std::uint8_t*>(model), model_size);
    BytesSource input(memory);
    BufferSink output(static_cast<std::uint8_t*>(md2), md2_capacity, memory);
    const velmora_status status = convert_for_call(c, input, output, skin, md2_size);
    if (status != VELMORA_ERROR_WRITE) return status;
    // The buffer is too small. A run that keeps nothing tells the length it needs, or that
    // the model fails further on, which is then what the call says.
    c.lines.clear();
    MeasuringSink measure;
    std::size_t needed = 0;
    const velmora_status measured = convert_for_call(c, input, measure, skin, &needed);
    if (measured != VELMORA_OK) return measured;
    c.warnings.clear();
    *md2_size = needed;
    return record_failure(
        c, VELMORA_ERROR_BUFFER_TOO_SMALL,
        "The MD2 file needs " + std::to_string(needed) + " bytes; the buffer holds " + std::to_string(md2_capacity));
}

size_t velmora_default_skin_name(const char* path, char* name, size_t capacity) {
    if (name == nullptr) capacity = 0;
    if (capacity > 0) name[0] = '\0';
    if (path == nullptr) return 0;
    try {
        const std::string skin = replace_extension(path, ".pcx");
        if (capacity > 0) {
            const std::size_t kept = std::min(skin.size(), capacity - 1);
            std::memcpy(name, skin.data(), kept);
            name[kept] = '\0';
        }
        return skin.size();
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

velmora_status velmora_convert_stream(velmora_context* context, velmora_read_fn read, void* reader, uint64_t model_size,
                                      velmora_write_fn write, void* writer, uint64_t* md2_size, int32_t skin_width,
                                      int32_t skin_height, const char* skin_name) {
    if (md2_size != nullptr) *md2_size = 0;
    const Held held(context);
    if (!held.held()) return VELMORA_ERROR_ARGUMENT;
    velmora_context& c = *context;
    if (md2_size == nullptr || read == nullptr || write == nullptr)
        return record_failure(c, VELMORA_ERROR_ARGUMENT, "Invalid argument: a null pointer for a callback or the size");
    SkinSettings skin;
    if (skin_in(c, skin_width, skin_height, skin_name, skin) != VELMORA_OK) return VELMORA_ERROR_OUT_OF_MEMORY;
    ReaderSource input(read, reader, model_size);
    WriterSink output(write, writer);
    return convert_for_call(c, input, output, skin, md2_size);
}

velmora_status velmora_convert_stream_in_order(velmora_context* context, velmora_read_fn read, void* reader,
                                               uint64_t model_size, velmora_write_fn write, void* writer,
                                               uint64_t* md2_size, int32_t skin_width, int32_t skin_height,
                                               const char* skin_name) {
    if (md2_size != nullptr) *md2_size = 0;
    const Held held(context);
    if (!held.held()) return VELMORA_ERROR_ARGUMENT;
    velmora_context& c = *context;
    if (md2_size == nullptr || read == nullptr || write == nullptr)
        return record_failure(c, VELMORA_ERROR_ARGUMENT, "Invalid argument: a null pointer for a callback or the size");
    SkinSettings skin;
    if (skin_in(c, skin_width, skin_height, skin_name, skin) != VELMORA_OK) return VELMORA_ERROR_OUT_OF_MEMORY;
    // The first run writes nothing: it finds whether the model converts, and the layout, so
    // that the header can go first. Its lines and warnings are what the call reports.
    ReaderSource input(read, reader, model_size);
    MeasuringSink measure;
    std::uint64_t length = 0;
    const velmora_status measured = convert_for_call(c, input, measure, skin, &length);
    if (measured != VELMORA_OK) return measured;
    std::vector<std::string> lines;
    std::vector<Warning> warnings;
    std::uint8_t header[MD2_HEADER_SIZE];
    try {
        lines = c.lines;
        warnings = c.warnings;
    } catch (const std::bad_alloc&) {
        return record_failure(c, VELMORA_ERROR_OUT_OF_MEMORY, "Out of memory");
    }
    store_md2_header(header, c.conversion.facts().header);
    // The header, then runs that each write the file further: two, as the run writes its
    // sections, the GL list and the triangles in the first, the frames and the rest in the
    // second.
    InOrderSink output(write, writer);
    velmora_status status = VELMORA_OK;
    try {
        output.write_at(0, header, MD2_HEADER_SIZE);
    } catch (const EInOutError& e) {
        status = record_failure(c, VELMORA_ERROR_WRITE, e.what(), e.code());
    }
    while (status == VELMORA_OK && static_cast<std::uint64_t>(output.written()) < length) {
        const std::int64_t before = output.written();
        c.lines.clear();
        c.warnings.clear();
        status = convert_as_status(c, input, output, skin);
        if (status == VELMORA_OK && output.written() == before)
            status = record_failure(c, VELMORA_ERROR_INVALID_MODEL, "Invalid model: a run of it wrote other bytes");
    }
    c.lines.swap(lines);
    if (status != VELMORA_OK) {
        c.warnings.clear();
        return status;
    }
    c.warnings.swap(warnings);
    *md2_size = length;
    return VELMORA_OK;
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
