// Conversions on many threads at once, each in a context of its own, give the bytes and the
// warnings that each model gives converted alone: the library shares nothing between
// contexts. CI runs this under ThreadSanitizer too (make test-threads).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "velmora/velmora.hpp"

#include "model_maker.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Model {
    Bytes dkm;
    velmora::Skin skin;
    Bytes md2;                               // converted alone
    std::vector<velmora::Warning> warnings;  // the same
};

bool same(const std::vector<velmora::Warning>& a, const std::vector<velmora::Warning>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].rule != b[i].rule || a[i].message != b[i].message) return false;
    return true;
}

// Sixteen models: both versions, frames that fit a piece and frames that do not, sections
// out of order, models within every rule and models that break several.
std::vector<Model> models_to_share() {
    std::vector<Model> all;
    for (int i = 0; i < 16; ++i) {
        model_maker::ModelShape s;
        s.version = 1 + i % 2;
        s.frames = i == 7 ? 3 : 2 + (i * 5) % 60;
        s.vertices = i == 7 ? 70000 : 3 + (i * 331) % 3000;  // frames larger than a piece
        s.triangles = 1 + (i * 577) % 7000;
        s.texcoords = 3 + (i * 101) % 2000;
        s.commands = i % 6;
        s.command_vertices = 3 + i % 40;
        s.shuffled = i % 3 == 1;
        s.seed = 7 + static_cast<std::uint64_t>(i);
        Model m;
        m.dkm = model_maker::make_model(s);
        m.skin = {128 << (i % 4), i % 5 == 0 ? 600 : 256, i % 2 == 0 ? "models/shared/skin.pcx" : nullptr};
        all.push_back(std::move(m));
    }
    return all;
}

TEST(Threads, EightThreadsAtOnceGiveTheBytesOfOneAtATime) {
    std::vector<Model> models = models_to_share();
    for (Model& m : models) {
        velmora::Context alone;
        m.md2 = alone.convert(m.dkm.data(), m.dkm.size(), m.skin);
        m.warnings = alone.warnings();
    }

    constexpr int THREADS = 8;
    constexpr int ROUNDS = 3;
    std::atomic<int> ready{0};
    std::vector<int> mismatches(THREADS, 0), conversions(THREADS, 0);
    const auto worker = [&](int t) {
        velmora::Context context;  // reused for every model of the thread
        ++ready;
        while (ready.load() < THREADS) std::this_thread::yield();  // all start together
        for (int round = 0; round < ROUNDS; ++round) {
            for (std::size_t k = 0; k < models.size(); ++k) {
                const Model& m = models[(static_cast<std::size_t>(t) * 3 + k) % models.size()];
                Bytes md2;
                if ((k + static_cast<std::size_t>(round)) % 2 == 0) {
                    md2 = context.convert(m.dkm.data(), m.dkm.size(), m.skin);
                } else {
                    context.convert(
                        m.dkm.size(),
                        [&](std::uint64_t at, void* to, std::size_t n) { std::memcpy(to, m.dkm.data() + at, n); },
                        [&](std::uint64_t at, const void* from, std::size_t n) {
                            if (md2.size() < at + n) md2.resize(at + n);
                            std::memcpy(md2.data() + at, from, n);
                        },
                        m.skin);
                }
                mismatches[t] += md2 != m.md2 || !same(context.warnings(), m.warnings);
                ++conversions[t];
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) threads.emplace_back(worker, t);
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < THREADS; ++t) {
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
        EXPECT_EQ(conversions[t], ROUNDS * static_cast<int>(models.size()));
    }
}

// Failures on one thread leave the others' conversions as they are.
TEST(Threads, FailuresStayInTheirOwnContext) {
    std::vector<Model> models = models_to_share();
    models.resize(4);
    for (Model& m : models) m.md2 = velmora::Context().convert(m.dkm.data(), m.dkm.size(), m.skin);
    Bytes broken = models[1].dkm;
    broken.resize(broken.size() / 2);

    std::atomic<int> failed{0}, wrong{0};
    const auto worker = [&](int t) {
        velmora::Context context;
        for (int i = 0; i < 40; ++i) {
            if (t % 2 == 0) {
                try {
                    context.convert(broken.data(), broken.size());
                } catch (const velmora::EInOutError&) {
                    ++failed;
                }
            } else {
                const Model& m = models[static_cast<std::size_t>(i) % models.size()];
                wrong += context.convert(m.dkm.data(), m.dkm.size(), m.skin) != m.md2;
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) threads.emplace_back(worker, t);
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failed.load(), 4 * 40);
    EXPECT_EQ(wrong.load(), 0);
}

// One context that two threads use at once, against the rule: the one that finds it converting
// is refused before it touches anything of the context, and every conversion that runs gives
// the bytes of the model converted alone. Nothing crashes, and under ThreadSanitizer nothing
// races. The threads start together and convert models of several pieces, so that the calls
// overlap most of the time.
TEST(Threads, OneContextOnTwoThreadsRefusesTheSecondCaller) {
    std::vector<Model> models = models_to_share();
    models.resize(4);
    model_maker::ModelShape tiny;  // calls that start as often as they can
    tiny.version = 2;
    tiny.frames = 1;
    tiny.vertices = 3;
    tiny.triangles = 1;
    tiny.texcoords = 3;
    models[2].dkm = models[0].dkm = model_maker::make_model(tiny);
    for (Model& m : models) m.md2 = velmora::Context().convert(m.dkm.data(), m.dkm.size(), m.skin);
    velmora_context* shared = velmora_create_context();
    ASSERT_NE(shared, nullptr);

    constexpr int THREADS = 2;
    constexpr int CALLS = 20000;
    std::atomic<int> ready{0};
    std::vector<int> converted(THREADS, 0), refused(THREADS, 0), wrong(THREADS, 0);
    const auto worker = [&](int t) {
        std::vector<Bytes> buffers;
        for (const Model& m : models) buffers.emplace_back(velmora_output_bound(m.dkm.data(), m.dkm.size()));
        ++ready;
        while (ready.load() < THREADS) std::this_thread::yield();
        for (int i = 0; i < CALLS; ++i) {
            const std::size_t k = static_cast<std::size_t>(i + t) % models.size();
            const Model& m = models[k];
            Bytes& md2 = buffers[k];
            std::size_t size = 0;
            const velmora_status status = velmora_convert(shared, m.dkm.data(), m.dkm.size(), md2.data(), md2.size(),
                                                          &size, m.skin.width, m.skin.height, m.skin.name);
            if (status == VELMORA_ERROR_ARGUMENT) {
                ++refused[t];
                wrong[t] += size != 0;
            } else {
                ++converted[t];
                wrong[t] += status != VELMORA_OK ||
                            Bytes(md2.begin(), md2.begin() + static_cast<std::ptrdiff_t>(size)) != m.md2;
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) threads.emplace_back(worker, t);
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < THREADS; ++t) {
        EXPECT_EQ(wrong[t], 0) << "thread " << t;
        EXPECT_EQ(converted[t] + refused[t], CALLS);
    }
    EXPECT_GT(converted[0] + converted[1], 0);
    // Once both have ended the context converts as ever.
    std::size_t size = 0;
    Bytes md2(velmora_output_bound(models[0].dkm.data(), models[0].dkm.size()));
    EXPECT_EQ(velmora_convert(shared, models[0].dkm.data(), models[0].dkm.size(), md2.data(), md2.size(), &size,
                              models[0].skin.width, models[0].skin.height, models[0].skin.name),
              VELMORA_OK);
    velmora_free_context(shared);
}

}  // namespace
