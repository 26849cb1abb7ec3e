// A model's data as the native library reads it, through the C interface's velmora_model_*
// functions, written as JSON on standard output: the page's tests hold what the page's
// preview reads through the WebAssembly module against it, for a DKM model and for the MD2
// file the program wrote from it.
//
//   model_data name.dkm|name.md2
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <velmora/velmora.h>

namespace {

std::string quoted(const char* text) {
    std::string out = "\"";
    for (const char* p = text; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + '"';
}

// Reports the failing step with the library's message for the status and gives exit status 1.
int fail(const char* what, velmora_status status) {
    std::fprintf(stderr, "model_data: %s: %s\n", what, velmora_status_message(status));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: model_data model\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that could not be opened leaves the stream failed without reaching end of file, and
    // it is reported here.
    if (!in.eof() && in.fail()) {
        std::fprintf(stderr, "model_data: %s cannot be read\n", argv[1]);
        return 1;
    }
    const void* data = bytes.data();
    const std::size_t size = bytes.size();
    velmora_model_summary s{};
    // The counts in the summary size every array read below, so a failed info call stops before
    // anything is written.
    velmora_status status = velmora_model_info(data, size, &s);
    if (status != VELMORA_OK) return fail("info", status);

    std::string out = "{";
    out += "\"version\":" + std::to_string(s.version) + ",\"framesize\":" + std::to_string(s.framesize) +
           ",\"vertexCount\":" + std::to_string(s.num_vertices) + ",\"frameCount\":" + std::to_string(s.num_frames) +
           ",\"triangleCount\":" + std::to_string(s.num_triangles) +
           ",\"texcoordCount\":" + std::to_string(s.num_texcoords) + ",\"skinCount\":" + std::to_string(s.num_skins) +
           ",\"glWords\":" + std::to_string(s.num_gl_words) + ",\"glCommands\":" + std::to_string(s.num_gl_commands) +
           ",\"skinWidth\":" + std::to_string(s.skin_width) + ",\"skinHeight\":" + std::to_string(s.skin_height);

    // Floats as their 32-bit patterns, so that the comparison is exact.
    const auto bits = [](float f) {
        std::uint32_t u = 0;
        static_assert(sizeof u == sizeof f, "a float of 32 bits");
        std::memcpy(&u, &f, sizeof u);
        return std::to_string(u);
    };
    // Each of the four arrays runs across all frames in frame order. With 2 frames of 3 vertices
    // there are 2 names, 12 transform patterns, 18 stored numbers and 6 normal indices.
    std::string names = "[", transforms = "[", stored = "[", normals = "[";
    std::vector<velmora_vertex> vertices(static_cast<std::size_t>(s.num_vertices));
    for (std::int32_t f = 0; f < s.num_frames; ++f) {
        velmora_frame frame{};
        // One vertex buffer of num_vertices entries is refilled for each frame.
        status = velmora_model_frame(data, size, static_cast<std::size_t>(f), &frame, vertices.data(), vertices.size());
        if (status != VELMORA_OK) return fail("frame", status);
        // Only the very first element of each array skips the comma, because these arrays continue
        // from one frame to the next.
        const char* comma = f == 0 ? "" : ",";
        names += comma + quoted(frame.name);
        for (int k = 0; k < 6; ++k)
            transforms += (f == 0 && k == 0 ? "" : ",") + bits(k < 3 ? frame.scale[k] : frame.translate[k - 3]);
        for (std::size_t v = 0; v < vertices.size(); ++v) {
            const char* first = f == 0 && v == 0 ? "" : ",";
            stored += first + std::to_string(vertices[v].stored[0]) + "," + std::to_string(vertices[v].stored[1]) +
                      "," + std::to_string(vertices[v].stored[2]);
            normals += first + std::to_string(vertices[v].normal_index);
        }
    }
    out += ",\"frameNames\":" + names + "],\"transformBits\":" + transforms + "],\"stored\":" + stored +
           "],\"normalIndices\":" + normals + "]";

    std::vector<velmora_triangle> triangles(static_cast<std::size_t>(s.num_triangles));
    status = velmora_model_triangles(data, size, triangles.data(), triangles.size());
    if (status != VELMORA_OK) return fail("triangles", status);
    out += ",\"triangleIndices\":[";
    // Each triangle adds six numbers: its three vertex indices, then its three texture coordinate
    // indices.
    for (std::size_t t = 0; t < triangles.size(); ++t)
        for (int k = 0; k < 6; ++k)
            out += (t == 0 && k == 0 ? "" : ",") +
                   std::to_string(k < 3 ? triangles[t].vertex[k] : triangles[t].texcoord[k - 3]);
    std::vector<velmora_texcoord> texcoords(static_cast<std::size_t>(s.num_texcoords));
    status = velmora_model_texcoords(data, size, texcoords.data(), texcoords.size());
    if (status != VELMORA_OK) return fail("texture coordinates", status);
    out += "],\"texcoords\":[";
    for (std::size_t t = 0; t < texcoords.size(); ++t)
        out += (t == 0 ? "" : ",") + std::to_string(texcoords[t].s) + "," + std::to_string(texcoords[t].t);
    out += "],\"skinNames\":[";
    // Skins are read one at a time by index, up to the summary's count.
    for (std::int32_t k = 0; k < s.num_skins; ++k) {
        velmora_skin skin{};
        status = velmora_model_skin(data, size, static_cast<std::size_t>(k), &skin);
        if (status != VELMORA_OK) return fail("skin", status);
        out += (k == 0 ? "" : ",") + quoted(skin.name);
    }
    out += "]}\n";
    // Both the write and the flush are checked, so a full or closed standard output ends with exit
    // status 1 and a message rather than a cut-off JSON that looks like success.
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "model_data: standard output could not be written\n");
        return 1;
    }
    return 0;
}
