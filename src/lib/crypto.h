// Digests, OS randomness, base64 and UUIDs (versions 4 and 7), each with one owner.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace tavlin::crypto {

std::string sha256_hex(std::string_view data);           // lower-case hex
std::vector<std::uint8_t> sha256(std::string_view data);  // 32 bytes

// Bytes from the OS random source; fails only when the source fails.
Result<std::vector<std::uint8_t>> random_bytes(std::size_t count);

std::string base64_encode(std::string_view data);
std::string base64url_encode(std::string_view data);  // no padding
Result<std::string> base64_decode(std::string_view data);
Result<std::string> base64url_decode(std::string_view data);
std::string hex_encode(std::string_view data);

std::string uuid_v4();
std::string uuid_v7();

// Compares in time independent of where the texts differ (length differences still show).
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace tavlin::crypto
