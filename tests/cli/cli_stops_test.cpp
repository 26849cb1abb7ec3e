// The built program stopped: by a signal at any moment of a run, twice, with the lock of its new
// file taken, and with a stop its caller chose to ignore. What is left is the input and at most
// the complete output, never the run's new file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstring>
#include <random>
#include <stdexcept>
#include <thread>

#include <fstream>

#include "model_maker.h"
#include "platform_process.h"
#include "test_support.h"
#include "velmora_runs.h"

namespace {

using namespace test_support;

TEST(Cli, AnInterruptedRunLeavesNoHalfWrittenFile) {
    // Wherever the signal lands (before the new file exists, while it is written, after the
    // rename), what is left is the input and, at most, a complete output.
    ScratchDir dir;
    model_maker::ModelShape shape;
    shape.version = 2;
    shape.frames = 4000;
    shape.vertices = 3000;  // 60 MB: a run long enough to be caught at work
    const Bytes dkm = model_maker::make_model(shape);
    write_file(dir.file("m.dkm"), dkm);
    Bytes complete;
    for (const int delay_ms : {1, 15, 40, 80, 160}) {
        SCOPED_TRACE(delay_ms);
        Launch launch;
        launch.dir = dir.path();
        const int pid = start_program(VELMORA_BINARY, {"m.dkm"}, launch);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        kill(pid, SIGTERM);
        const int status = wait_for(pid);
        EXPECT_TRUE(status == 128 + SIGTERM || status == 0) << status;
        const auto names = dir.names();
        EXPECT_TRUE(names == std::vector<std::string>{"m.dkm"} || names == (std::vector<std::string>{"m.dkm", "m.md2"}))
            << ::testing::PrintToString(names);
        if (exists(dir.file("m.md2"))) {
            if (complete.empty()) complete = convert(dkm, named("m.pcx")).md2;
            EXPECT_EQ(read_file(dir.file("m.md2")), complete);
            unlink(dir.file("m.md2").c_str());
        }
    }
}

// A stop at any moment of a run leaves at most the complete output, never the run's new
// file: the moments between the new file's making and the stop handler's knowing of it
// included, which a stop hits about once in a hundred runs of a small model where they are
// apart. A fixed number of runs, each sent SIGTERM at a random moment of its life.
TEST(Cli, AStopAtAnyMomentLeavesNoNewFile) {
    constexpr int RUNS = 1000;
    ScratchDir dir;
    write_file(dir.file("m.dkm"), three_vertex_model(2));
    Launch launch;
    launch.dir = dir.path();
    // A run's life here, from its start to its end, so that the stops spread over all of it.
    std::vector<std::chrono::steady_clock::duration> lives;
    for (int run = 0; run < 9; ++run) {
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(wait_for(start_program(VELMORA_BINARY, {"m.dkm"}, launch)), 0);
        lives.push_back(std::chrono::steady_clock::now() - start);
    }
    std::sort(lives.begin(), lives.end());
    const auto life = std::chrono::duration_cast<std::chrono::microseconds>(lives[lives.size() / 2]).count();
    std::mt19937 random(20261217);
    std::uniform_int_distribution<long> moment(0, life + life / 4);
    int stopped = 0;
    std::vector<std::string> left;
    for (int run = 0; run < RUNS; ++run) {
        unlink(dir.file("m.md2").c_str());
        const int pid = start_program(VELMORA_BINARY, {"m.dkm"}, launch);
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        kill(pid, SIGTERM);
        const int status = wait_for(pid);
        ASSERT_TRUE(status == 128 + SIGTERM || status == 0) << status;
        if (status != 0) ++stopped;
        for (const std::string& name : dir.names()) {
            if (name == "m.dkm" || name == "m.md2") continue;
            left.push_back(name);
            unlink(dir.file(name).c_str());
        }
    }
    EXPECT_EQ(left, std::vector<std::string>{}) << left.size() << " of " << RUNS << " runs left a file";
    EXPECT_GT(stopped, RUNS / 10) << "the stops came while the runs went on";
}

#ifdef VELMORA_STOP_SHIM
// A second stop that comes while the stop handler runs, once the handler has removed the new
// file and another run has taken its name, leaves that run's file alone: the handler removes
// the name once, with every stop held back. The preloaded shim stops the run at both moments.
TEST(Cli, ASecondStopInTheHandlerLeavesAnotherRunsFileAlone) {
    ScratchDir dir;
    write_file(dir.file("m.dkm"), three_vertex_model(2));
    Launch launch;
    launch.dir = dir.path();
    launch.environment = {{"LD_PRELOAD", VELMORA_STOP_SHIM},
                          {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=1"}};
    const int status = wait_for(start_program(VELMORA_BINARY, {"m.dkm"}, launch));
    EXPECT_TRUE(status == 128 + SIGINT || status == 128 + SIGTERM) << status;
    const std::string other = dir.file(".m.md2.velmora-0.tmp");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{".m.md2.velmora-0.tmp", "m.dkm"}));
    ASSERT_TRUE(exists(other)) << "the shim made no file at the name: it was not preloaded";
    const Bytes kept = read_file(other);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "another run's new file\n");
}
#endif

