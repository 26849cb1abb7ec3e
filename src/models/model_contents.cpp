// What a DKM model holds beyond the sections of the single-file conversion: its skin list and
// its surfaces, the engine's rule for surfaces it never draws, and Quake 2's table of normals.
#include <string>
#include <vector>

#include "byte_order.h"
#include "port.h"

namespace models {

namespace {

// Reads a fixed-width name: at most size bytes, stopping at the first zero. A name that fills the
// whole field with no terminator is still taken whole, and nothing past the field is read.
std::string name_field(const std::uint8_t* p, std::size_t size) {
    std::size_t length = 0;
    while (length < size && p[length] != 0) ++length;
    return std::string(reinterpret_cast<const char*>(p), length);
}

// Where count records of record_size bytes start, once they are known to lie in the data.
const std::uint8_t* section(const std::uint8_t* data, std::size_t size, const char* what, std::int32_t count,
                            std::int32_t offset, std::int32_t record_size) {
    // A negative count is refused outright rather than being treated as an empty section.
    if (count < 0) throw EInvalidModel(std::string("Invalid model: ") + what + " count " + std::to_string(count));
    // Formed in 64 bits, so a count as large as INT32_MAX times the record size cannot overflow.
    const std::int64_t bytes = std::int64_t{count} * record_size;
    const auto file = static_cast<std::int64_t>(size);
    // Checked as offset within the file first, then bytes within what remains after it, so no sum
    // can overflow. An empty section skips the check, so its offset may hold anything. Example: a
    // file of 1000 bytes, offset 900 and 3 records of 64 bytes raises, because 192 > 100.
    if (bytes > 0 && (offset < 0 || offset > file || bytes > file - offset))
        throw EInvalidModel(std::string("Invalid model: ") + std::to_string(count) + " " + what + " of " +
                            std::to_string(record_size) + " bytes at " + std::to_string(offset) +
                            " lie outside the file of " + std::to_string(file) + " bytes");
    // An empty section gets the data start back, so no pointer is ever formed from an offset that
    // was not checked.
    return data + (bytes > 0 ? offset : 0);
}

}  // namespace

bool surface_hidden(const std::string& name) {
    // As the engine tests the name: with strstr, so in the case it is written.
    const auto holds = [&](const char* part) { return name.find(part) != std::string::npos; };
    // Hidden if the name contains "nd_" or "hp_" anywhere, or contains "remove" without "chrome"
    // or "shiny". For example, "door_remove" is hidden while "remove_chrome" is drawn.
    return holds("nd_") || holds("hp_") || (holds("remove") && !holds("chrome") && !holds("shiny"));
}

namespace {

void require_header(std::size_t size) {
    // Each reader checks this on its own, so each one can be called alone on raw bytes.
    if (size < static_cast<std::size_t>(DKM_HEADER_SIZE))
        throw EInvalidModel("Invalid model: a file of " + std::to_string(size) + " bytes is shorter than its header");
}

}  // namespace

std::vector<std::string> read_model_skins(const std::uint8_t* data, std::size_t size) {
    require_header(size);
    // The count and offset are read straight from their header positions, without loading the
    // whole header.
    const std::int32_t num_skins = load_i32_le(data + DKM_NUM_SKINS);
    const std::uint8_t* skins =
        section(data, size, "skin names", num_skins, load_i32_le(data + DKM_OFS_SKINS), SKIN_NAME_SIZE);
    // The count is bounded by the file's length now, so the list cannot ask for more.
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(num_skins));
    for (std::int32_t i = 0; i < num_skins; ++i)
        names.push_back(name_field(skins + std::int64_t{SKIN_NAME_SIZE} * i, SKIN_NAME_SIZE));
    return names;
}

