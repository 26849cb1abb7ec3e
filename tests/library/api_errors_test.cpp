// The public interface's errors: each status with its message in C and its exception type in
// C++, null pointers, and callbacks that fail part way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "velmora/velmora.hpp"

#include "api_fixtures.h"
#include "byte_order.h"
#include "driver.h"
#include "model_maker.h"
#include "test_support.h"

namespace {

using namespace test_support;
using namespace api_fixtures;

// ---------------------------------------------------------------------------------------
// Errors: a status with its message in C, the library's exception type in C++.

class Errors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(Errors, EachHasItsStatusMessageAndExceptionType) {
    const ErrorCase& c = GetParam();
    const Bytes dkm = c.model();
    Context context;
    for (int way = 0; way < 2; ++way) {
        SCOPED_TRACE(way == 0 ? "into a buffer" : "through callbacks");
        Callbacks callbacks;
        const Outcome r =
            way == 0 ? into_buffer(context.c, dkm, {}, 1 << 16) : through_callbacks(context.c, dkm, callbacks);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.number, c.number);
        EXPECT_EQ(r.size, 0u);
        EXPECT_TRUE(r.warnings.empty());
        EXPECT_FALSE(callbacks.header_written()) << "a header makes the file look like a model";
    }
    EXPECT_STRNE(velmora_status_message(c.status), "");

    velmora::Context cpp;
    try {
        cpp.convert(dkm.data(), dkm.size());
        FAIL() << "no exception";
    } catch (const velmora::Error& e) {
        EXPECT_STREQ(e.kind(), c.kind);
        EXPECT_STREQ(e.what(), c.message);
        if (const auto* io = dynamic_cast<const velmora::EInOutError*>(&e)) {
            EXPECT_EQ(io->code(), c.number);
        }
    }

    // The next conversion in the context starts clean.
    EXPECT_EQ(into_buffer(context.c, three_vertex_model(1)).status, VELMORA_OK);
    EXPECT_STREQ(velmora_error_message(context.c), "");
    EXPECT_EQ(velmora_error_number(context.c), 0);
}

INSTANTIATE_TEST_SUITE_P(Models, Errors, ::testing::ValuesIn(ERROR_CASES));

TEST(Errors, NullPointersAreArgumentErrors) {
    const Bytes dkm = three_vertex_model(1);
    Bytes md2(400);
    std::size_t size = 7;
    std::uint64_t size64 = 7;
    EXPECT_EQ(velmora_convert(nullptr, dkm.data(), dkm.size(), md2.data(), md2.size(), &size, 256, 256, nullptr),
              VELMORA_ERROR_ARGUMENT);
    EXPECT_EQ(size, 0u);
    Context context;
    EXPECT_EQ(velmora_convert(context.c, dkm.data(), dkm.size(), md2.data(), md2.size(), nullptr, 256, 256, nullptr),
              VELMORA_ERROR_ARGUMENT);
    EXPECT_EQ(velmora_convert(context.c, nullptr, dkm.size(), md2.data(), md2.size(), &size, 256, 256, nullptr),
              VELMORA_ERROR_ARGUMENT);
    EXPECT_EQ(velmora_convert(context.c, dkm.data(), dkm.size(), nullptr, md2.size(), &size, 256, 256, nullptr),
              VELMORA_ERROR_ARGUMENT);
    EXPECT_NE(std::string(velmora_error_message(context.c)).find("Invalid argument"), std::string::npos);
    Callbacks callbacks;
    EXPECT_EQ(velmora_convert_stream(context.c, nullptr, &callbacks, dkm.size(), &Callbacks::write, &callbacks, &size64,
                                     256, 256, nullptr),
              VELMORA_ERROR_ARGUMENT);
    EXPECT_EQ(velmora_convert_stream(context.c, &Callbacks::read, &callbacks, dkm.size(), nullptr, &callbacks, &size64,
                                     256, 256, nullptr),
              VELMORA_ERROR_ARGUMENT);
    EXPECT_EQ(size64, 0u);
    // Nothing to convert into nothing is no null pointer: the model is too short.
    EXPECT_EQ(velmora_convert(context.c, nullptr, 0, nullptr, 0, &size, 256, 256, nullptr), VELMORA_ERROR_TRUNCATED);
    velmora_free_context(nullptr);
    EXPECT_EQ(velmora_warning_count(nullptr), 0u);
}

