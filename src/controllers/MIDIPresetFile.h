// MIDIPresetFile: what the MIDI preset readers and writer share of the preset document's format.
// A preset is an XML document whose root's children are its entries; the input side (modifiers,
// controls, the platter type) and the output side (outputs and their states, the output rates) are
// read from the same document by the input and output managers. Here: the names the document uses
// for event types, control types, data types and platter types; the checks a preset text passes
// before it is parsed (a size limit, UTF-8 text); the preset files of the folder "MIDI" of the data
// folder, read and written whole (a write replaces the file only once the new one is complete).
// Any thread; nothing here keeps state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
}

namespace midipreset {

// The root's attribute that names the controller (its device name) whose mapping a saved preset
// holds; readers of the entries pass over it.
inline constexpr const char* kDeviceAttribute = "device";

// A preset text longer than this is refused: real presets are a few hundred kilobytes at most.
inline constexpr size_t kMaxPresetBytes = 4u << 20;

// The ten event types by index (0 "Note Off" ... 9 "Clock Stop"); -1 for a name that is none.
const char* EventTypeName(int32_t type);
int32_t EventTypeIndex(const char* name);
// "Note On" control types ("Momentary", "Single Click", "Double Click") and "Control Change" ones
// ("CC", "RPN", "NRPN"); -1 for a name that is none.
int32_t NoteControlTypeIndex(const char* name);
int32_t ControlChangeTypeIndex(const char* name);
// The handling kind a "data_type" names (parameter entries read "Absolute 14" as their 14-bit
// kind, control changes as none); -1 for none. The name of a kind, or null where a kind has none.
int32_t KindOfDataType(const char* name, bool parameter);
const char* DataTypeName(int32_t kind);
// Platter types: 0 "Denon DN-HC4500", 1 "Vestax VCI-100"; -1 / null for the others.
int32_t PlatterTypeIndex(const char* name);
const char* PlatterTypeName(int32_t type);
// The "key" attribute's modifier words: "alt+ctrl" 0x1800, "ctrl" 0x1000, "shift" 0x200, "alt"
// 0x800; -1 for another text. The name of a word (alt+ctrl when both ctrl and alt are in it), or
// null for a word without them.
int32_t ModifierWordOfKey(const char* key);
const char* KeyOfModifierWord(int32_t word);

// An integer attribute; false (the value untouched) when it is missing or no integer.
bool IntAttribute(const tinyxml2::XMLElement* element, const char* name, int32_t& value);

// Whether the text may be parsed as a preset: at most kMaxPresetBytes and UTF-8 throughout. The
// reason in `error` when not.
bool CheckPresetText(std::string_view text, std::string* error);
// Checks and parses the text (a document nested too deeply does not parse); the reason in `error`.
bool ParsePresetText(std::string_view text, tinyxml2::XMLDocument& document, std::string* error);

// The path of the preset file of that name: the folder "MIDI" of the data folder, the name and
// ".xml". Empty for a name that is no plain file name (empty, ".", "..", or holding "/" or a zero).
std::u16string PresetFilePath(std::u16string_view name);
// The folder "MIDI" of the data folder, made when it is missing; empty without a data folder.
std::u16string PresetFolder();
// The whole text of the named preset file; false (the reason in `error`) when it is missing, no
// regular file, unreadable or longer than kMaxPresetBytes. `missing` tells the first case apart.
bool ReadPresetFile(std::u16string_view name, std::string& text, std::string* error, bool* missing = nullptr);
// Prints the document (with the UTF-8 byte order mark when the document has one) to the path
// through a replacement file: the old file stays whole until the new one is complete. False when
// it could not be written.
bool WritePresetDocument(const tinyxml2::XMLDocument& document, std::u16string_view path);

}  // namespace midipreset
