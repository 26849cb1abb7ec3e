// The conversion with its input and output in memory, for the tests, the fuzzer and the page.
#include <cstring>
#include <vector>

#include "library_internals.h"
#include "models.h"

namespace models {

bool read_needed(std::int64_t offset, std::size_t size, std::uint64_t source_size) {
    constexpr int INVALID_ARGUMENT = 22;  // what the systems' own positioning says to a negative offset
    if (offset < 0) throw EInOutError::system(INVALID_ARGUMENT);
    // An empty read needs nothing, even at an offset past the end. A negative offset has already
    // been refused above.
    if (size == 0) return false;
    // Tested as offset beyond the size first, then size beyond what remains, so the subtraction
    // cannot wrap and offset + size is never formed. Example: source 100, offset 90, size 20
    // raises because 20 > 10.
    if (static_cast<std::uint64_t>(offset) > source_size || size > source_size - static_cast<std::uint64_t>(offset))
        throw EInOutError(EInOutError::READ_BEYOND_END);
    return true;
}

void MemorySource::read_at(std::int64_t offset, std::uint8_t* destination, std::size_t size) {
    if (read_needed(offset, size, size_)) std::memcpy(destination, data_ + offset, size);
}

const std::uint8_t* MemorySource::view(std::int64_t offset, std::size_t size) {
    // Applies the same bounds as read_needed but answers a range outside the data, including a
    // negative offset, with nullptr instead of raising.
    const bool inside =
        offset >= 0 && static_cast<std::uint64_t>(offset) <= size_ && size <= size_ - static_cast<std::size_t>(offset);
    return inside ? data_ + offset : nullptr;
}

namespace {

// The MD2 file in memory, grown to each write's end.
class MemorySink final : public ModelSink {
public:
    explicit MemorySink(std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
    void reserve(std::int64_t size) override { bytes_.reserve(static_cast<std::size_t>(size)); }
    void write_at(std::int64_t offset, const std::uint8_t* data, std::size_t size) override {
        if (size > 0) std::memcpy(place(offset, size), data, size);
    }
    std::uint8_t* place(std::int64_t offset, std::size_t size) override {
        const auto at = static_cast<std::size_t>(offset);
        // The buffer only grows, zero-filling any gap. Writes may therefore come in any order, and
        // a write that ends before the current end never shrinks the buffer.
        if (bytes_.size() < at + size) bytes_.resize(at + size);
        return bytes_.data() + at;
    }

private:
    std::vector<std::uint8_t>& bytes_;
};

}  // namespace

std::vector<std::uint8_t> convert_model_in_memory(const std::uint8_t* data, std::size_t size, const SkinSettings& skin,
                                                  Console& console, Md2Facts* facts) {
    // A source too short to hold a DKM header raises the same short-read error that reading such a
    // file would.
    if (size < static_cast<std::size_t>(DKM_HEADER_SIZE)) throw EInOutError(EInOutError::READ_BEYOND_END);
    const std::int32_t version = load_dkm_header(data).version;
    std::vector<std::uint8_t> md2;
    // Any version other than 1 or 2 returns an empty vector without raising, before a source or
    // sink is built.
    if (version != 1 && version != 2) return md2;
    MemorySource input(data, size);
    MemorySink output(md2);
    convert_model(input, output, version, skin, console, facts);
    return md2;
}

}  // namespace models
