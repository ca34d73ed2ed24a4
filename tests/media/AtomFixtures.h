// What the MP4 atom tests share: atoms built byte by byte, a tree read from bytes, and the bytes of
// a tree written back as the file rewriter writes it (headers and in-memory payloads from the tree,
// every other payload copied from the original file).
#pragma once

#include "MediaFixtures.h"
#include "media/QtMetaDataManager.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

namespace atom_test {

using media_test::Bytes;

inline void PutBe(Bytes& bytes, uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

inline Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// An atom: its 32-bit size (the real one unless given), the type's four bytes, the payload.
inline Bytes Atom(const std::string& type, const Bytes& payload, int64_t sizeField = -1) {
    Bytes bytes;
    PutBe(bytes, sizeField >= 0 ? static_cast<uint64_t>(sizeField) : payload.size() + 8, 4);
    bytes.insert(bytes.end(), type.begin(), type.begin() + 4);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

inline Bytes Atom(const std::string& type, std::initializer_list<Bytes> children) { return Atom(type, Cat(children)); }

// "meta" with its version and flags.
inline Bytes Meta(std::initializer_list<Bytes> children) { return Atom("meta", Cat({Bytes(4, 0), Cat(children)})); }

// A "data" atom: type word, locale word 0, the value.
inline Bytes Data(uint32_t typeWord, const Bytes& value) {
    Bytes payload;
    PutBe(payload, typeWord, 4);
    PutBe(payload, 0, 4);
    payload.insert(payload.end(), value.begin(), value.end());
    return Atom("data", payload);
}

inline Bytes TextItem(const std::string& type, const std::string& text) { return Atom(type, {Data(1, Text(text))}); }

inline Bytes Ftyp() { return Atom("ftyp", Text("M4A \0\0\2\0M4A isom")); }

// "stco" with its entries.
inline Bytes Stco(std::initializer_list<uint32_t> offsets) {
    Bytes payload(4, 0);
    PutBe(payload, offsets.size(), 4);
    for (uint32_t offset : offsets) PutBe(payload, offset, 4);
    return Atom("stco", payload);
}

inline std::string WriteFile(const std::string& name, const Bytes& bytes) {
    const std::string path = media_test::ScratchPath(name);
    media_test::WriteBytes(path, bytes);
    return path;
}

// The tree's bytes as the rewriter writes them.
inline void Serialize(QTVPK::CQtAtom* atom, const Bytes& original, Bytes& out) {
    uint8_t header[16];
    const int length = atom->WriteHeader(header);
    out.insert(out.end(), header, header + length);
    const std::vector<uint8_t>& extra = atom->GetExtraHeader();
    out.insert(out.end(), extra.begin(), extra.end());
    if (atom->HasChildren()) {
        for (int i = 0; QTVPK::CQtAtom* child = atom->ChildAt(i); ++i) Serialize(child, original, out);
    } else if (atom->IsPayloadInMemory()) {
        const std::vector<uint8_t>& payload = atom->GetMemoryPayload();
        out.insert(out.end(), payload.begin(), payload.end());
    } else {
        const uint64_t from = atom->GetPayloadOffset() + extra.size();
        const uint64_t to = std::min<uint64_t>(from + atom->GetPayloadLength(), original.size());
        if (from < to) out.insert(out.end(), original.begin() + static_cast<long>(from), original.begin() + static_cast<long>(to));
    }
}

inline Bytes SerializeAll(QTVPK::CQtMetaDataManager& manager, const Bytes& original) {
    Bytes out;
    for (QTVPK::CQtAtom* atom : manager.GetTopLevelAtoms()) Serialize(atom, original, out);
    return out;
}

// A manager with the file of the bytes opened.
struct OpenedTree {
    std::string path;
    Bytes bytes;
    std::unique_ptr<QTVPK::CQtMetaDataManager> manager = std::make_unique<QTVPK::CQtMetaDataManager>();
    bool opened = false;
};

inline OpenedTree OpenTree(const std::string& name, const Bytes& bytes) {
    OpenedTree tree;
    tree.path = WriteFile(name, bytes);
    tree.bytes = bytes;
    tree.opened = tree.manager->Open(media_test::Utf16(tree.path));
    return tree;
}

}  // namespace atom_test
