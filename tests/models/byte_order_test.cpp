// The load and store helpers of byte_order.h, which every record's fields go through.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "byte_order.h"

namespace {

TEST(ByteOrder, FieldsAreLittleEndianWhateverTheHost) {
    std::uint8_t bytes[4];
    models::store_u32_le(bytes, 0x32504449u);
    EXPECT_EQ(0, std::memcmp(bytes, "IDP2", 4));
    models::store_i32_le(bytes, -2);
    EXPECT_EQ(bytes[0], 0xFE);
    EXPECT_EQ(bytes[3], 0xFF);
    EXPECT_EQ(models::load_i32_le(bytes), -2);
    const std::uint8_t word[5] = {0x00, 0xDC, 0xE5, 0x15, 0x7D};  // misaligned on purpose
    EXPECT_EQ(models::load_u32_le(word + 1), 0x7D15E5DCu);
}

}  // namespace
