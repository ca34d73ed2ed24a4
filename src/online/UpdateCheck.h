// The update check: the maker's update page opened in the user's browser with the program's
// version attached as an enciphered query, so that the page can say whether a newer release exists.
// Nothing comes back to the program.
//
// The query "dodiraz_version=<version number>;" is padded with zeros to 64 bytes, XORed with a
// fixed chaining block and enciphered with Blowfish under the update key (a setting, with the key
// the page expects as its default); its CRC-16/X-25 and its padded length go in front, and the
// whole is base64 text escaped as one address segment. GUI thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CBlowfish;

// The settings value that may replace the built-in update key (5 characters are used as stored).
inline constexpr std::u16string_view kUpdateKeySetting = u"Update_Query_Key";
inline constexpr size_t kUpdateBlockBytes = 64;

// "dodiraz_version=<number>;".
std::string BuildUpdateQuery(int32_t versionNumber);

// The padded length (4 bytes, big-endian), then the query padded with zeros to a multiple of 64
// bytes (its terminating zero included) and enciphered block by block with the fixed chaining block.
std::vector<uint8_t> EncipherUpdateQuery(std::string_view query, std::string_view key);

// Enciphers one 64-byte block: XORed with `chain`, then as eight 8-byte Blowfish blocks.
void EncipherCbcBlock(const CBlowfish& cipher, const uint8_t* plain, const uint8_t* chain, uint8_t* out);

// The check value (2 bytes, high first) and the enciphered query, of which all but the last two
// cipher bytes are written as base64 with a line feed after every 72 characters and no padding.
std::string EncodeUpdateQuery(std::string_view query, std::string_view key);

// The update key: the setting when it holds one, else the built-in key.
std::string GetUpdateKey();

// "https://<update page host>/downloads/update/?v=1&" and the escaped encoded query of this
// program's version.
std::string BuildUpdateCheckUrl();

// Opens the update page in the browser; false when nothing could be started.
bool OpenUpdatePage();