bool model_surfaces_inside(const std::uint8_t* data, std::size_t size) {
    // The same test that read_model_surfaces applies through require_header and section, but
    // answered as a bool: a file shorter than its header is false, not an error.
    if (size < static_cast<std::size_t>(DKM_HEADER_SIZE)) return false;
    const std::int64_t count = load_i32_le(data + DKM_NUM_SURFACES);
    const std::int64_t offset = load_i32_le(data + DKM_OFS_SURFACES);
    const auto file = static_cast<std::int64_t>(size);
    // The values widen to 64 bits, so count * DKM_SURFACE_SIZE cannot overflow. A zero count is
    // inside whatever its offset, and a negative count is outside, just as section refuses it.
    return count == 0 || (count > 0 && offset >= 0 && offset <= file && count * DKM_SURFACE_SIZE <= file - offset);
}

std::vector<DkmSurface> read_model_surfaces(const std::uint8_t* data, std::size_t size) {
    require_header(size);
    const std::int32_t num_surfaces = load_i32_le(data + DKM_NUM_SURFACES);
    const std::uint8_t* records =
        section(data, size, "surfaces", num_surfaces, load_i32_le(data + DKM_OFS_SURFACES), DKM_SURFACE_SIZE);
    std::vector<DkmSurface> surfaces;
    // section has already refused a negative count, so this cast cannot wrap. The file's length
    // bounds the count.
    surfaces.reserve(static_cast<std::size_t>(num_surfaces));
    for (std::int32_t i = 0; i < num_surfaces; ++i) {
        const std::uint8_t* p = records + std::int64_t{DKM_SURFACE_SIZE} * i;
        DkmSurface s;
        // Only the name and these five words are read, each at its own offset in the record. Any
        // other bytes of the record are skipped.
        s.name = name_field(p, DKM_SURFACE_NAME_SIZE);
        s.flags = load_i32_le(p + DKM_SURFACE_FLAGS);
        s.skinindex = load_i32_le(p + DKM_SURFACE_SKININDEX);
        s.skinwidth = load_i32_le(p + DKM_SURFACE_SKINWIDTH);
        s.skinheight = load_i32_le(p + DKM_SURFACE_SKINHEIGHT);
        s.num_uvframes = load_i32_le(p + DKM_SURFACE_NUM_UVFRAMES);
        surfaces.push_back(std::move(s));
    }
    return surfaces;
}

ModelContents read_model_contents(const std::uint8_t* data, std::size_t size) {
    require_header(size);
    ModelContents m;
    // The version word at byte 4 is stored without any check, so contents can be read for any
    // version value.
    m.version = load_i32_le(data + 4);
    // Skins are read before surfaces, so a model with both sections out of range raises the skin
    // error.
    m.skins = read_model_skins(data, size);
    m.surfaces = read_model_surfaces(data, size);
    return m;
}

