// Fixtures shared by the tests: byte images of small models, in-memory runs, scratch folders.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "models.h"

namespace test_support {

using Bytes = std::vector<std::uint8_t>;

void put_u32(Bytes& bytes, std::size_t at, std::uint32_t value);
void put_i32(Bytes& bytes, std::size_t at, std::int32_t value);
std::uint32_t get_u32(const Bytes& bytes, std::size_t at);
std::int32_t get_i32(const Bytes& bytes, std::size_t at);
std::uint32_t float_bits(float value);

// The program's documented lines, as every test and the fuzzer read them: the banner, always
// first, and the usage text after it.
inline const std::string BANNER = "Velmora convert Daikatana models to Quake 2 models";
std::vector<std::string> usage();
std::vector<std::string> banner_and_usage();
// The lines after the usage that --help adds: where the manual and the documents are.
std::vector<std::string> where_to_read();
// The kind of error that line names when it is the first line of the fatal report,
// "Exception <kind> in module <module> at 0x<code address>.", with a CR behind it as on
// Windows or none; empty for any other line.
std::string report_kind(const std::string& line, const std::string& module = "Velmora");

// Header words by the names the field tables give them; an unknown name throws.
std::int32_t dkm_word(const Bytes& dkm, const std::string& name);
void set_dkm_word(Bytes& dkm, const std::string& name, std::int32_t value);
std::int32_t md2_word(const Bytes& md2, const std::string& name);
// Where the word of that name stands in its header.
std::size_t dkm_offset(const std::string& name);
std::size_t md2_offset(const std::string& name);
// Every word of an MD2 header, in file order.
std::vector<std::int32_t> md2_header_words(const Bytes& md2);
// The bytes of a model or file at one section: from the offset that the header word
// offset_word names, size bytes.
Bytes dkm_section(const Bytes& dkm, const std::string& offset_word, std::size_t size);
Bytes md2_section(const Bytes& md2, const std::string& offset_word, std::size_t size);

// The three-vertex model: two frames, one triangle, three texture coordinates and one GL
// command of three vertices, each section behind the one before it. Version 1 is 264 bytes
// with its GL commands at 212, version 2 is 270 bytes with them at 218; both convert to an
// MD2 file of 304 bytes.
Bytes three_vertex_model(std::int32_t version);

// The three-vertex model with its frames and texture coordinates moved to the places in
// their pages that the MD2 file has them at (frames at 4096 + 124, texture coordinates at
// 8192 + 228), the only places the run hands a section to the system's copy. It converts to
// the same file.
constexpr std::int64_t ALIGNED_FRAMES = 4096 + 124;
constexpr std::int64_t ALIGNED_TEXCOORDS = 8192 + 228;
Bytes aligned_three_vertex_model(std::int32_t version);

// Where a frame's scale component (axis 0 x, 1 y, 2 z) stands in a DKM model, and where a
// triangle's first vertex index (index_xyz) and first texture coordinate index (index_st).
std::size_t frame_scale_at(const Bytes& dkm, std::size_t frame, std::size_t axis);
std::size_t triangle_index_xyz_at(const Bytes& dkm, std::size_t triangle);
std::size_t triangle_index_st_at(const Bytes& dkm, std::size_t triangle);

// The words of the three-vertex model's GL command, followed by the 0 word.
std::vector<std::uint32_t> three_vertex_gl_words();

// The result of one in-memory conversion: the MD2 file and the console lines.
struct Converted {
    Bytes md2;
    std::vector<std::string> lines;
};
Converted convert(const Bytes& dkm, const models::SkinSettings& skin = {});
// Skin settings left at their defaults but for the skin name.
models::SkinSettings named(const std::string& name);

// The MD2 file of a valid model as the record conversions make it with every section held
// whole in memory at once: the reference for the streamed runs.
Bytes whole_section_md2(const Bytes& dkm, const models::SkinSettings& skin);

std::vector<std::string> split_lines(const std::string& text);

#ifndef _WIN32
// What the POSIX platform file of this build does beyond plain POSIX, where Linux lets it: a
// plain POSIX build (VELMORA_PLAIN_POSIX, and macOS and the BSDs) does none of it.
// It keeps POSIX access lists, as Linux's extended attributes.
constexpr bool PLATFORM_KEEPS_ACCESS_LISTS = VELMORA_HAVE_LINUX_XATTR && VELMORA_HAVE_O_PATH;
// It hands unchanged sections to the system's copy.
constexpr bool PLATFORM_COPIES_IN_SYSTEM = VELMORA_HAVE_COPY_FILE_RANGE;
// It looks at a name without opening what stands there (O_PATH): a pipe that takes the
// input's name between the look and the open is never opened. Without, it is opened
// without waiting and closed unread, and its writer wakes.
constexpr bool PLATFORM_LOOKS_WITHOUT_OPENING = VELMORA_HAVE_O_PATH;
#endif

// The extended attribute that holds a file's POSIX access list.
inline const char* const ACCESS_LIST_ATTRIBUTE = "system.posix_acl_access";
// A POSIX access list in the kernel's own form (the value of ACCESS_LIST_ATTRIBUTE):
// user::rw- user:<user>:<rights> group::r-- mask::rw- other::---, where a named user may
// have more than the group. A version word, then a tag, permissions and id for each entry.
Bytes posix_access_list(std::uint32_t user, std::uint32_t rights = 6);

// A new empty folder, removed with everything in it at the end of the scope.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // The names in the folder, sorted.
    std::vector<std::string> names() const { return names_of(path_); }
    static std::vector<std::string> names_of(const std::string& folder);

private:
    std::string path_;
};

