/*
 * Moves the presets between the text file, a UserPresetRows and the shared tables. Reading goes
 * from ReadUserPresetsFile through ParseUserPresets into the rows, and nothing reaches the tables
 * until ApplyUserPresets is called with them. Writing formats the rows in memory first and then
 * replaces the file. An empty path, which UserPresetsPath returns on failure, makes both the read
 * and the write return false.
 */
#include "effects/UserPresets.h"

#include "core/Folders.h"
#include "platform/FileNames.h"
#include "platform/FileReplace.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>

std::atomic<bool> gUserPresetFlags[kEffectListPositions];
std::atomic<float> gUserPresetP2[kEffectListPositions];
std::atomic<float> gUserPresetP3[kEffectListPositions];

namespace {

constexpr std::u16string_view kFolderName = u"Audio Effects";
constexpr std::u16string_view kFileName = u"user_presets.txt";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Reads whitespace-separated words, each at most kMaxWordLength bytes.
class WordReader {
public:
    explicit WordReader(std::string_view text) : mText(text) {}
    // False at the end of the text, where the word is empty, and for a word that is too long. The
    // word is a view into the text, which must outlive it.
    bool Next(std::string_view& word) {
        while (mAt < mText.size() && IsSpace(mText[mAt])) ++mAt;
        const size_t start = mAt;
        while (mAt < mText.size() && !IsSpace(mText[mAt])) ++mAt;
        word = mText.substr(start, mAt - start);
        return !word.empty() && word.size() <= kMaxWordLength;
    }

private:
    std::string_view mText;
    size_t mAt = 0;
};

// Just the one-character words pass; "01" or "true" is refused and leaves flag as it was.
bool ParseFlag(std::string_view word, bool& flag) {
    if (word == "0" || word == "1") {
        flag = word == "1";
        return true;
    }
    return false;
}

// A finite number; the whole word must be it.
bool ParseValue(std::string_view word, float& value) {
    // std::from_chars does not accept a leading plus sign, so one is dropped first.
    if (!word.empty() && word.front() == '+') word.remove_prefix(1);
    const char* end = word.data() + word.size();
    float parsed = 0.0f;
    const auto [at, error] = std::from_chars(word.data(), end, parsed);
    // "0.5x" fails because the parse stops before the end, and "inf" or "nan" parses but is not
    // finite. The value is written only after these checks.
    if (error != std::errc() || at != end || !std::isfinite(parsed)) return false;
    value = parsed;
    return true;
}

}  // namespace

// Leaves gCurrentEffectTypes alone, although ApplyUserPresets writes it along with these tables.
void ClearUserPresetTables() {
    for (int32_t i = 0; i < kEffectListPositions; ++i) {
        gUserPresetFlags[i].store(false);
        gUserPresetP2[i].store(0.0f);
        gUserPresetP3[i].store(0.0f);
    }
}

std::u16string UserPresetsPath() {
    std::u16string folder;
    if (!GetAppDataFolder(folder) || folder.empty()) return {};
    if (folder.back() != u'/') folder.push_back(u'/');
    return folder + std::u16string(kFolderName) + u"/" + std::u16string(kFileName);
}

bool ParseUserPresets(std::string_view text, UserPresetRows& rows) {
    WordReader reader(text);
    for (int32_t i = 0; i < kEffectListPositions; ++i) {
        std::string_view name, flag, p2, p3;
        if (!reader.Next(name)) return false;
        // DELAY is matched before the general lookup, so this name gives kEffectTypeDelay whatever
        // EffectTypeFromName would return.
        const int32_t type = EffectNameMatches(name, "DELAY") ? kEffectTypeDelay : EffectTypeFromName(name);
        if (type == kEffectTypeUnknown) return false;
        rows.types[i] = type;
        if (!reader.Next(flag) || !ParseFlag(flag, rows.flags[i])) return false;
        if (!reader.Next(p2) || !ParseValue(p2, rows.p2[i])) return false;
        if (!reader.Next(p3) || !ParseValue(p3, rows.p3[i])) return false;
    }
    // Text after the twelfth row is not looked at.
    return true;
}

bool ReadUserPresetsFile(const std::u16string& path, UserPresetRows& rows) {
    if (path.empty()) return false;
    // The deleter closes the file on each way out; a null pointer is not passed to it.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(platform::OpenFile(path, "rb"), &std::fclose);
    if (!file) return false;
    // One read of at most 64 KiB. Of a longer file just that much is parsed, which is enough if
    // the twelve rows lie within it.
    std::string text(kMaxUserPresetsFileBytes, '\0');
    const size_t n = std::fread(text.data(), 1, text.size(), file.get());
    text.resize(n);
    return ParseUserPresets(text, rows);
}

std::string FormatUserPresets(const UserPresetRows& rows) {
    std::string text;
    for (int32_t i = 0; i < kEffectListPositions; ++i) {
        const char* name = EffectNameFromType(rows.types[i]);
        if (!name) break;
        char row[128];
        // A set flag with values 0.5 and 0.25 ends the row in "1 0.5 0.25". %g keeps six
        // significant digits, so 0.123456789 is written as 0.123457.
        std::snprintf(row, sizeof row, "%s %d %g %g\r\n", name, rows.flags[i] ? 1 : 0, static_cast<double>(rows.p2[i]),
                      static_cast<double>(rows.p3[i]));
        text += row;
    }
    return text;
}

bool WriteUserPresetsFile(const std::u16string& path, const UserPresetRows& rows) {
    if (path.empty()) return false;
    const size_t slash = path.rfind(u'/');
    // The outcome is not tested here; Create decides whether the write can go on.
    if (slash != std::u16string::npos) platform::MakeDirectory(path.substr(0, slash));
    const std::string text = FormatUserPresets(rows);
    platform::ReplacementFile file;
    if (!file.Create(path)) return false;
    // A short write returns before Commit, so the incomplete text does not replace the existing
    // file.
    if (std::fwrite(text.data(), 1, text.size(), file.File()) != text.size()) return false;
    return file.Commit(static_cast<int64_t>(text.size()));
}

void ApplyUserPresets(const UserPresetRows& rows) {
    for (int32_t i = 0; i < kEffectListPositions; ++i) {
        gUserPresetFlags[i].store(rows.flags[i]);
        gCurrentEffectTypes[i].store(rows.types[i]);
        // The range is enforced here and not in the parser: a file value of 1.7 is read as it
        // stands and becomes 1 in the table.
        gUserPresetP2[i].store(std::clamp(rows.p2[i], 0.0f, 1.0f));
        gUserPresetP3[i].store(std::clamp(rows.p3[i], 0.0f, 1.0f));
    }
}
