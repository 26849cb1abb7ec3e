// One input of the whole-program fuzzer: the argument words, the model bytes, an optional
// older output and a fault plan, in a byte form that the fuzzer mutates and that every input,
// however cut, parses into.
//
//   0      flags: 1 older output, 2 older output read-only, 4 the system refuses copies,
//          8 the input vanishes after the probe, 16 it shrinks, 32 no input file at all
//   1      argument count (0 to 6)
//   2      fault operation (FaultyFiles::Op), 3 fault code (an index into FAULT_CODES)
//   4-7    fault threshold, 8-11 the length the input shrinks to, 12 the console line that fails
//   13     the shared folder: bits 0-1 what stands at the new file's first name (nothing, a dead
//          run's file, a live run's, another user's), 2 a dead run's file at the second name,
//          3-4 the output name (a file, one's own link, a link another user planted in a sticky
//          folder, a link that leads nowhere), 5 the caller is no root and the older output a
//          colleague's of a shared group, 6 another user races the run in a sticky folder, 7
//          what the racer swaps: its own folder, which holds the input, with its link to root's
//          folder, or the input with its named pipe. The racer's timing is in the threshold's
//          upper bits: 12-17 the step it first swaps at, 18-20 how many steps it then waits
//          between swaps (0: it swaps once), 21 root's folder holds a device where the output
//          would be
//   14     for each argument: its length (one byte) and its bytes
//   then   the older output's length (two bytes) and its bytes, if flag 1
//   rest   the model
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "byte_order.h"

namespace program_fuzz {

using Bytes = std::vector<std::uint8_t>;

constexpr int FAULT_CODES[] = {0, 2, 3, 4, 5, 101, 28, 32};
constexpr std::size_t FIXED_SIZE = 14;

// The bits of byte 0.
enum Flag : std::uint8_t {
    OLDER_OUTPUT = 1,
    OLDER_OUTPUT_READ_ONLY = 2,
    COPIES_REFUSED = 4,
    INPUT_VANISHES = 8,  // after the probe
    INPUT_SHRINKS = 16,  // after the probe
    NO_INPUT = 32,
};

// Byte 13, the shared folder.
enum class FirstSlot : std::uint8_t { Free, DeadRun, LiveRun, OtherUsers };         // bits 0-1
enum class OutputName : std::uint8_t { File, OwnLink, PlantedLink, DanglingLink };  // bits 3-4
enum SharedFlag : std::uint8_t {
    SECOND_SLOT_DEAD = 4,     // a dead run's file at the second name
    COLLEAGUE = 32,           // the caller is no root, the older output a colleague's of a shared group
    RACER = 64,               // another user races the run in a sticky folder
    RACER_SWAPS_INPUT = 128,  // the input with its named pipe, rather than its folder with a link
};

struct ProgramInput {
    std::uint8_t flags = 0;
    std::vector<std::string> arguments;
    std::uint8_t fault_op = 0;
    std::uint8_t fault_code = 0;
    std::uint32_t fault_after = 0;
    std::uint32_t shrink_to = 0;
    std::uint8_t failing_line = 0xFF;  // 0xFF: none
    std::uint8_t shared = 0;
    Bytes older_output;
    Bytes model;

    bool has(Flag flag) const { return (flags & flag) != 0; }
    bool has(SharedFlag flag) const { return (shared & flag) != 0; }
    FirstSlot first_slot() const { return static_cast<FirstSlot>(shared & 3); }
    OutputName output_name() const { return static_cast<OutputName>((shared >> 3) & 3); }
    // The fault plan's threshold, and above it the racer's timing: the step it first swaps at,
    // how many steps it waits between swaps (0: it swaps once), and whether root's folder holds
    // a device where the output would be.
    std::uint32_t fault_threshold() const { return fault_after % 4096; }
    std::uint32_t racer_from() const { return (fault_after >> 12) & 0x3F; }
    std::uint32_t racer_every() const { return (fault_after >> 18) & 0x7; }
    bool device_in_victims_folder() const { return ((fault_after >> 21) & 1) != 0; }
};

inline void put32(Bytes& b, std::uint32_t v) {
    std::uint8_t word[4];
    models::store_u32_le(word, v);
    b.insert(b.end(), word, word + 4);
}

inline ProgramInput parse(const std::uint8_t* data, std::size_t size) {
    ProgramInput in;
    if (size < FIXED_SIZE) {
        in.model.assign(data, data + size);
        return in;
    }
    in.flags = data[0];
    const std::size_t count = data[1] % 7;
    in.fault_op = data[2];
    in.fault_code = data[3];
    in.fault_after = models::load_u32_le(data + 4);
    in.shrink_to = models::load_u32_le(data + 8);
    in.failing_line = data[12];
    in.shared = data[13];
    std::size_t at = FIXED_SIZE;
    for (std::size_t i = 0; i < count && at < size; ++i) {
        const std::size_t declared = data[at++];
        const std::size_t length = std::min(declared, size - at);
        in.arguments.emplace_back(reinterpret_cast<const char*>(data + at), length);
        at += length;
    }
    if (in.has(OLDER_OUTPUT) && at + 2 <= size) {
        const std::size_t length = std::min<std::size_t>(models::load_u16_le(data + at), size - at - 2);
        in.older_output.assign(data + at + 2, data + at + 2 + length);
        at += 2 + length;
    }
    in.model.assign(data + at, data + size);
    return in;
}

inline Bytes serialise(const ProgramInput& in) {
    Bytes b = {in.flags, static_cast<std::uint8_t>(in.arguments.size()), in.fault_op, in.fault_code};
    put32(b, in.fault_after);
    put32(b, in.shrink_to);
    b.push_back(in.failing_line);
    b.push_back(in.shared);
    for (const std::string& a : in.arguments) {
        const std::size_t length = std::min<std::size_t>(a.size(), 255);
        b.push_back(static_cast<std::uint8_t>(length));
        b.insert(b.end(), a.begin(), a.begin() + static_cast<std::ptrdiff_t>(length));
    }
    if (in.has(OLDER_OUTPUT)) {
        const std::size_t length = std::min<std::size_t>(in.older_output.size(), 0xFFFF);
        std::uint8_t stored[2];
        models::store_u16_le(stored, static_cast<std::uint16_t>(length));
        b.insert(b.end(), stored, stored + 2);
        b.insert(b.end(), in.older_output.begin(), in.older_output.begin() + static_cast<std::ptrdiff_t>(length));
    }
    b.insert(b.end(), in.model.begin(), in.model.end());
    return b;
}

}  // namespace program_fuzz
