/*
 * Puts the program's version into the address of the maker's update page and opens it in the
 * browser. BuildUpdateCheckUrl joins the steps: the version text is encoded under the key from
 * GetUpdateKey, escaped and attached. The check value is taken from the plain query, before
 * padding and enciphering, and both parts then become one base64 text. No state is kept between
 * calls.
 */
#include "online/UpdateCheck.h"

#include "core/AppVersion.h"
#include "core/Base64.h"
#include "core/Blowfish.h"
#include "core/Folders.h"
#include "core/Settings.h"
#include "core/TextUtils.h"
#include "online/Crc16.h"
#include "online/ServiceHosts.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr const char* kBuiltInUpdateKey = "vDj5q";
constexpr size_t kKeyLength = 5;

// The chaining block the page expects: each byte made from its position.
void BuildChainBlock(uint8_t* block) {
    // The cast keeps the low eight bits: byte 0 is 7 ^ 0x5A = 0x5D, and from i = 9 (9 * 29 + 7 =
    // 268) the sum wraps.
    for (size_t i = 0; i < kUpdateBlockBytes; ++i) block[i] = static_cast<uint8_t>((i * 29 + 7) ^ 0x5A);
}

}  // namespace

std::string BuildUpdateQuery(int32_t versionNumber) {
    char text[32];
    // The cast prints a negative number as its unsigned value; the longest text, 16 + 10 + 1
    // characters, still fits the 32 bytes.
    std::snprintf(text, sizeof text, "%s=%u;", "dodiraz_version", static_cast<uint32_t>(versionNumber));
    return text;
}

void EncipherCbcBlock(const CBlowfish& cipher, const uint8_t* plain, const uint8_t* chain, uint8_t* out) {
    for (size_t i = 0; i < kUpdateBlockBytes; ++i) out[i] = static_cast<uint8_t>(plain[i] ^ chain[i]);
    cipher.EncipherBuffer(out, out, kUpdateBlockBytes);
}

std::vector<uint8_t> EncipherUpdateQuery(std::string_view query, std::string_view key) {
    // The + 1 reserves the terminating zero: a query of 63 characters gives 64, one of 64
    // characters gives 128.
    const size_t padded = (query.size() + 1 + kUpdateBlockBytes - 1) / kUpdateBlockBytes * kUpdateBlockBytes;
    std::vector<uint8_t> plain(padded, 0);
    std::copy(query.begin(), query.end(), plain.begin());
    std::vector<uint8_t> out(4 + padded);
    out[0] = static_cast<uint8_t>(padded >> 24);
    out[1] = static_cast<uint8_t>(padded >> 16);
    out[2] = static_cast<uint8_t>(padded >> 8);
    out[3] = static_cast<uint8_t>(padded);
    CBlowfish cipher;
    cipher.SetKey(reinterpret_cast<const uint8_t*>(key.data()), key.size());
    uint8_t chain[kUpdateBlockBytes];
    BuildChainBlock(chain);
    // Every block is chained to the same fixed block, as the page reads it.
    for (size_t offset = 0; offset < padded; offset += kUpdateBlockBytes) {
        EncipherCbcBlock(cipher, plain.data() + offset, chain, out.data() + 4 + offset);
    }
    cipher.Free();
    return out;
}

std::string EncodeUpdateQuery(std::string_view query, std::string_view key) {
    CCrc16 crc;
    const uint16_t check = crc.Compute(reinterpret_cast<const uint8_t*>(query.data()), query.size());
    std::vector<uint8_t> bytes{static_cast<uint8_t>(check >> 8), static_cast<uint8_t>(check)};
    const std::vector<uint8_t> enciphered = EncipherUpdateQuery(query, key);
    bytes.insert(bytes.end(), enciphered.begin(), enciphered.end());
    // The last two cipher bytes are not sent.
    const size_t length = bytes.size() - 2;
    // For a query of up to 63 characters, length is 2 + 4 + 64 - 2 = 68, so the buffer has 90 + 1
    // + 4 = 95 characters; resize then cuts it to what was written.
    std::string text(4 * length / 3 + length / 54 + 4, '\0');
    CBase64State state;
    text.resize(Base64Encode(bytes.data(), length, text.data(), state));
    return text;
}

std::string GetUpdateKey() {
    std::u16string stored;
    if (ReadSettingString(kUpdateKeySetting, stored)) {
        const std::string key = Utf8FromWide(stored);
        if (!key.empty()) return key.substr(0, kKeyLength);
    }
    return kBuiltInUpdateKey;
}

std::string BuildUpdateCheckUrl() {
    const std::string encoded = EncodeUpdateQuery(BuildUpdateQuery(GetAppVersionNumber()), GetUpdateKey());
    // The base64 text can hold line feeds, + and /, so it is escaped before it joins the address.
    const std::u16string escaped = EscapeUrl(WideFromUtf8(encoded));
    return MakerPageAddress("/downloads/update/?v=1&" + Utf8FromWide(escaped));
}

bool OpenUpdatePage() { return OpenUrl(BuildUpdateCheckUrl().c_str()); }
