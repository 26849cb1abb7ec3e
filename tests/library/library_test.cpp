// The library against the program: a batch converted in one process, on two threads, gives
// the files, the warnings and the lines that the program gives one run at a time; and a
// process short of memory gets the out-of-memory status.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "velmora/velmora.hpp"

#include "model_maker.h"
#include "test_support.h"

namespace {

using namespace test_support;

struct BatchModel {
    std::string name;
    std::vector<std::string> arguments;  // after the input's name
    Bytes dkm;
};

// Models of both versions and many shapes, some within every rule and some breaking several,
// with the skin settings each way the command line gives them.
std::vector<BatchModel> batch() {
    std::vector<BatchModel> models;
    for (int i = 0; i < 24; ++i) {
        model_maker::ModelShape s;
        s.version = 1 + i % 2;
        s.frames = 1 + (i * 7) % 40;
        s.vertices = 3 + (i * 211) % 2600;  // past 2048 now and then
        s.triangles = 1 + (i * 389) % 5000;
        s.texcoords = 3 + (i * 97) % 900;
        s.commands = i % 5;
        s.command_vertices = 3 + i % 30;
        s.frame_padding = s.version == 1 ? i % 3 : 0;
        s.shuffled = i % 3 == 0;
        s.seed = 100 + static_cast<std::uint64_t>(i);
        BatchModel m{"m" + std::to_string(i) + ".dkm", {}, model_maker::make_model(s)};
        if (i % 4 == 1) m.arguments = {std::to_string(64 << (i % 6)), std::to_string(32 + 100 * (i % 6))};
        if (i % 4 == 2) m.arguments = {"256", "256", i % 8 == 2 ? "/skins/absolute.pcx" : "skins/m.tga"};
        if (i == 5) put_i32(m.dkm, static_cast<std::size_t>(dkm_word(m.dkm, "ofs_glcmds")), 1100);  // refused
        models.push_back(std::move(m));
    }
    return models;
}

struct Converted {
    Bytes md2;
    std::vector<std::string> out;  // the lines the program would print around the conversion
    std::vector<std::string> err;
};

// What the library gives for a model file, as the program names and sizes its skin.
Converted through_library(velmora::Context& context, const std::string& dir, const BatchModel& m) {
    const Bytes dkm = read_file(dir + "/" + m.name);
    velmora::Skin skin;
    std::string name = models::replace_extension(m.name, ".pcx");
    if (m.arguments.size() >= 2) {
        skin.width = std::stoi(m.arguments[0]);
        skin.height = std::stoi(m.arguments[1]);
    }
    if (m.arguments.size() == 3) name = m.arguments[2];
    skin.name = name.c_str();
    Converted r;
    r.md2 = context.convert(dkm.data(), dkm.size(), skin);
    const std::int32_t version = velmora::probe(dkm.data(), dkm.size());
    r.out = {BANNER, version == 1 ? "Opening files..." : "Opening files"};
    if (version == 2) r.out.push_back("Version 2: Possible loss of precision");
    const std::string md2_name = models::replace_extension(m.name, ".md2");
    for (const velmora::Warning& w : context.warnings()) {
        if (w.rule == VELMORA_RULE_GL_COMMAND_REFUSED)
            r.out.push_back(w.message);  // the program's own line on standard output
        else r.err.push_back("Velmora: warning: " + md2_name + ": " + w.message);
    }
    return r;
}

TEST(Library, ABatchOnTwoThreadsGivesWhatTheProgramGivesOneByOne) {
    const std::vector<BatchModel> models = batch();
    ScratchDir dir;
    for (const BatchModel& m : models) write_file(dir.file(m.name), m.dkm);

    std::vector<Converted> program(models.size());
    for (std::size_t i = 0; i < models.size(); ++i) {
        std::vector<std::string> args = {models[i].name};
        args.insert(args.end(), models[i].arguments.begin(), models[i].arguments.end());
        const Result r = run_program(VELMORA_BINARY, dir.path(), args);
        ASSERT_EQ(r.status, 0) << models[i].name;
        program[i] = {read_file(dir.file(models::replace_extension(models[i].name, ".md2"))), r.out,
                      split_lines(r.err)};
    }

    std::vector<Converted> library(models.size());
    const auto worker = [&](std::size_t first) {
        velmora::Context context;
        for (std::size_t i = first; i < models.size(); i += 2)
            library[i] = through_library(context, dir.path(), models[i]);
    };
    std::thread a(worker, 0), b(worker, 1);
    a.join();
    b.join();

    std::size_t warned = 0;
    for (std::size_t i = 0; i < models.size(); ++i) {
        SCOPED_TRACE(models[i].name);
        EXPECT_EQ(library[i].md2, program[i].md2);
        EXPECT_EQ(library[i].out, program[i].out);
        EXPECT_EQ(library[i].err, program[i].err);
        warned += !program[i].err.empty();
    }
    EXPECT_GT(warned, 4u) << "the batch tells warnings apart, not only their absence";
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELMORA_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VELMORA_UNDER_SANITIZER 1
#endif
#endif

// In a process of its own: converts the model under ever larger limits of the address space
// beyond what the process holds, and ends with 0 once it has seen the out-of-memory status and
// then a conversion; 1 without the status, 2 without a conversion, 3 for any other failure.
[[noreturn]] [[maybe_unused]] void sweep_memory_limits(const Bytes& dkm) {
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    rlimit limit{static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)), RLIM_INFINITY};
    setrlimit(RLIMIT_AS, &limit);
    // What the heap already has free is taken and kept, so that every block the conversion
    // asks for comes from the system, under the limit, as in a program that has just started.
    static void* volatile taken;  // seen from outside, so that no call is left out
    for (std::size_t size = std::size_t{1} << 20; size >= 16; size /= 4)
        while ((taken = std::malloc(size)) != nullptr) {
        }
    static std::uint8_t md2[1 << 16];
    bool out_of_memory = false;
    for (int step = 0; step < 1024; ++step, limit.rlim_cur += 16 << 10) {
        setrlimit(RLIMIT_AS, &limit);
        velmora_context* c = velmora_create_context();
        if (c == nullptr) continue;
        std::size_t size = 0;
        const velmora_status s = velmora_convert(c, dkm.data(), dkm.size(), md2, sizeof md2, &size, 256, 256, nullptr);
        const bool reported = std::strcmp(velmora_error_message(c), "Out of memory") == 0;
        velmora_free_context(c);
        if (s == VELMORA_OK) _exit(out_of_memory ? 0 : 1);
        if (s != VELMORA_ERROR_OUT_OF_MEMORY || !reported) _exit(3);
        out_of_memory = true;
    }
    _exit(2);
}

TEST(Library, TooLittleMemoryForTheBuffersIsOutOfMemory) {
#ifdef VELMORA_UNDER_SANITIZER
    GTEST_SKIP() << "a sanitizer reserves more address space than any limit allows";
#else
    const Bytes dkm = three_vertex_model(2);
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";  // in a process started for it
    EXPECT_EXIT(sweep_memory_limits(dkm), ::testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
