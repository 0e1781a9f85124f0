// The shared byte buffers of the stream records: one heap array per buffer, shared by every
// holder of the record, and the helpers that create and fill them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace FqSlam {

// A shared_ptr to the first byte of an array (deleted with delete[]), so that a consumer can keep
// it as shared_ptr<const uint8_t> without a copy.
using ByteBuffer = std::shared_ptr<uint8_t>;

// `size` bytes, not initialised.
inline ByteBuffer makeByteBuffer(std::size_t size) {
    return ByteBuffer(new uint8_t[size], std::default_delete<uint8_t[]>());
}

// `size` bytes, all zero.
inline ByteBuffer makeZeroedByteBuffer(std::size_t size) {
    return ByteBuffer(new uint8_t[size](), std::default_delete<uint8_t[]>());
}

// A buffer holding a copy of `size` bytes at `source`.
inline ByteBuffer copyToByteBuffer(const uint8_t* source, std::size_t size) {
    ByteBuffer buffer = makeByteBuffer(size);
    if (size > 0) {
        std::memcpy(buffer.get(), source, size);
    }
    return buffer;
}

}  // namespace FqSlam
