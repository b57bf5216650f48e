// BLAKE3 in its regular (unkeyed) hashing mode with output of any length, written one block at a
// time with plain word arithmetic. The Pages upload addresses every file by a key made from it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvane {

inline constexpr size_t BLAKE3_OUT_LEN = 32;
inline constexpr size_t BLAKE3_BLOCK_LEN = 64;
inline constexpr size_t BLAKE3_CHUNK_LEN = 1024;

// The incremental hasher: feed it with update in pieces of any size, read it with finalize.
class Hasher {
 public:
  Hasher();

  // Absorbs the bytes and returns this hasher, so that calls can be chained.
  Hasher& update(std::string_view data);

  // The first `length` bytes of the output. Leaves the hasher as it was: finalize may be called
  // again, and more input may follow.
  std::string finalize(size_t length = BLAKE3_OUT_LEN) const;

  using Words8 = std::array<uint32_t, 8>;

  // What the last compression of a node needs, so that it can give a chaining value or the
  // root output. `flags` never holds ROOT.
  struct Output {
    Words8 icv;
    std::array<uint32_t, 16> block_words;
    uint64_t counter;
    uint32_t block_len;
    uint32_t flags;

    Words8 chaining_value() const;
    void root_bytes(uint8_t* out, size_t length) const;
  };

  // The chunk being filled.
  struct ChunkState {
    Words8 cv;
    uint64_t chunk_counter = 0;
    std::array<uint8_t, BLAKE3_BLOCK_LEN> block{};
    uint8_t block_len = 0;
    uint8_t blocks_compressed = 0;
    uint32_t flags = 0;

    ChunkState(const Words8& key_words, uint64_t counter, uint32_t base_flags);
    size_t len() const { return BLAKE3_BLOCK_LEN * blocks_compressed + block_len; }
    void update(const uint8_t* data, size_t size);
    Output output() const;
  };

 private:
  void push_chunk_cv(Words8 cv, uint64_t total_chunks);

  Words8 key_words_;
  uint32_t flags_ = 0;
  ChunkState chunk_state_;
  // Chaining values of completed subtrees, one per set bit of the completed chunk count, the
  // largest at the bottom; 54 entries cover every input length of 64 bits.
  std::array<Words8, 54> cv_stack_;
  size_t cv_stack_len_ = 0;
};

// The lower-case hexadecimal BLAKE3 digest of the bytes, `length` bytes long.
std::string blake3_hex(std::string_view data, size_t length = BLAKE3_OUT_LEN);

}  // namespace kelvane
