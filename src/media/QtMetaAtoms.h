// The metadata item atoms of the MP4 atom tree and the program's own freeform atom.
//
// An item ("©nam", "covr", "trkn", ...) holds a "data" child whose payload is a big-endian type word
// (1 text, 0 for "gnre", 21 an integer), a locale word (0) and the value. CQtMetaAtom keeps the
// value as read; CQtUInt16MetaDataAtom is the tempo ("tmpo", a 16-bit number); CQtArtworkAtom
// ("covr") records where the image bytes lie in the file without loading them.
//
// CQtVelmarAtom is the top-level "----" atom that holds the program's per-track data: fixed "mean"
// ("com.velmar.plovastrind") and "name" ("velmar data") children, then a "data" atom whose children
// are the items ("over", "anal", "mark", ...). Its first 61 bytes after the size field are fixed
// (kVelmarTemplate), which is how the atom factory knows it.
//
// Threads: as the atom tree (media/QtAtom.h).
#pragma once

#include "media/QtAtom.h"

#include <array>
#include <cstdint>
#include <vector>

namespace QTVPK {

// The 61 bytes after the size field of the program's freeform atom.
extern const std::array<uint8_t, 61> kVelmarTemplate;
// The reverse-domain name in its "mean" atom.
inline constexpr char kVelmarMean[] = "com.velmar.plovastrind";
inline constexpr char kVelmarName[] = "velmar data";

class CQtMetaAtom : public CQtAtom {
public:
    using CQtAtom::CQtAtom;

    // A new item atom (type left unset) whose new "data" child holds the bytes.
    CQtAtom* CreateChild(const char* typeText, const uint8_t* bytes, uint64_t length) override;
    // Header, test, then the children through a reader held to the item's body; "data" becomes the
    // value atom; then LoadValue. The result is whether every child parsed.
    bool Parse(Velmar::CFileReader& reader, int flags) override;
    // A new item of the type with an empty "data" child (16 bytes).
    static CQtMetaAtom* CreateItem(uint32_t type);
    // The "data" child's payload (type word, locale word, value) followed by one zero byte; dropped
    // when it cannot be read.
    virtual void LoadValue(Velmar::CFileReader& reader);
    // Writes the data payload (type word 0 for "gnre", else 1; locale 0; the bytes), keeps it as the
    // value and updates the sizes of the item and of its parent. False without bytes or "data".
    bool SetItemText(const uint8_t* bytes, uint64_t length);

    CQtAtom* GetDataAtom() const { return mData; }
    // The value as read or set: the data payload (with a trailing zero byte when read for text).
    const std::vector<uint8_t>& GetValue() const { return mValue; }

protected:
    void FindDataChild();

    CQtAtom* mData = nullptr;
    std::vector<uint8_t> mValue;
};

// "tmpo": a 16-bit tempo.
class CQtUInt16MetaDataAtom : public CQtMetaAtom {
public:
    using CQtMetaAtom::CQtMetaAtom;

    // A "tmpo" item holding the value: 26 bytes (item header, "data" header, 10-byte payload).
    static CQtUInt16MetaDataAtom* CreateTempo(uint16_t value);
    // The payload without the trailing zero; a 10-byte payload gives the value (bytes 8-9).
    void LoadValue(Velmar::CFileReader& reader) override;
    static bool IsOwnType(uint32_t type) { return type == AtomType("tmpo"); }
    // The 10-byte payload of a tempo: type word 21, locale 0, the value big-endian.
    static std::array<uint8_t, 10> TempoPayload(uint16_t value);

    uint16_t GetTempo() const { return mTempo; }
    // The value, and the value bytes when they were loaded.
    void SetTempoValue(uint16_t value);

private:
    uint16_t mTempo = 0;
};

// "covr": the file offset of the image bytes of its last "data" child (-1 until known).
class CQtArtworkAtom : public CQtMetaAtom {
public:
    using CQtMetaAtom::CQtMetaAtom;

    bool Parse(Velmar::CFileReader& reader, int flags) override;
    int64_t GetImageOffset() const { return mImageOffset; }

private:
    int64_t mImageOffset = -1;
};

// The program's own freeform atom.
class CQtVelmarAtom : public CQtAtom {
public:
    CQtVelmarAtom();

    // Checks the template at the reader's position, then reads the children; from the first "data"
    // on their payloads are parsed as children (the items). A failing child is dropped and ends the
    // loop; the atom still counts as parsed.
    bool Parse(Velmar::CFileReader& reader, int flags) override;
};

// Whether the atom is the program's freeform atom: "----" with a "name" and a "data" atom, and a
// "mean" payload held in memory that names the program after its version and flags.
bool IsVelmarAtom(CQtAtom* atom);

}  // namespace QTVPK