// Quake 2's anorms.h, in its order: the index a vertex's lightnormalindex names.
const float VERTEX_NORMALS[NUM_VERTEX_NORMALS][3] = {
    {-0.525731f, 0.000000f, 0.850651f},   {-0.442863f, 0.238856f, 0.864188f},   {-0.295242f, 0.000000f, 0.955423f},
    {-0.309017f, 0.500000f, 0.809017f},   {-0.162460f, 0.262866f, 0.951056f},   {0.000000f, 0.000000f, 1.000000f},
    {0.000000f, 0.850651f, 0.525731f},    {-0.147621f, 0.716567f, 0.681718f},   {0.147621f, 0.716567f, 0.681718f},
    {0.000000f, 0.525731f, 0.850651f},    {0.309017f, 0.500000f, 0.809017f},    {0.525731f, 0.000000f, 0.850651f},
    {0.295242f, 0.000000f, 0.955423f},    {0.442863f, 0.238856f, 0.864188f},    {0.162460f, 0.262866f, 0.951056f},
    {-0.681718f, 0.147621f, 0.716567f},   {-0.809017f, 0.309017f, 0.500000f},   {-0.587785f, 0.425325f, 0.688191f},
    {-0.850651f, 0.525731f, 0.000000f},   {-0.864188f, 0.442863f, 0.238856f},   {-0.716567f, 0.681718f, 0.147621f},
    {-0.688191f, 0.587785f, 0.425325f},   {-0.500000f, 0.809017f, 0.309017f},   {-0.238856f, 0.864188f, 0.442863f},
    {-0.425325f, 0.688191f, 0.587785f},   {-0.716567f, 0.681718f, -0.147621f},  {-0.500000f, 0.809017f, -0.309017f},
    {-0.525731f, 0.850651f, 0.000000f},   {0.000000f, 0.850651f, -0.525731f},   {-0.238856f, 0.864188f, -0.442863f},
    {0.000000f, 0.955423f, -0.295242f},   {-0.262866f, 0.951056f, -0.162460f},  {0.000000f, 1.000000f, 0.000000f},
    {0.000000f, 0.955423f, 0.295242f},    {-0.262866f, 0.951056f, 0.162460f},   {0.238856f, 0.864188f, 0.442863f},
    {0.262866f, 0.951056f, 0.162460f},    {0.500000f, 0.809017f, 0.309017f},    {0.238856f, 0.864188f, -0.442863f},
    {0.262866f, 0.951056f, -0.162460f},   {0.500000f, 0.809017f, -0.309017f},   {0.850651f, 0.525731f, 0.000000f},
    {0.716567f, 0.681718f, 0.147621f},    {0.716567f, 0.681718f, -0.147621f},   {0.525731f, 0.850651f, 0.000000f},
    {0.425325f, 0.688191f, 0.587785f},    {0.864188f, 0.442863f, 0.238856f},    {0.688191f, 0.587785f, 0.425325f},
    {0.809017f, 0.309017f, 0.500000f},    {0.681718f, 0.147621f, 0.716567f},    {0.587785f, 0.425325f, 0.688191f},
    {0.955423f, 0.295242f, 0.000000f},    {1.000000f, 0.000000f, 0.000000f},    {0.951056f, 0.162460f, 0.262866f},
    {0.850651f, -0.525731f, 0.000000f},   {0.955423f, -0.295242f, 0.000000f},   {0.864188f, -0.442863f, 0.238856f},
    {0.951056f, -0.162460f, 0.262866f},   {0.809017f, -0.309017f, 0.500000f},   {0.681718f, -0.147621f, 0.716567f},
    {0.850651f, 0.000000f, 0.525731f},    {0.864188f, 0.442863f, -0.238856f},   {0.809017f, 0.309017f, -0.500000f},
    {0.951056f, 0.162460f, -0.262866f},   {0.525731f, 0.000000f, -0.850651f},   {0.681718f, 0.147621f, -0.716567f},
    {0.681718f, -0.147621f, -0.716567f},  {0.850651f, 0.000000f, -0.525731f},   {0.809017f, -0.309017f, -0.500000f},
    {0.864188f, -0.442863f, -0.238856f},  {0.951056f, -0.162460f, -0.262866f},  {0.147621f, 0.716567f, -0.681718f},
    {0.309017f, 0.500000f, -0.809017f},   {0.425325f, 0.688191f, -0.587785f},   {0.442863f, 0.238856f, -0.864188f},
    {0.587785f, 0.425325f, -0.688191f},   {0.688191f, 0.587785f, -0.425325f},   {-0.147621f, 0.716567f, -0.681718f},
    {-0.309017f, 0.500000f, -0.809017f},  {0.000000f, 0.525731f, -0.850651f},   {-0.525731f, 0.000000f, -0.850651f},
    {-0.442863f, 0.238856f, -0.864188f},  {-0.295242f, 0.000000f, -0.955423f},  {-0.162460f, 0.262866f, -0.951056f},
    {0.000000f, 0.000000f, -1.000000f},   {0.295242f, 0.000000f, -0.955423f},   {0.162460f, 0.262866f, -0.951056f},
    {-0.442863f, -0.238856f, -0.864188f}, {-0.309017f, -0.500000f, -0.809017f}, {-0.162460f, -0.262866f, -0.951056f},
    {0.000000f, -0.850651f, -0.525731f},  {-0.147621f, -0.716567f, -0.681718f}, {0.147621f, -0.716567f, -0.681718f},
    {0.000000f, -0.525731f, -0.850651f},  {0.309017f, -0.500000f, -0.809017f},  {0.442863f, -0.238856f, -0.864188f},
    {0.162460f, -0.262866f, -0.951056f},  {0.238856f, -0.864188f, -0.442863f},  {0.500000f, -0.809017f, -0.309017f},
    {0.425325f, -0.688191f, -0.587785f},  {0.716567f, -0.681718f, -0.147621f},  {0.688191f, -0.587785f, -0.425325f},
    {0.587785f, -0.425325f, -0.688191f},  {0.000000f, -0.955423f, -0.295242f},  {0.000000f, -1.000000f, 0.000000f},
    {0.262866f, -0.951056f, -0.162460f},  {0.000000f, -0.850651f, 0.525731f},   {0.000000f, -0.955423f, 0.295242f},
    {0.238856f, -0.864188f, 0.442863f},   {0.262866f, -0.951056f, 0.162460f},   {0.500000f, -0.809017f, 0.309017f},
    {0.716567f, -0.681718f, 0.147621f},   {0.525731f, -0.850651f, 0.000000f},   {-0.238856f, -0.864188f, -0.442863f},
    {-0.500000f, -0.809017f, -0.309017f}, {-0.262866f, -0.951056f, -0.162460f}, {-0.850651f, -0.525731f, 0.000000f},
    {-0.716567f, -0.681718f, -0.147621f}, {-0.716567f, -0.681718f, 0.147621f},  {-0.525731f, -0.850651f, 0.000000f},
    {-0.500000f, -0.809017f, 0.309017f},  {-0.238856f, -0.864188f, 0.442863f},  {-0.262866f, -0.951056f, 0.162460f},
    {-0.864188f, -0.442863f, 0.238856f},  {-0.809017f, -0.309017f, 0.500000f},  {-0.688191f, -0.587785f, 0.425325f},
    {-0.681718f, -0.147621f, 0.716567f},  {-0.442863f, -0.238856f, 0.864188f},  {-0.587785f, -0.425325f, 0.688191f},
    {-0.309017f, -0.500000f, 0.809017f},  {-0.147621f, -0.716567f, 0.681718f},  {-0.425325f, -0.688191f, 0.587785f},
    {-0.162460f, -0.262866f, 0.951056f},  {0.442863f, -0.238856f, 0.864188f},   {0.162460f, -0.262866f, 0.951056f},
    {0.309017f, -0.500000f, 0.809017f},   {0.147621f, -0.716567f, 0.681718f},   {0.000000f, -0.525731f, 0.850651f},
    {0.425325f, -0.688191f, 0.587785f},   {0.587785f, -0.425325f, 0.688191f},   {0.688191f, -0.587785f, 0.425325f},
    {-0.955423f, 0.295242f, 0.000000f},   {-0.951056f, 0.162460f, 0.262866f},   {-1.000000f, 0.000000f, 0.000000f},
    {-0.850651f, 0.000000f, 0.525731f},   {-0.955423f, -0.295242f, 0.000000f},  {-0.951056f, -0.162460f, 0.262866f},
    {-0.864188f, 0.442863f, -0.238856f},  {-0.951056f, 0.162460f, -0.262866f},  {-0.809017f, 0.309017f, -0.500000f},
    {-0.864188f, -0.442863f, -0.238856f}, {-0.951056f, -0.162460f, -0.262866f}, {-0.809017f, -0.309017f, -0.500000f},
    {-0.681718f, 0.147621f, -0.716567f},  {-0.681718f, -0.147621f, -0.716567f}, {-0.850651f, 0.000000f, -0.525731f},
    {-0.688191f, 0.587785f, -0.425325f},  {-0.587785f, 0.425325f, -0.688191f},  {-0.425325f, 0.688191f, -0.587785f},
    {-0.425325f, -0.688191f, -0.587785f}, {-0.587785f, -0.425325f, -0.688191f}, {-0.688191f, -0.587785f, -0.425325f},
};

}  // namespace models
