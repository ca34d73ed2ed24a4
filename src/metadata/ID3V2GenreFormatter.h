// Genres of ID3 tags. A genre is stored as a number of the ID3v1 genre list (the ID3v1 genre byte,
// or a TCON text "(17)" or "17"), as free text, or as text in which "(" is doubled to mark it as a
// plain character. CID3V2GenreFormatter turns the TCON text of an ID3v2 tag into the genre shown for
// the song and keeps the frame's bytes as read, so that an unchanged genre is written back exactly as
// it was; FormatID3v1Genre does the same for the ID3v1 genre byte.
//
// Threads: a formatter belongs to its song's ID3 tag state and is used by whoever reads or writes
// that song's tags; it has no lock of its own. The genre list is constant.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CID3Tag;
class CSongInfo;

class CID3V2GenreFormatter {
public:
    // Made by the ID3v2 reader for one TCON/TCO frame of a tag whose version word is given (0x0200,
    // 0x0300, 0x0400); the owner is the tag state that keeps it.
    CID3V2GenreFormatter(CID3Tag* owner, uint32_t tagVersion);
    virtual ~CID3V2GenreFormatter();
    CID3V2GenreFormatter(const CID3V2GenreFormatter&) = delete;
    CID3V2GenreFormatter& operator=(const CID3V2GenreFormatter&) = delete;

    // Keeps a copy of the frame's text bytes (after the encoding byte); the copy ends with a 0 byte,
    // one byte longer than given when the last given byte is not 0. Nothing for no bytes or a length
    // of 0 or less.
    void SetRawText(const uint8_t* bytes, int32_t length);

    // The genre shown for the kept text decoded with the given ID3 text encoding (0 Latin-1,
    // 1 UTF-16 with byte-order mark, 2 UTF-16 big-endian, 3 UTF-8): an escaped text unescaped, a
    // number reference of the genre list replaced by its name, anything else as it is. None without
    // an owner, kept text or tag version.
    std::optional<std::u16string> GetGenreText(int encoding) const;

    // Whether the song's genre (field 9) differs, without regard to case, from the genre of the kept
    // text: both missing counts as unchanged, one missing as changed. False for no song or a version
    // word below 0x0200.
    bool IsGenreChanged(CSongInfo* song, uint32_t tagVersion, int encoding) const;

    // Every "(" doubled.
    static std::u16string EscapeParentheses(std::u16string_view text);
    // Each run of "(" loses every second one: "((" gives "(", "(a(b" gives "(ab".
    static std::u16string UnescapeParentheses(std::u16string_view text);

    // The kept bytes (with their closing 0) for writing an unchanged genre back; null when none.
    const uint8_t* GetRawText() const { return mRawText.empty() ? nullptr : mRawText.data(); }
    int32_t GetRawLength() const { return static_cast<int32_t>(mRawText.size()); }
    CID3Tag* GetOwner() const { return mOwner; }
    uint32_t GetTagVersion() const { return mTagVersion; }

private:
    std::vector<uint8_t> mRawText;
    CID3Tag* mOwner;
    uint32_t mTagVersion;
};

// The genre of an ID3v1 block: the reader passes the genre byte as "(%d)" (Latin-1). "(n)" with n
// from 0 to 147 gives the name; otherwise the text after a leading "(...)" (none when nothing follows
// or the ")" is missing), or the whole text when it does not begin with "(". None for an empty text.
std::optional<std::u16string> FormatID3v1Genre(std::string_view latin1);

// The 1-based number of a name among the first `count` names of the ID3v1 genre list ("Blues" is 1),
// ASCII letters compared without regard to case; 0 when it is not among them.
int FindID3v1GenreNumber(std::u16string_view name, int count);
