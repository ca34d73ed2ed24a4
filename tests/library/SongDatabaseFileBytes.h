// Song database files written byte by byte for the tests, from the file's layout alone: a field is
// four tag letters, a big-endian 32-bit length and the value; texts are UTF-16 big-endian; a record
// is a field whose value is its fields.
#pragma once

#include "../support/TestFiles.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace dbfile {

using testfiles::Bytes;

inline void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

inline Bytes Be32(uint32_t value) {
    return {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value)};
}

inline Bytes Field(const char (&tag)[5], const Bytes& value) {
    Bytes out(tag, tag + 4);
    Append(out, Be32(static_cast<uint32_t>(value.size())));
    Append(out, value);
    return out;
}

inline Bytes Utf16(const std::u16string& text) {
    Bytes out;
    for (char16_t c : text) {
        out.push_back(static_cast<uint8_t>(c >> 8));
        out.push_back(static_cast<uint8_t>(c));
    }
    return out;
}

inline Bytes Text(const char (&tag)[5], const std::u16string& text) { return Field(tag, Utf16(text)); }
inline Bytes U32(const char (&tag)[5], uint32_t value) { return Field(tag, Be32(value)); }
inline Bytes U16(const char (&tag)[5], uint16_t value) {
    return Field(tag, {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
}
inline Bytes Flag(const char (&tag)[5], bool value) { return Field(tag, {static_cast<uint8_t>(value ? 1 : 0)}); }

inline Bytes Record(const char (&tag)[5], std::initializer_list<Bytes> fields) {
    Bytes value;
    for (const Bytes& field : fields) Append(value, field);
    return Field(tag, value);
}

inline Bytes Header(const std::u16string& version = u"2.0/Velmar Plovastrind Database") { return Text("vrsn", version); }

// The fields that follow a song's texts for a song that has none of them set: no date, no track
// number, no colour label (white), no file time, disc 0, analysis 0, every flag clear.
inline Bytes PlainTail() {
    Bytes out;
    for (const Bytes& field : {U32("uadd", 0), U32("utkn", 0), U32("ulbl", 0xFFFFFF), U32("utme", 0), U32("udsc", 0),
                               U16("sbav", 0)})
        Append(out, field);
    for (const char* tag : {"bhrt", "bmis", "bply", "blop", "bitu", "bovc", "bcrt", "biro", "bgmb", "buns", "bbgl"}) {
        char letters[5] = {tag[0], tag[1], tag[2], tag[3], 0};
        Append(out, Flag(letters, false));
    }
    return out;
}

// A song record as the program writes it for a song with only a type, a path and maybe a title.
inline Bytes PlainSong(const std::u16string& type, const std::u16string& storedPath, const std::u16string& title = {}) {
    Bytes value = Text("ttyp", type);
    Append(value, Text("pfil", storedPath));
    if (!title.empty()) Append(value, Text("tsng", title));
    Append(value, PlainTail());
    return Field("otrk", value);
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) Append(out, part);
    return out;
}

// The record with another length in its header, as a damaged disk may leave it.
inline Bytes WithLength(Bytes record, uint32_t length) {
    const Bytes value = Be32(length);
    std::copy(value.begin(), value.end(), record.begin() + 4);
    return record;
}

// The elements of a file as a line each, the fields of a record within braces: what a failing
// comparison shows.
inline std::string Describe(const Bytes& bytes) {
    auto be32 = [&bytes](size_t at) {
        return static_cast<uint32_t>(bytes[at]) << 24 | static_cast<uint32_t>(bytes[at + 1]) << 16 |
               static_cast<uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
    };
    auto value = [&](char kind, size_t at, uint32_t length) {
        std::string text;
        if (kind == 't' || kind == 'p' || kind == 'v') {
            for (size_t i = at; i + 1 < at + length; i += 2) {
                const unsigned c = static_cast<unsigned>(bytes[i] << 8 | bytes[i + 1]);
                if (c >= 0x20 && c < 0x7F) {
                    text += static_cast<char>(c);
                } else {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04X", c);
                    text += escaped;
                }
            }
            text.insert(text.begin(), '"');
            text += '"';
            return text;
        }
        for (size_t i = at; i < at + length; ++i) text += std::to_string(bytes[i]) + (i + 1 < at + length ? "." : "");
        return text;
    };
    std::string out;
    for (size_t at = 0; at + 8 <= bytes.size();) {
        const std::string tag(bytes.begin() + static_cast<ptrdiff_t>(at), bytes.begin() + static_cast<ptrdiff_t>(at + 4));
        const uint32_t length = be32(at + 4);
        if (at + 8 + length > bytes.size()) return out + tag + " runs past the end\n";
        out += tag;
        if (tag[0] == 'o') {
            out += " {";
            for (size_t field = at + 8; field + 8 <= at + 8 + length;) {
                const uint32_t fieldLength = be32(field + 4);
                out += ' ';
                out.append(bytes.begin() + static_cast<ptrdiff_t>(field), bytes.begin() + static_cast<ptrdiff_t>(field + 4));
                out += '=';
                out += value(static_cast<char>(bytes[field]), field + 8, fieldLength);
                field += 8 + fieldLength;
            }
            out += " }";
        } else {
            out += ' ';
            out += value(tag[0], at + 8, length);
        }
        out += "\n";
        at += 8 + length;
    }
    return out;
}

}  // namespace dbfile
