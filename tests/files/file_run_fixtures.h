// What the tests of the runs on real files share: the operations and sections a fault can be
// put on, the run of a model through the fault-injecting file system with its outcome, and
// the older output it must keep.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sstream>

#include "driver.h"
#include "faulty_files.h"
#include "file_run.h"
#include "file_system.h"
#include "model_files.h"
#include "model_maker.h"
#include "platform_process.h"
#include "test_support.h"

namespace file_run_fixtures {

using namespace test_support;

using Lines = std::vector<std::string>;

// The places a fault can be put: each operation of the file system, and for reads and
// writes the section they are for.
enum class Op {
    None,
    OpenInput,
    InputStatus,
    Read,
    ShortRead,
    Create,
    Write,
    ShortWrite,
    SetPermissions,
    SetOwner,
    Copy,
    CopyRefused,
    Reserve,
    Flush,
    CloseInput,
    CloseOutput,
    Replace,
    FlushFolder
};
enum class Section { Any, Header, Gl, Frames, Triangles, Texcoords, Skin };

// The header word that says where a section starts, in a DKM model and in an MD2 file alike.
inline const char* offset_word(Section s) {
    switch (s) {
        case Section::Gl: return "ofs_glcmds";
        case Section::Frames: return "ofs_frames";
        case Section::Triangles: return "ofs_tris";
        case Section::Texcoords: return "ofs_st";
        case Section::Skin: return "ofs_skins";
        default: return nullptr;
    }
}

// Where a section starts in a header's bytes: 0 for the header itself, -1 for any.
inline std::int64_t section_offset(Section s, const Bytes& bytes,
                                   std::int32_t (*word)(const Bytes&, const std::string&)) {
    if (s == Section::Header) return 0;
    const char* name = offset_word(s);
    return name == nullptr ? -1 : word(bytes, name);
}

// The suite's fault-injecting file system over the platform's, its fault at one of the places
// above: reads and copies where a section of the input starts (of the three-vertex model, or
// of the one whose sections the system may copy), writes where one of the output does; the
// short forms deliver fewer bytes than asked for.
inline FaultyFiles faults(Op op = Op::None, Section section = Section::Any, std::int32_t version = 1,
                          bool aligned = false, const models::EInOutError& error = models::EInOutError(5)) {
    using Kind = FaultyFiles::Op;
    FaultyFiles files(files::platform_files());
    FaultyFiles::Fault& f = files.fault;
    f.error = error;
    const Bytes model = aligned ? aligned_three_vertex_model(version) : three_vertex_model(version);
    const std::int64_t in = section == Section::Skin ? -1 : section_offset(section, model, dkm_word);
    const std::int64_t out = section_offset(section, convert(model).md2, md2_word);
    switch (op) {
        case Op::None: break;
        case Op::OpenInput: f.op = Kind::OpenInput; break;
        case Op::InputStatus: f.op = Kind::InputStatus; break;
        case Op::Read: f = {Kind::Read, 0, in, false, error}; break;
        case Op::ShortRead: f = {Kind::Read, 0, in, true, error}; break;
        case Op::Create: f.op = Kind::Create; break;
        case Op::Write: f = {Kind::Write, 0, out, false, error}; break;
        case Op::ShortWrite: f = {Kind::Write, 0, out, true, error}; break;
        case Op::SetPermissions: f.op = Kind::SetPermissions; break;
        case Op::SetOwner: f.op = Kind::SetOwner; break;
        case Op::Copy: f = {Kind::Copy, 0, in, false, error}; break;
        case Op::CopyRefused: files.refuse_copies = true; break;
        case Op::Reserve: f.op = Kind::Reserve; break;
        case Op::Flush: f.op = Kind::Flush; break;
        case Op::CloseInput: f.op = Kind::CloseInput; break;
        case Op::CloseOutput: f.op = Kind::CloseOutput; break;
        case Op::Replace: f.op = Kind::Replace; break;
        case Op::FlushFolder: f.op = Kind::FlushFolder; break;
    }
    return files;
}

struct Outcome {
    Lines lines;
    std::string error_kind;  // empty when the run returned
    std::string error_message;
};

inline Outcome convert_file(const std::string& path, std::int32_t version, files::FileSystem& files,
                            const std::string& stdin_text = "") {
    std::ostringstream out;
    std::istringstream in(stdin_text);
    models::StreamConsole console(out, in);
    Outcome o;
    try {
        if (version == 1) files::convert_version1_model(path, models::SkinSettings{}, console, files);
        else files::convert_version2_model(path, models::SkinSettings{}, console, files);
    } catch (const models::Error& e) {
        o.error_kind = e.kind();
        o.error_message = e.what();
    }
    o.lines = split_lines(out.str());
    return o;
}

inline Bytes expected_md2(std::int32_t version) { return convert(three_vertex_model(version)).md2; }

inline const Bytes OLD_OUTPUT = {'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e'};

}  // namespace file_run_fixtures
