// convert_cpp model.dkm model.md2 skin-name: the model converted as `Velmora model.dkm` would.
#include <velmora/velmora.hpp>

#include <fstream>
#include <iostream>
#include <iterator>

// The function-try-block sends any velmora::Error thrown below to the handler at the end, which
// exits with 1.
int main(int argc, char** argv) try {
    if (argc != 4) return std::cerr << "usage: convert_cpp model.dkm model.md2 skin-name\n", 2;
    std::ifstream in(argv[1], std::ios::binary);
    // A missing file is not reported here: the stream yields no bytes, so an empty vector goes to
    // convert.
    const std::vector<char> dkm{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    velmora::Context context;
    const std::vector<std::uint8_t> md2 = context.convert(dkm.data(), dkm.size(), {256, 256, argv[3]});
    for (const velmora::Warning& w : context.warnings()) std::cerr << "warning: " << w.message << '\n';
    std::ofstream out(argv[2], std::ios::binary);
    // A stream that failed to open also fails the write, so the status is then 1.
    return out.write(reinterpret_cast<const char*>(md2.data()), static_cast<std::streamsize>(md2.size())) ? 0 : 1;
} catch (const velmora::Error& e) {
    return std::cerr << argv[1] << ": " << e.kind() << ": " << e.what() << '\n', 1;
}