// How start_program starts a program: in a folder, its standard streams on descriptors of the
// caller's (-1: /dev/null; every other descriptor is closed for it), with its limits.
struct Launch {
    std::string dir = ".";
    int in = -1, out = -1, err = -1;
    std::vector<std::pair<std::string, std::string>> environment;  // set for the program alone
    unsigned timeout_seconds = 60;    // then SIGALRM ends it, a hang showing as 128 + 14 (0: never)
    unsigned long address_space = 0;  // a limit in bytes, or 0 for none
    unsigned long file_size = 0;      // the largest file it may write (ulimit -f), or 0 for no limit
    int ignored_signal = 0;           // a stop ignored when it starts, as nohup or a background job sets it
};

// A program run in a folder, with its exit status (128 + signal when one ended it).
struct Result {
    int status = -1;
    std::vector<std::string> out;  // standard output, by lines
    std::string err;
};
// How run_program runs it: started as a Launch says, apart from the folder and the streams,
// which run_program sets itself.
struct Options : Launch {
    static Options with_limit(unsigned long bytes) {
        Options o;
        o.address_space = bytes;
        return o;
    }
    std::string stdin_text;
    bool stdout_to_dev_full = false;
    bool stdout_to_closed_pipe = false;  // a pipe whose reading end is already closed
};
Result run_program(const std::string& program, const std::string& dir, const std::vector<std::string>& args,
                   const Options& options = {});

// The one fork and exec of the tests: starts program (found on the PATH when it has no '/')
// with words after its own name, and returns once the program itself runs (exec has
// replaced the child), so that a signal sent next reaches the program. Throws when it cannot
// be started.
int start_program(const std::string& program, const std::vector<std::string>& words, const Launch& launch);
// Starts body in a child process, a copy of this one, which ends with body's result.
int start_child(const std::function<int()>& body);
// Waits for a child: its exit status, or 128 + the signal that ended it.
int wait_for(int pid);
// Whether a child has ended, looked at without waiting: once it has, it is reaped and status
// is what wait_for would have given.
bool has_ended(int pid, int& status);
// A child that has not ended yet, looked at without waiting (and reaped when it has).
bool still_running(int pid);
// start_child and wait_for in one.
int in_child(const std::function<int()>& body);

// Makes this process act as another user (no account needed), with these supplementary
// groups alone, for good: real, effective and saved ids all change. False when it may not.
bool become(std::uint32_t user, std::uint32_t group, const std::vector<std::uint32_t>& groups = {});
// Runs what in a child process that acts as another user (no account needed), and says
// whether it ended well. Only root may; others get false.
bool as_user(std::uint32_t user, std::uint32_t group, const std::function<bool()>& what,
             const std::vector<std::uint32_t>& groups = {});
bool running_as_root();

void write_file(const std::string& path, const Bytes& bytes);
Bytes read_file(const std::string& path);
bool exists(const std::string& path);

}  // namespace test_support
