// What the MP4 atom tests share: atoms built byte by byte, a tree read from bytes, and the bytes of
// a tree written back as the file rewriter writes it (headers and in-memory payloads from the tree,
// every other payload copied from the original file).
#pragma once

#include "MediaFixtures.h"
#include "media/QtMetaDataManager.h"

#include <cstdint>
#include <cstring>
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

// An atom: its 32-bit size (the real one unless given), the type's four bytes, the payload. Built
// in a buffer of its final size (GCC 12 sees false overflows in a vector grown after insertion).
inline Bytes Atom(const std::string& type, const Bytes& payload, int64_t sizeField = -1) {
    const uint64_t size = sizeField >= 0 ? static_cast<uint64_t>(sizeField) : payload.size() + 8;
    Bytes bytes(8 + payload.size(), 0);
    for (int i = 0; i < 4; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(size >> (24 - 8 * i));
    std::memcpy(bytes.data() + 4, type.data(), 4);
    if (!payload.empty()) std::memcpy(bytes.data() + 8, payload.data(), payload.size());
    return bytes;
}

inline Bytes Atom(const std::string& type, std::initializer_list<Bytes> children) { return Atom(type, Cat(children)); }

// "meta" with its version and flags.
inline Bytes Meta(std::initializer_list<Bytes> children) { return Atom("meta", Cat({Bytes(4, 0), Cat(children)})); }

// A "data" atom: type word, locale word 0, the value.
inline Bytes Data(uint32_t typeWord, const Bytes& value) {
    Bytes payload(8 + value.size(), 0);
    for (int i = 0; i < 4; ++i) payload[static_cast<size_t>(i)] = static_cast<uint8_t>(typeWord >> (24 - 8 * i));
    if (!value.empty()) std::memcpy(payload.data() + 8, value.data(), value.size());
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
