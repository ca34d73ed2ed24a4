// CMIDIPresetInfo: the record of one MIDI preset behind a row of the MIDI page's preset list: its
// kind and its name (the file title without ".xml", or the device preset's name). Any thread that
// holds the record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The record of one MIDI preset behind a list row: its kind (1 a user preset file, 2 a read-only
// preset file, 3 read-only as well, 4 a device preset) and its name.
class CMIDIPresetInfo {
public:
    static constexpr int32_t kUserFile = 1;
    static constexpr int32_t kReadOnlyFile = 2;
    static constexpr int32_t kReadOnly = 3;
    static constexpr int32_t kDevice = 4;

    CMIDIPresetInfo(int32_t kind_, std::u16string_view name_) : kind(kind_), name(name_) {}
    virtual ~CMIDIPresetInfo() = default;

    bool IsReadOnly() const { return kind == kReadOnlyFile || kind == kReadOnly; }

    int32_t kind;
    std::u16string name;
};
