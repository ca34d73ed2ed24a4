/*
 * Translates between the names a MIDI preset document uses and the numbers the program works with,
 * and moves preset texts in and out of the preset folder. On the way in, ReadPresetFile delivers
 * the raw bytes, and ParsePresetText then checks size and encoding before tinyxml2 sees them. On
 * the way out, WritePresetDocument prints a finished document to a path such as the one
 * PresetFilePath builds. Lookups answer -1 or null for what they do not know, and a caller that
 * wants no error text may pass null for it.
 */
#include "controllers/MIDIPresetFile.h"

#include "core/Folders.h"
#include "platform/FileNames.h"
#include "platform/FileReplace.h"

#include <tinyxml2.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>

namespace midipreset {

namespace {

// The position of a name is the event type's number, so reordering or inserting entries changes
// the meaning of every number after that point. The control type and platter tables below follow
// the same rule.
constexpr const char* kEventTypes[] = {"Note Off",       "Note On",          "Aftertouch",  "Control Change",
                                       "Program Change", "Channel Pressure", "Pitch Wheel", "Clock",
                                       "Clock Start",    "Clock Stop"};
constexpr const char* kNoteControlTypes[] = {"Momentary", "Single Click", "Double Click"};
constexpr const char* kControlChangeTypes[] = {"CC", "RPN", "NRPN"};
constexpr const char* kPlatterTypes[] = {"Denon DN-HC4500", "Vestax VCI-100"};

// The kinds have gaps (1, 4, 8 to 12), so each entry carries its number and the table is searched,
// not indexed.
struct DataType {
    int32_t kind;
    const char* name;
};
constexpr DataType kDataTypes[] = {{1, "Absolute 7"},
                                   {4, "Absolute 14"},
                                   {8, "Relative Signed Bit"},
                                   {9, "Relative Binary Offset"},
                                   {10, "Relative 2's Complement"},
                                   {11, "Relative OnOff"},
                                   {12, "Wrapped"}};

// Compares whole names with case: "Aftertouch" in the event table gives 2, while "aftertouch"
// gives -1. A null name, as from an attribute that is missing, gives -1 too.
template <size_t N>
int32_t IndexOf(const char* const (&names)[N], const char* name) {
    if (!name) return -1;
    for (size_t i = 0; i < N; ++i)
        if (std::strcmp(names[i], name) == 0) return static_cast<int32_t>(i);
    return -1;
}

void SetError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsUtf8(std::string_view text) {
    // Decodes one character per round and checks its value. For E2 82 AC the first byte gives
    // length 3 and code 2, the second makes it 0x82, the third 0x20AC, which is at least 0x800 and
    // so accepted.
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int length;
        uint32_t code;
        if ((c & 0xE0) == 0xC0) {
            length = 2;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            code = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused here, before the loop below would
        // read past the end.
        if (end - p < length) return false;
        for (int i = 1; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            code = (code << 6) | (p[i] & 0x3F);
        }
        // Indexed by sequence length: the smallest code that needs that many bytes. C0 80 decodes
        // to 0, below the 0x80 of length 2, so it is refused as overlong.
        static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        p += length;
    }
    return true;
}

}  // namespace

const char* EventTypeName(int32_t type) {
    return type >= 0 && type < static_cast<int32_t>(std::size(kEventTypes)) ? kEventTypes[type] : nullptr;
}

int32_t EventTypeIndex(const char* name) { return IndexOf(kEventTypes, name); }

int32_t NoteControlTypeIndex(const char* name) { return IndexOf(kNoteControlTypes, name); }

int32_t ControlChangeTypeIndex(const char* name) { return IndexOf(kControlChangeTypes, name); }

int32_t KindOfDataType(const char* name, bool parameter) {
    if (!name) return -1;
    for (const DataType& type : kDataTypes)
        if (std::strcmp(type.name, name) == 0) return type.kind == 4 && !parameter ? -1 : type.kind;
    return -1;
}

const char* DataTypeName(int32_t kind) {
    for (const DataType& type : kDataTypes)
        if (type.kind == kind) return type.name;
    return nullptr;
}

int32_t PlatterTypeIndex(const char* name) { return IndexOf(kPlatterTypes, name); }

const char* PlatterTypeName(int32_t type) {
    return type >= 0 && type < static_cast<int32_t>(std::size(kPlatterTypes)) ? kPlatterTypes[type] : nullptr;
}

int32_t ModifierWordOfKey(const char* key) {
    if (!key) return -1;
    if (std::strcmp(key, "alt+ctrl") == 0) return 0x1800;
    if (std::strcmp(key, "ctrl") == 0) return 0x1000;
    if (std::strcmp(key, "shift") == 0) return 0x200;
    if (std::strcmp(key, "alt") == 0) return 0x800;
    return -1;
}

const char* KeyOfModifierWord(int32_t word) {
    // The pair has to be tested first, and for both bits: the single tests below would answer
    // "ctrl" for 0x1800. Where several other bits are set, the first test that matches wins, so
    // 0x1200 gives "ctrl".
    if ((word & 0x1800) == 0x1800) return "alt+ctrl";
    if (word & 0x1000) return "ctrl";
    if (word & 0x200) return "shift";
    if (word & 0x800) return "alt";
    return nullptr;
}

bool IntAttribute(const tinyxml2::XMLElement* element, const char* name, int32_t& value) {
    // Read into a local first, so the caller's default in value survives a failed query. The
    // element itself must not be null.
    int v = 0;
    if (element->QueryIntAttribute(name, &v) != tinyxml2::XML_SUCCESS) return false;
    value = v;
    return true;
}

bool CheckPresetText(std::string_view text, std::string* error) {
    // The limit is inclusive: 4194304 bytes pass, one more is refused. Testing it first also
    // spares the UTF-8 walk over an oversized text.
    if (text.size() > kMaxPresetBytes) {
        SetError(error, "the preset is larger than " + std::to_string(kMaxPresetBytes >> 20) + " MB");
        return false;
    }
    if (!IsUtf8(text)) {
        SetError(error, "the preset is not UTF-8 text");
        return false;
    }
    return true;
}

bool ParsePresetText(std::string_view text, tinyxml2::XMLDocument& document, std::string* error) {
    if (!CheckPresetText(text, error)) return false;
    // The length is passed along, so the view does not have to end in a zero.
    if (document.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
        const char* what = document.ErrorStr();
        SetError(error, std::string("the preset does not parse: ") + (what ? what : "unknown error"));
        return false;
    }
    // A text holding only a comment parses without error, yet has no element whose children could
    // be read as entries.
    if (!document.FirstChildElement()) {
        SetError(error, "the preset has no root element");
        return false;
    }
    return true;
}

std::u16string PresetFolder() {
    std::u16string folder;
    if (!GetAppDataFolder(folder)) return {};
    if (!folder.empty() && folder.back() != platform::kPathSeparator) folder += platform::kPathSeparator;
    folder += u"MIDI";
    platform::MakeDirectory(folder);
    return folder;
}

std::u16string PresetFilePath(std::u16string_view name) {
    // The name is a file name inside the folder: nothing that leads out of it or elsewhere.
    if (name.empty() || name == u"." || name == u".." || name.find(u'/') != std::u16string_view::npos ||
        name.find(char16_t(0)) != std::u16string_view::npos)
        return {};
    // Asked for only after the name has passed, because PresetFolder creates the folder as a side
    // effect.
    std::u16string path = PresetFolder();
    if (path.empty()) return {};
    path += platform::kPathSeparator;
    path += name;
    path += u".xml";
    return path;
}

bool ReadPresetFile(std::u16string_view name, std::string& text, std::string* error, bool* missing) {
    // Cleared at once and filled only at the very end, so a failed read leaves the caller an empty
    // text, not half a file.
    text.clear();
    if (missing) *missing = false;
    const std::u16string path = PresetFilePath(name);
    if (path.empty()) {
        SetError(error, "the preset name is no file name");
        return false;
    }
    platform::OpenFailure failure = platform::OpenFailure::None;
    // The deleter closes the file on every return below, and does not run when the open gave null.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(platform::OpenFile(path, "rb", &failure), &std::fclose);
    if (!file) {
        if (missing) *missing = failure == platform::OpenFailure::Missing;
        SetError(error, failure == platform::OpenFailure::Missing    ? "there is no preset file of that name"
                        : failure == platform::OpenFailure::NotAFile ? "the preset is no regular file"
                                                                     : "the preset file cannot be read");
        return false;
    }
    std::string bytes;
    char buffer[65536];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        // Checked before appending, so bytes never grows past the limit. With full reads, 64
        // buffers of 65536 bytes make exactly 4 MB and pass; any byte after that fails.
        if (bytes.size() + count > kMaxPresetBytes) {
            SetError(error, "the preset is larger than " + std::to_string(kMaxPresetBytes >> 20) + " MB");
            return false;
        }
        bytes.append(buffer, count);
    }
    // fread returns 0 both at the end of the file and on an error, so only this test tells a
    // complete text from a broken-off one.
    if (std::ferror(file.get())) {
        SetError(error, "the preset file cannot be read");
        return false;
    }
    text = std::move(bytes);
    return true;
}

bool WritePresetDocument(const tinyxml2::XMLDocument& document, std::u16string_view path) {
    if (path.empty() || document.Error()) return false;
    tinyxml2::XMLPrinter printer;
    document.Print(&printer);  // with the byte order mark when the document has one
    // CStrSize counts the terminating zero, which must not end up in the file.
    const size_t length = static_cast<size_t>(printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0);
    platform::ReplacementFile file;
    if (!file.Create(path)) return false;
    // A short write returns before Commit, so the incomplete file does not take the old one's
    // place.
    if (length > 0 && std::fwrite(printer.CStr(), 1, length, file.File()) != length) return false;
    return file.Commit(static_cast<int64_t>(length));
}

}  // namespace midipreset
