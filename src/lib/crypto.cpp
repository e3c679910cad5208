// Randomness, base64, hex and UUIDs. The digests are in digest.cpp, apart, so that a program
// that needs only these (the PDF worker, whose file helpers name temporary files by UUID) does
// not load the crypto library, which takes longer to load than a short PDF takes to read.
#include "crypto.h"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tavlin::crypto {

std::string hex_encode(std::string_view data) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (unsigned char c : data) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

namespace {
// The kernel's random source (getrandom: it waits until the source is seeded, then never
// fails short of a signal, which is retried). False when the source fails.
bool read_random(std::uint8_t* out, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::getrandom(out + done, count - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}
}  // namespace

Result<std::vector<std::uint8_t>> random_bytes(std::size_t count) {
  std::vector<std::uint8_t> out(count);
  if (!read_random(out.data(), count)) return Err("random source failed");
  return out;
}

namespace {
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kB64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::string_view data, const char* alphabet, bool pad) {
  std::string out;
  std::size_t i = 0;
  while (i + 3 <= data.size()) {
    std::uint32_t n = (std::uint8_t(data[i]) << 16) | (std::uint8_t(data[i + 1]) << 8) | std::uint8_t(data[i + 2]);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += alphabet[n & 63];
    i += 3;
  }
  std::size_t rest = data.size() - i;
  if (rest == 1) {
    std::uint32_t n = std::uint8_t(data[i]) << 16;
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    std::uint32_t n = (std::uint8_t(data[i]) << 16) | (std::uint8_t(data[i + 1]) << 8);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

Result<std::string> decode(std::string_view data, const char* alphabet) {
  int map[256];
  for (int& m : map) m = -1;
  for (int k = 0; k < 64; ++k) map[static_cast<unsigned char>(alphabet[k])] = k;
  while (!data.empty() && data.back() == '=') data.remove_suffix(1);
  std::string out;
  std::uint32_t buf = 0;
  int bits = 0;
  for (unsigned char c : data) {
    int v = map[c];
    if (v < 0) return Err("invalid base64");
    buf = (buf << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buf >> bits) & 0xFF);
    }
  }
  if (bits >= 6) return Err("invalid base64");
  return out;
}
}  // namespace

std::string base64_encode(std::string_view data) { return encode(data, kB64, true); }
std::string base64url_encode(std::string_view data) { return encode(data, kB64Url, false); }
Result<std::string> base64_decode(std::string_view data) { return decode(data, kB64); }
Result<std::string> base64url_decode(std::string_view data) { return decode(data, kB64Url); }

namespace {
std::string format_uuid(const std::uint8_t b[16]) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 15];
  }
  return out;
}
void fill_random(std::uint8_t* b, std::size_t n) {
  if (!read_random(b, n)) std::abort();  // no randomness is a broken invariant
}
}  // namespace

std::string uuid_v4() {
  std::uint8_t b[16];
  fill_random(b, 16);
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  return format_uuid(b);
}

std::string uuid_v7() {
  // Milliseconds since the epoch in the first 48 bits; kept increasing within the process.
  static std::mutex mutex;
  static std::uint64_t last_ms = 0;
  std::uint64_t ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  {
    std::lock_guard lock(mutex);
    if (ms <= last_ms) ms = last_ms + 1;
    last_ms = ms;
  }
  std::uint8_t b[16];
  fill_random(b, 16);
  for (int i = 0; i < 6; ++i) b[i] = static_cast<std::uint8_t>(ms >> (40 - 8 * i));
  b[6] = (b[6] & 0x0F) | 0x70;
  b[8] = (b[8] & 0x3F) | 0x80;
  return format_uuid(b);
}

}  // namespace tavlin::crypto
