// The user effect presets: for each of the twelve list positions an effect type, a flag and the
// values of parameters 2 and 3, kept for all slots in one set of tables and in the text file
// "user_presets.txt" in the data folder's "Audio Effects" folder: twelve rows, each the type name,
// the flag ("0" or "1") and the two values, separated by single spaces and ended by CR LF.
//
// A file is taken only whole: twelve rows with known type names, flags 0 or 1 and finite numbers,
// no word longer than kMaxWordLength. A broken file changes nothing. The file is replaced only by a
// complete new version (written beside it and renamed over it), so a crash mid-write leaves the
// previous one.
//
// Threads: control threads (the GUI and MIDI threads); the tables' entries are atomics.
#pragma once

#include "effects/EffectTypes.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr size_t kMaxWordLength = 32;
inline constexpr size_t kMaxUserPresetsFileBytes = 64 * 1024;

extern std::atomic<bool> gUserPresetFlags[kEffectListPositions];
extern std::atomic<float> gUserPresetP2[kEffectListPositions];
extern std::atomic<float> gUserPresetP3[kEffectListPositions];

struct UserPresetRows {
    int32_t types[kEffectListPositions] = {};
    bool flags[kEffectListPositions] = {};
    float p2[kEffectListPositions] = {};
    float p3[kEffectListPositions] = {};
};

// Flags false, values 0.
void ClearUserPresetTables();
// The file's path; empty without a data folder.
std::u16string UserPresetsPath();
// True only when all twelve rows were read; the rows before a bad one are filled all the same.
bool ParseUserPresets(std::string_view text, UserPresetRows& rows);
bool ReadUserPresetsFile(const std::u16string& path, UserPresetRows& rows);
// The twelve rows as the file holds them.
std::string FormatUserPresets(const UserPresetRows& rows);
// Makes the folder when missing and replaces the file with the rows; false when it could not.
bool WriteUserPresetsFile(const std::u16string& path, const UserPresetRows& rows);
// Flags and types as they are, the values held to 0..1, into the tables and gCurrentEffectTypes.
void ApplyUserPresets(const UserPresetRows& rows);
