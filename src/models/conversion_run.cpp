#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <istream>
#include <memory>
#include <new>
#include <ostream>
#include <string>

#include "byte_order.h"
#include "file_system.h"
#include "models.h"

namespace models {

void write_line(std::ostream& out, const std::string& line) {
    out << line << '\n';
    out.flush();  // whole before the program goes on or waits
    if (!out) throw EInOutError(EInOutError::DISK_FULL);
}

void wait_for_line(std::istream& in) {
    std::string discarded;
    std::getline(in, discarded);
    if (in.bad()) throw EInOutError::from_errno(errno != 0 ? errno : EIO);
    in.clear();  // the end of input is an answer too
}

void convert_triangle(const std::uint8_t* source, std::uint8_t* destination) {
    // index_xyz then index_st, each 16-bit word as it stands; the first 4 bytes are dropped
    std::memcpy(destination, source + 4, MD2_TRIANGLE_SIZE);
}

namespace {

// Section buffers. Large ones are mapped directly and populated in one go: a model's frames
// then cost one call instead of a page fault for every 4 KiB the read fills. Either kind is
// left uninitialised by the program: every byte is read or converted into before it is
// written.
struct BufferRelease {
    std::size_t mapped = 0;  // bytes mapped, or 0 for an array from new[]
    void operator()(std::uint8_t* p) const noexcept {
        if (mapped != 0)
            munmap(p, mapped);
        else
            delete[] p;
    }
};
using Buffer = std::unique_ptr<std::uint8_t[], BufferRelease>;

constexpr std::size_t LARGE = std::size_t{4} << 20;

Buffer allocate(std::int64_t size) {
    if (size <= 0) return Buffer(nullptr, BufferRelease{});
    const auto bytes = static_cast<std::size_t>(size);
    if (bytes >= LARGE) {
        const std::size_t mapped = bytes;
        void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (p == MAP_FAILED) throw EOutOfMemory("Out of memory");
        return Buffer(static_cast<std::uint8_t*>(p), BufferRelease{mapped});
    }
    try {
        return Buffer(new std::uint8_t[bytes], BufferRelease{});
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory("Out of memory");
    }
}

// Seeks to a section, then reads it into a new buffer with room for extra bytes behind it.
// A section that runs past the end of the input fails as its read would, but before
// memory is made for it, so a lying header cannot ask for more than the file holds.
Buffer read_section(ModelSource& input, std::int32_t offset, std::int32_t size, std::int32_t extra = 0) {
    input.seek(offset);
    if (size > 0 && (offset > input.size() || size > input.size() - offset))
        throw EInOutError(EInOutError::READ_BEYOND_END);
    Buffer buffer = allocate(std::int64_t{size} + extra);
    input.read(buffer.get(), size);
    return buffer;
}

void write_section(ModelSink& output, const Buffer& buffer, std::int64_t size) {
    if (size > 0) output.write(buffer.get(), static_cast<std::size_t>(size));
}

}  // namespace

bool convert_model(ModelSource& input, ModelSink& output, std::int32_t expected_version,
                   const SkinSettings& skin, Console& console) {
    std::uint8_t raw_header[DKM_HEADER_SIZE];
    input.seek(0);
    input.read(raw_header, DKM_HEADER_SIZE);
    const DkmHeader dkm = load_dkm_header(raw_header);
    if (dkm.version != expected_version) {
        write_line(console.out, "Wrong model version: " + std::to_string(dkm.version));
        wait_for_line(console.in);
        return false;
    }
    check_dkm_header(dkm);  // from here on every size below fits its type

    Md2Header md2{};
    make_md2_header(dkm, skin, md2);
    if (expected_version == 2) write_line(console.out, "Version 2: Possible loss of precision");

    // GL commands. A zero word follows the section, so a list that fills it without its
    // closing 0 still ends there.
    const std::int32_t gl_words = dkm.num_glcmds + 1;
    const Buffer gl_in =
        read_section(input, dkm.ofs_glcmds, GL_COMMAND_WORD_SIZE * dkm.num_glcmds, GL_COMMAND_WORD_SIZE);
    store_u32_le(gl_in.get() + GL_COMMAND_WORD_SIZE * std::size_t(dkm.num_glcmds), 0);
    const Buffer gl_out = allocate(std::int64_t{GL_COMMAND_WORD_SIZE} * gl_words);
    md2.num_glcmds = convert_gl_commands(gl_in.get(), gl_words, gl_out.get(), console.out);

    // Frames: version 1 already has the MD2 layout; version 2 is requantised frame by frame.
    const std::int32_t frame_bytes = dkm.num_frames * dkm.framesize;
    const Buffer frames_in = read_section(input, dkm.ofs_frames, frame_bytes);
    Buffer frames_out(nullptr, BufferRelease{});
    if (expected_version == 2) {
        md2.framesize = FRAME_HEADER_SIZE + MD2_VERTEX_SIZE * dkm.num_xyz;
        frames_out = allocate(std::int64_t{dkm.num_frames} * md2.framesize);
        for (std::int32_t i = 0; i < dkm.num_frames; ++i)
            convert_frame(frames_in.get() + std::size_t(i) * std::size_t(dkm.framesize),
                          frames_out.get() + std::size_t(i) * std::size_t(md2.framesize), dkm.num_xyz);
    }

    const Buffer tris_in = read_section(input, dkm.ofs_tris, DKM_TRIANGLE_SIZE * dkm.num_tris);
    const Buffer tris_out = allocate(std::int64_t{MD2_TRIANGLE_SIZE} * dkm.num_tris);
    for (std::int32_t i = 0; i < dkm.num_tris; ++i)
        convert_triangle(tris_in.get() + std::size_t(i) * DKM_TRIANGLE_SIZE,
                         tris_out.get() + std::size_t(i) * MD2_TRIANGLE_SIZE);

    const Buffer texcoords = read_section(input, dkm.ofs_st, TEXCOORD_SIZE * dkm.num_st);

    layout_md2(md2);
    std::uint8_t raw_md2[MD2_HEADER_SIZE];
    store_md2_header(raw_md2, md2);
    output.write(raw_md2, MD2_HEADER_SIZE);
    write_section(output, gl_out, std::int64_t{GL_COMMAND_WORD_SIZE} * md2.num_glcmds);
    write_section(output, tris_out, std::int64_t{MD2_TRIANGLE_SIZE} * md2.num_tris);
    write_section(output, expected_version == 2 ? frames_out : frames_in,
                  std::int64_t{md2.num_frames} * md2.framesize);
    write_section(output, texcoords, std::int64_t{TEXCOORD_SIZE} * md2.num_st);
    output.write(skin.skinName, SKIN_NAME_SIZE);
    return true;
}

// ---------------------------------------------------------------------------------------

void MemorySource::seek(std::int64_t offset) {
    if (offset < 0) throw EInOutError::from_errno(EINVAL);  // as the system's seek
    position_ = offset;
}

void MemorySource::read(std::uint8_t* destination, std::int32_t size) {
    if (size <= 0) return;
    if (position_ > static_cast<std::int64_t>(size_) || size > static_cast<std::int64_t>(size_) - position_)
        throw EInOutError(EInOutError::READ_BEYOND_END);
    std::memcpy(destination, data_ + position_, static_cast<std::size_t>(size));
    position_ += size;
}

namespace {

class MemorySink final : public ModelSink {
public:
    explicit MemorySink(std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
    void write(const std::uint8_t* data, std::size_t size) override {
        bytes_.insert(bytes_.end(), data, data + size);
    }

private:
    std::vector<std::uint8_t>& bytes_;
};

// Whether writing output_path would replace the input: an input named ".md2" in any case
// (the output name is then the input's own on a file system that ignores case), or an
// output that is a second name of the input file.
bool replaces_input(const std::string& path, const std::string& output_path, FileSystem& files) {
    if (path.size() >= 4) {
        std::string ending = path.substr(path.size() - 4);
        for (char& c : ending) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (ending == ".md2") return true;
    }
    struct ::stat input {}, output {};
    return files.stat(path.c_str(), &input) == 0 && files.stat(output_path.c_str(), &output) == 0 &&
           input.st_dev == output.st_dev && input.st_ino == output.st_ino;
}

void convert_file(const std::string& path, std::int32_t version, const SkinSettings& skin,
                  Console& console, FileSystem& files) {
    if (!files.file_exists(path)) {
        // The file was there when its version was read; it has gone since.
        if (version == 2) {
            write_line(console.out, "file not found");
            wait_for_line(console.in);
        }
        return;
    }
    write_line(console.out, version == 1 ? "Opening files..." : "Opening files");

    const std::string output_path = replace_extension(path, ".md2");
    if (replaces_input(path, output_path, files))
        throw EInvalidArgument("The output file " + output_path + " would replace the input");

    InputFile input(files, path);
    OutputFile output(files, output_path);
    const bool converted = convert_model(input, output, version, skin, console);
    input.close();
    if (converted)
        output.commit();
    else
        output.discard();
}

}  // namespace

std::vector<std::uint8_t> convert_model_in_memory(const std::uint8_t* data, std::size_t size,
                                                  const SkinSettings& skin, Console& console) {
    if (size < static_cast<std::size_t>(DKM_HEADER_SIZE)) throw EInOutError(EInOutError::READ_BEYOND_END);
    const std::int32_t version = load_dkm_header(data).version;
    std::vector<std::uint8_t> md2;
    if (version != 1 && version != 2) return md2;
    MemorySource input(data, size);
    MemorySink output(md2);
    convert_model(input, output, version, skin, console);
    return md2;
}

void convert_version1_model(const std::string& path, const SkinSettings& skin, Console& console,
                            FileSystem& files) {
    convert_file(path, 1, skin, console, files);
}

void convert_version2_model(const std::string& path, const SkinSettings& skin, Console& console,
                            FileSystem& files) {
    convert_file(path, 2, skin, console, files);
}

}  // namespace models
