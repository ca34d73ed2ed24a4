// SHA-256 (FIPS 180-4): the digest that signs the feature service's requests. Pure functions; any
// thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

std::array<uint8_t, 32> Sha256(const uint8_t* bytes, size_t length);

// The digest of the text's bytes as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view text);