TEST(Errors, EveryStatusHasAMessageOfItsOwn) {
    std::vector<std::string> messages;
    for (int s = VELMORA_OK; s <= VELMORA_ERROR_INVALID_IMAGE; ++s)
        messages.push_back(velmora_status_message(static_cast<velmora_status>(s)));
    for (std::size_t i = 0; i < messages.size(); ++i) {
        EXPECT_FALSE(messages[i].empty());
        for (std::size_t j = 0; j < i; ++j) EXPECT_NE(messages[i], messages[j]);
    }
    // a number no status has, as a C caller may pass one
    EXPECT_STREQ(velmora_status_message(static_cast<velmora_status>(99)), "Unknown status");
}

// A reader or a writer that fails at any one of its calls ends the conversion with its status
// and its number, and never with a size: the caller can never take a part for the whole.
TEST(Callbacks, AFailureAtAnyCallIsNeverASuccess) {
    const Bytes dkm = model_maker::make_model(shape(2, 40, 2500));  // a few pieces of each section
    Context context;
    Callbacks whole;
    ASSERT_EQ(through_callbacks(context.c, dkm, whole).status, VELMORA_OK);
    ASSERT_GT(whole.reads, 5);
    ASSERT_GT(whole.writes, 5);
    for (int at = 1; at <= whole.reads; ++at) {
        Callbacks callbacks;
        callbacks.fail_read_at = at;
        callbacks.failure = 1000 + at;
        const Outcome r = through_callbacks(context.c, dkm, callbacks);
        EXPECT_EQ(r.status, VELMORA_ERROR_READ) << "read " << at;
        EXPECT_EQ(r.number, 1000 + at);
        EXPECT_EQ(r.message, "I/O error " + std::to_string(1000 + at));
        EXPECT_EQ(r.size, 0u);
        EXPECT_EQ(callbacks.reads, at) << "nothing more is read";
        EXPECT_FALSE(callbacks.header_written());
    }
    for (int at = 1; at <= whole.writes; ++at) {
        Callbacks callbacks;
        callbacks.fail_write_at = at;
        callbacks.failure = 28;
        const Outcome r = through_callbacks(context.c, dkm, callbacks);
        EXPECT_EQ(r.status, VELMORA_ERROR_WRITE) << "write " << at;
        EXPECT_EQ(r.message, "I/O error 28");
        EXPECT_EQ(r.size, 0u);
        EXPECT_EQ(callbacks.writes, at) << "nothing more is written";
        EXPECT_FALSE(callbacks.header_written());
    }
}

// In C++ a callback fails by raising, and what it raised comes out of the conversion.
TEST(Callbacks, WhatACallbackRaisesComesOutInCpp) {
    const Bytes dkm = three_vertex_model(1);
    velmora::Context context;
    int reads = 0;
    EXPECT_THROW(context.convert(
                     dkm.size(),
                     [&](std::uint64_t offset, void* to, std::size_t n) {
                         if (++reads == 3) throw std::range_error("the disk went away");
                         std::memcpy(to, dkm.data() + offset, n);
                     },
                     [](std::uint64_t, const void*, std::size_t) {}),
                 std::range_error);
    EXPECT_THROW(
        context.convert(
            dkm.size(), [&](std::uint64_t offset, void* to, std::size_t n) { std::memcpy(to, dkm.data() + offset, n); },
            [](std::uint64_t, const void*, std::size_t) { throw velmora::EInOutError(101); }),
        velmora::EInOutError);
    EXPECT_TRUE(context.warnings().empty());
}

}  // namespace
