// The page's module's forms of the vertex loop against convert_vertex, run by Node.js on the
// module as the page's build compiles it (the plain one and the one with WebAssembly's
// vectors): every count up to a few vector widths, where the tails and the fifth bytes are
// what a vector form gets wrong, then every value of each field of the position word, each
// in runs of every length modulo the vector width. Prints what it checked; exits 1 at the
// first vertex that differs.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "byte_order.h"
#include "library_internals.h"
#include "models.h"

namespace {

using models::VertexKernel;

// Converts the words (each with a fifth byte of its own) with kernel, and compares every
// vertex with convert_vertex, and the bytes behind the last with what was there.
bool agrees(VertexKernel kernel, const std::vector<std::uint32_t>& words) {
    const auto n = static_cast<std::int32_t>(words.size());
    std::vector<std::uint8_t> packed(5 * words.size()), out(4 * words.size() + 8, 0xEE);
    for (std::size_t i = 0; i < words.size(); ++i) {
        models::store_u32_le(&packed[5 * i], words[i]);
        packed[5 * i + 4] = static_cast<std::uint8_t>(words[i] * 0x9Eu + i);
    }
    models::convert_packed_vertices(packed.data(), out.data(), n, kernel);
    for (std::size_t i = 0; i < words.size(); ++i) {
        const models::Md2Vertex v = models::convert_vertex(models::PackedVertex{words[i]});
        const std::uint8_t expected[4] = {v.v[0], v.v[1], v.v[2], v.lightnormalindex};
        for (int k = 0; k < 4; ++k)
            if (out[4 * i + k] != expected[k]) {
                std::printf("kernel %d, %d vertices: vertex %zu (word 0x%08x) differs in byte %d\n", int(kernel), n, i,
                            words[i], k);
                return false;
            }
    }
    for (std::size_t k = 4 * words.size(); k < out.size(); ++k)
        if (out[k] != 0xEE) {
            std::printf("kernel %d, %d vertices: a byte written behind the last\n", int(kernel), n);
            return false;
        }
    return true;
}

}  // namespace

int main() {
    std::uint64_t state = 12345;
    const auto next = [&] { return static_cast<std::uint32_t>((state = state * 6364136223846793005ULL + 1) >> 32); };
    int kernels = 0;
    for (VertexKernel kernel : {VertexKernel::Scalar, VertexKernel::Sse2, VertexKernel::Avx2, VertexKernel::Avx512,
                                VertexKernel::Neon, VertexKernel::WasmSimd}) {
        if (!models::vertex_kernel_available(kernel)) continue;
        ++kernels;
        for (std::int32_t n = 0; n <= 41; ++n) {
            std::vector<std::uint32_t> words(static_cast<std::size_t>(n));
            for (auto& w : words) w = next();
            if (!agrees(kernel, words)) return 1;
        }
        // x in bits 21-31, y in 11-20, z in 0-10: every value of each, the others at random
        constexpr struct {
            int shift;
            std::uint32_t values;
        } FIELDS[] = {{21, 2048}, {11, 1024}, {0, 2048}};
        for (const auto& field : FIELDS) {
            const std::uint32_t mask = (field.values - 1) << field.shift;
            std::vector<std::uint32_t> words;
            for (std::uint32_t value = 0; value < field.values; ++value)
                words.push_back((next() & ~mask) | (value << field.shift));
            for (std::size_t cut = 0; cut < 4; ++cut) {  // runs that leave every tail to the scalar loop
                if (!agrees(kernel, std::vector<std::uint32_t>(words.begin(), words.end() - cut))) return 1;
            }
        }
    }
    const bool vectors = models::vertex_kernel_available(VertexKernel::WasmSimd);
    std::printf("kernel agreement passed: %d forms of the vertex loop (%s) agree with convert_vertex\n", kernels,
                vectors ? "the scalar loop and WebAssembly's vectors" : "the scalar loop alone");
    // the build with vectors must have chosen them
#if defined(__wasm_simd128__)
    if (models::best_vertex_kernel() != VertexKernel::WasmSimd) {
        std::printf("the module built with vectors does not choose them\n");
        return 1;
    }
#endif
    return 0;
}
