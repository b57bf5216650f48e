/*
 * BLAKE3 hashing of input fed in pieces. ChunkState absorbs each 1024-byte chunk block by block,
 * folding full blocks into its chaining value. Hasher::update closes a full chunk only when more
 * input follows and merges its chaining value into cv_stack_ through push_chunk_cv. finalize folds
 * the stack over the open chunk's Output, and root_bytes expands that last node into as many
 * output bytes as asked. Output keeps a node's final compression inputs, so the same node can give
 * either a parent's input or the root.
 */
#include "website/kelvane/blake3_pure.h"

#include <bit>
#include <cstring>

namespace kelvane {

namespace {

// Bits ORed into a compression's flags word: a chunk's first block, its last block, a parent node,
// and root output.
constexpr uint32_t CHUNK_START = 1;
constexpr uint32_t CHUNK_END = 2;
constexpr uint32_t PARENT = 4;
constexpr uint32_t ROOT = 8;

// The starting chaining value; unkeyed hashing also uses it as the key words, and compress always
// loads its first four words into state words 8 to 11.
constexpr Hasher::Words8 IV = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                               0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

// n must lie in 1..31, since a shift by 32 is undefined; the callers pass only 16, 12, 8 and 7.
constexpr uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// The mixing function G on four state words and two message words.
inline void g(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, uint32_t mx, uint32_t my) {
  // Additions wrap modulo 2^32 because every operand is uint32_t.
  a = a + b + mx;
  d = rotr(d ^ a, 16);
  c = c + d;
  b = rotr(b ^ c, 12);
  a = a + b + my;
  d = rotr(d ^ a, 8);
  c = c + d;
  b = rotr(b ^ c, 7);
}

// BLAKE3's message word permutation, applied between rounds.
constexpr uint8_t PERMUTATION[16] = {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};

// Which message word each position holds in round r: the permutation applied r times, worked
// out by the compiler so that every round reads its words straight from the block.
constexpr uint8_t word_index(int round, int position) {
  // Round 0 uses the block order as is; round 1, position 0 reads PERMUTATION[0] = 2, and round 2
  // reads PERMUTATION[2] = 3.
  int i = position;
  for (int r = 0; r < round; ++r) i = PERMUTATION[i];
  return static_cast<uint8_t>(i);
}
template <int R, int P>
constexpr uint8_t W = word_index(R, P);

// One round: the columns, then the diagonals.
template <int R>
inline void round(uint32_t& v0, uint32_t& v1, uint32_t& v2, uint32_t& v3, uint32_t& v4,
                  uint32_t& v5, uint32_t& v6, uint32_t& v7, uint32_t& v8, uint32_t& v9,
                  uint32_t& v10, uint32_t& v11, uint32_t& v12, uint32_t& v13, uint32_t& v14,
                  uint32_t& v15, const uint32_t* m) {
  // The four column steps: each g mixes one column of the 4x4 state (v0, v4, v8, v12 first).
  g(v0, v4, v8, v12, m[W<R, 0>], m[W<R, 1>]);
  g(v1, v5, v9, v13, m[W<R, 2>], m[W<R, 3>]);
  g(v2, v6, v10, v14, m[W<R, 4>], m[W<R, 5>]);
  g(v3, v7, v11, v15, m[W<R, 6>], m[W<R, 7>]);
  // The four diagonal steps reuse the columns' results, so they must follow them.
  g(v0, v5, v10, v15, m[W<R, 8>], m[W<R, 9>]);
  g(v1, v6, v11, v12, m[W<R, 10>], m[W<R, 11>]);
  g(v2, v7, v8, v13, m[W<R, 12>], m[W<R, 13>]);
  g(v3, v4, v9, v14, m[W<R, 14>], m[W<R, 15>]);
}

// The compression function; the 16 result words go to `out`.
inline void compress(const uint32_t* cv, const uint32_t* m, uint64_t counter, uint32_t block_len,
                     uint32_t flags, uint32_t* out) {
  // State rows: the chaining value, the first four IV words, then the 64-bit counter split low and
  // high, the block length, and the flags.
  uint32_t v0 = cv[0], v1 = cv[1], v2 = cv[2], v3 = cv[3], v4 = cv[4], v5 = cv[5], v6 = cv[6],
           v7 = cv[7], v8 = IV[0], v9 = IV[1], v10 = IV[2], v11 = IV[3],
           v12 = static_cast<uint32_t>(counter), v13 = static_cast<uint32_t>(counter >> 32),
           v14 = block_len, v15 = flags;
// The same 17 arguments go to each of the seven rounds; the macro is undefined right after.
#define KELVANE_B3_V v0, v1, v2, v3, v4, v5, v6, v7, v8, v9, v10, v11, v12, v13, v14, v15, m
  round<0>(KELVANE_B3_V);
  round<1>(KELVANE_B3_V);
  round<2>(KELVANE_B3_V);
  round<3>(KELVANE_B3_V);
  round<4>(KELVANE_B3_V);
  round<5>(KELVANE_B3_V);
  round<6>(KELVANE_B3_V);
#undef KELVANE_B3_V
  // The first eight words, each state half XORed with the other, are the next chaining value.
  out[0] = v0 ^ v8;
  out[1] = v1 ^ v9;
  out[2] = v2 ^ v10;
  out[3] = v3 ^ v11;
  out[4] = v4 ^ v12;
  out[5] = v5 ^ v13;
  out[6] = v6 ^ v14;
  out[7] = v7 ^ v15;
  // The last eight, XORed with the input cv, are needed only by root_bytes, which uses all 16
  // words.
  out[8] = v8 ^ cv[0];
  out[9] = v9 ^ cv[1];
  out[10] = v10 ^ cv[2];
  out[11] = v11 ^ cv[3];
  out[12] = v12 ^ cv[4];
  out[13] = v13 ^ cv[5];
  out[14] = v14 ^ cv[6];
  out[15] = v15 ^ cv[7];
}

// The chaining value only: the first eight result words.
inline void compress_cv(uint32_t* cv, const uint32_t* block_words, uint64_t counter,
                        uint32_t block_len, uint32_t flags) {
  uint32_t out[16];
  compress(cv, block_words, counter, block_len, flags, out);
  // out is a separate buffer, so compress reads cv fully before cv is overwritten here.
  std::memcpy(cv, out, 8 * sizeof(uint32_t));
}

// The 64 bytes read as 16 little-endian words.
inline void load_words(const uint8_t* bytes, uint32_t* words) {
  if constexpr (std::endian::native == std::endian::little) {
    // On little-endian hosts a straight copy gives the same words as the byte-by-byte assembly
    // below.
    std::memcpy(words, bytes, 64);
  } else {
    for (int i = 0; i < 16; ++i) {
      const uint8_t* b = bytes + 4 * i;
      words[i] = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    }
  }
}

// A parent's block is the left child's 32-byte chaining value followed by the right's; counter 0,
// full length.
Hasher::Output parent_output(const Hasher::Words8& left, const Hasher::Words8& right,
                             const Hasher::Words8& key_words, uint32_t flags) {
  Hasher::Output out;
  out.icv = key_words;
  std::memcpy(out.block_words.data(), left.data(), 32);
  std::memcpy(out.block_words.data() + 8, right.data(), 32);
  out.counter = 0;
  out.block_len = BLAKE3_BLOCK_LEN;
  out.flags = flags | PARENT;
  return out;
}

}  // namespace

Hasher::Words8 Hasher::Output::chaining_value() const {
  Words8 cv = icv;
  compress_cv(cv.data(), block_words.data(), counter, block_len, flags);
  return cv;
}

// Each 64-byte piece recompresses the same node with ROOT and the next counter. For length 65,
// counter 0 gives 64 bytes and counter 1 gives one byte. Byte i is taken from word i/4, least
// significant byte first.
void Hasher::Output::root_bytes(uint8_t* out, size_t length) const {
  uint64_t block_counter = 0;
  while (length > 0) {
    uint32_t words[16];
    compress(icv.data(), block_words.data(), block_counter, block_len, flags | ROOT, words);
    size_t take = length < 64 ? length : 64;
    for (size_t i = 0; i < take; ++i) out[i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
    out += take;
    length -= take;
    ++block_counter;
  }
}

Hasher::ChunkState::ChunkState(const Words8& key_words, uint64_t counter, uint32_t base_flags)
    : cv(key_words), chunk_counter(counter), flags(base_flags) {}

// A buffered full block is compressed only when more bytes arrive, and the direct loop needs
// strictly more than 64 bytes left. The chunk's last block therefore always stays in `block` for
// output() to mark CHUNK_END. For example, 128 bytes into an empty state compresses the first 64
// in place and buffers the other 64.
void Hasher::ChunkState::update(const uint8_t* data, size_t size) {
  while (size > 0) {
    if (block_len == BLAKE3_BLOCK_LEN) {
      uint32_t words[16];
      load_words(block.data(), words);
      compress_cv(cv.data(), words, chunk_counter, BLAKE3_BLOCK_LEN,
                  flags | (blocks_compressed == 0 ? CHUNK_START : 0));
      ++blocks_compressed;
      block_len = 0;
    }
    // Whole blocks that are not the last of the input are compressed where they lie, without
    // a copy into the buffer.
    while (block_len == 0 && size > BLAKE3_BLOCK_LEN) {
      uint32_t words[16];
      load_words(data, words);
      compress_cv(cv.data(), words, chunk_counter, BLAKE3_BLOCK_LEN,
                  flags | (blocks_compressed == 0 ? CHUNK_START : 0));
      ++blocks_compressed;
      data += BLAKE3_BLOCK_LEN;
      size -= BLAKE3_BLOCK_LEN;
    }
    size_t take = BLAKE3_BLOCK_LEN - block_len;
    if (take > size) take = size;
    std::memcpy(block.data() + block_len, data, take);
    // Hasher::update never lets a chunk pass 1024 bytes, so block_len stays at most 64 and
    // blocks_compressed at most 15.
    block_len = static_cast<uint8_t>(block_len + take);
    data += take;
    size -= take;
  }
}

Hasher::Output Hasher::ChunkState::output() const {
  Output out;
  out.icv = cv;
  // The last block is zero-padded, while block_len keeps its true length; empty input gives
  // block_len 0 with both CHUNK_START and CHUNK_END.
  uint8_t padded[BLAKE3_BLOCK_LEN] = {0};
  std::memcpy(padded, block.data(), block_len);
  load_words(padded, out.block_words.data());
  out.counter = chunk_counter;
  out.block_len = block_len;
  out.flags = flags | (blocks_compressed == 0 ? CHUNK_START : 0) | CHUNK_END;
  return out;
}

Hasher::Hasher() : key_words_(IV), flags_(0), chunk_state_(IV, 0, 0) {}

// total_chunks counts completed chunks including this one; each trailing zero bit means two equal
// subtrees are done and must merge. With chunks 1 to 3 stacked as [p12, c3], chunk 4 (binary 100)
// merges c3 with c4, then p12 with p34, and pushes one value.
void Hasher::push_chunk_cv(Words8 cv, uint64_t total_chunks) {
  while ((total_chunks & 1) == 0) {
    cv = parent_output(cv_stack_[--cv_stack_len_], cv, key_words_, flags_).chaining_value();
    total_chunks >>= 1;
  }
  cv_stack_[cv_stack_len_++] = cv;
}

Hasher& Hasher::update(std::string_view input) {
  const auto* data = reinterpret_cast<const uint8_t*>(input.data());
  size_t size = input.size();
  while (size > 0) {
    // A full chunk is closed only once more input arrives, so a 1024-byte input stays in
    // chunk_state_, and finalize makes it the root.
    if (chunk_state_.len() == BLAKE3_CHUNK_LEN) {
      Words8 cv = chunk_state_.output().chaining_value();
      uint64_t total_chunks = chunk_state_.chunk_counter + 1;
      push_chunk_cv(cv, total_chunks);
      chunk_state_ = ChunkState(key_words_, total_chunks, flags_);
    }
    size_t take = BLAKE3_CHUNK_LEN - chunk_state_.len();
    if (take > size) take = size;
    chunk_state_.update(data, take);
    data += take;
    size -= take;
  }
  return *this;
}

std::string Hasher::finalize(size_t length) const {
  // It works on copies, so the hasher is left unchanged. It folds from the newest stack entry to
  // the oldest, with the running output as each parent's right child, and only the final Output is
  // compressed with ROOT.
  Output output = chunk_state_.output();
  for (size_t i = cv_stack_len_; i > 0; --i) {
    output = parent_output(cv_stack_[i - 1], output.chaining_value(), key_words_, flags_);
  }
  // For length 0 the string is empty and root_bytes does no compression.
  std::string bytes(length, '\0');
  output.root_bytes(reinterpret_cast<uint8_t*>(bytes.data()), length);
  return bytes;
}

std::string blake3_hex(std::string_view data, size_t length) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string bytes = Hasher().update(data).finalize(length);
  std::string hex;
  hex.reserve(2 * bytes.size());
  for (unsigned char b : bytes) {
    // Two digits per byte, high nibble first.
    hex += DIGITS[b >> 4];
    hex += DIGITS[b & 15];
  }
  return hex;
}

}  // namespace kelvane