#ifdef VELMORA_LOCK_SHIM
// Another process that takes the lock of the run's new file in the moment before the run
// takes it (on a file system without permissions anyone may open anyone's file) makes that
// name taken: the run goes on to the next one at once, never waiting on someone else's lock
// with its stops held back. The preloaded shim takes the first new file's lock and keeps it.
TEST(Cli, ANewFileWhoseLockIsTakenIsATakenName) {
    ScratchDir dir;
    write_file(dir.file("m.dkm"), three_vertex_model(1));
    Launch launch;
    launch.dir = dir.path();
    launch.timeout_seconds = 0;  // a stop would be held back for good: the test ends a hung run itself
    launch.environment = {{"LD_PRELOAD", VELMORA_LOCK_SHIM},
                          {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=1"}};
    const int pid = start_program(VELMORA_BINARY, {"m.dkm"}, launch);
    int status = -1;
    bool ended = false;
    for (int look = 0; look < 3000 && !(ended = has_ended(pid, status)); ++look)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!ended) {
        kill(pid, SIGKILL);
        wait_for(pid);
    }
    ASSERT_TRUE(ended) << "the run waited for another process's lock";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(dir.file("m.md2")), md2_for(1, 256, 256, "m.pcx"));
    // The name whose lock was taken stays, for a later run to remove once no one holds it.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{".m.md2.velmora-0.tmp", "m.dkm", "m.md2"}));
}
#endif

#if defined(__SANITIZE_ADDRESS__)
#define VELMORA_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMORA_TEST_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef VELMORA_TEST_ADDRESS_SANITIZER
#define VELMORA_TEST_ADDRESS_SANITIZER 0
#endif

// Every signal whose default action ends the process removes the new file first, not only
// the stops that users send most: each is sent once the run's new file is there.
TEST(Cli, EverySignalThatEndsTheProcessRemovesTheNewFile) {
    ScratchDir dir;
    model_maker::ModelShape shape;
    shape.version = 2;
    shape.frames = 1000;
    shape.vertices = 3000;  // 15 MB: long enough to be caught at work
    write_file(dir.file("m.dkm"), model_maker::make_model(shape));
    const rlimit no_core = {0, 0};
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &no_core), 0);  // the signals that dump a core dump none here
    std::vector<int> signals = {SIGPWR, SIGIO, SIGSTKFLT, SIGSYS, SIGTRAP, SIGILL, SIGABRT};
    // Under AddressSanitizer these faults are the sanitizer's, whose handler the program keeps.
    if (!VELMORA_TEST_ADDRESS_SANITIZER) signals.insert(signals.end(), {SIGBUS, SIGFPE, SIGSEGV});
    for (int realtime = SIGRTMIN; realtime <= SIGRTMAX; ++realtime) signals.push_back(realtime);
    Launch launch;
    launch.dir = dir.path();
    std::vector<std::string> left;
    for (const int stop : signals) {
        SCOPED_TRACE(strsignal(stop));
        bool made = false;
        int status = 0;
        // A run that finished before the signal reached it (a loaded machine can keep the test
        // from looking for a while) shows nothing of the handler: it runs again.
        for (int attempt = 0; attempt < 5 && status == 0; ++attempt) {
            unlink(dir.file("m.md2").c_str());
            const int pid = start_program(VELMORA_BINARY, {"m.dkm"}, launch);
            made = false;
            for (int look = 0; look < 20000 && !made && still_running(pid); ++look) {
                for (const std::string& name : dir.names()) made = made || name.find(".velmora-") != std::string::npos;
                if (!made) std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            kill(pid, stop);
            status = wait_for(pid);
        }
        EXPECT_TRUE(made) << "the run ended before its new file was seen";
        EXPECT_EQ(status, 128 + stop);
        for (const std::string& name : dir.names()) {
            if (name == "m.dkm" || name == "m.md2") continue;
            left.push_back(std::string(strsignal(stop)) + ": " + name);
            unlink(dir.file(name).c_str());
        }
    }
    EXPECT_EQ(left, std::vector<std::string>{}) << left.size() << " of " << signals.size() << " signals left the file";
}

// An input with holes (a sparse file) gives an output with holes where the output's bytes
// are zero: a model's frames of zeros that take no disk in the input take none in the
// output either, whether the run copies them itself or the kernel does.
// A stop that the caller chose to ignore when it started the program (nohup, a background
// job of a script) stays ignored: the run goes on to its end. One not ignored still stops it.
TEST(Cli, AStopIgnoredAtTheStartStaysIgnored) {
    ScratchDir dir;
    model_maker::ModelShape shape;
    shape.version = 1;
    shape.frames = 1000;
    shape.vertices = 3000;  // 12 MB: long enough to be caught at work
    const Bytes dkm = model_maker::make_model(shape);
    write_file(dir.file("m.dkm"), dkm);
    const models::SkinSettings skin = named("m.pcx");
    const Bytes complete = convert(dkm, skin).md2;
    for (const int stop : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
        SCOPED_TRACE(strsignal(stop));
        unlink(dir.file("m.md2").c_str());
        Launch launch;
        launch.dir = dir.path();
        launch.ignored_signal = stop;  // as nohup or a shell's background job sets it, for the exec
        const int pid = start_program(VELMORA_BINARY, {"m.dkm"}, launch);  // the program runs now
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        kill(pid, stop);
        EXPECT_EQ(wait_for(pid), 0) << "stopped by the signal";
        EXPECT_EQ(read_file(dir.file("m.md2")), complete);
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"m.dkm", "m.md2"}));
    }
}

}  // namespace
