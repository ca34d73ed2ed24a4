/*
 * Finds the help document for the user's language, loads its text and turns its property list into
 * tooltip entries. The path is chosen first, by trying language folders and settling on English;
 * the loader then reads that file, or for the English path can use the built-in copy. The parser
 * walks key and value elements that stand side by side and appends one entry per array. The small
 * element helpers accept null, so a missing value reads as empty text.
 */
#include "gui/HelpFile.h"

#include "core/BuiltInData.h"
#include "core/TextUtils.h"
#include "gui/ToolTipManager.h"
#include "platform/FileNames.h"
#include "platform/Locale.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace {

constexpr std::u16string_view kHelpFolder = u"help/";
constexpr std::u16string_view kHelpFileName = u"help.xml";
constexpr std::u16string_view kEnglishFolder = u"EN";
// The English help's name among the built-in documents.
constexpr std::string_view kBuiltInHelpName = "help";

// Opens the file instead of looking for its name, so a file that exists but cannot be opened does
// not count.
bool CanBeRead(std::u16string_view path) {
    std::FILE* file = platform::OpenFile(path, "rb");
    if (!file) return false;
    std::fclose(file);
    return true;
}

bool ReadWholeFile(std::u16string_view path, std::string& text) {
    std::FILE* file = platform::OpenFile(path, "rb");
    if (!file) return false;
    text.clear();
    char buffer[65536];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
    // The loop ends alike at the end of the file and on an error; ferror tells them apart and has
    // to be asked before the file is closed.
    const bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

// help/EN/help.xml, alone or at the end of a path.
bool IsEnglishHelpPath(std::u16string_view path) {
    std::u16string english(kEnglishFolder);
    english += platform::kPathSeparator;
    english += kHelpFileName;
    if (path.size() < english.size() || path.substr(path.size() - english.size()) != english) return false;
    // The character before the match must be a separator, so a folder whose name merely ends in
    // EN, such as "DEEN", is not taken for the English one.
    return path.size() == english.size() || path[path.size() - english.size() - 1] == platform::kPathSeparator;
}

bool NameIs(const tinyxml2::XMLElement* element, std::string_view name) {
    const char* actual = element ? element->Name() : nullptr;
    // The lengths are compared first because CompareNoCaseN looks at only the given number of
    // characters: "strings" would otherwise match "string" over 6.
    return actual && std::string_view(actual).size() == name.size() &&
           CompareNoCaseN(actual, name.data(), name.size()) == 0;
}

// The view points into the XML document and is valid only while that document lives.
std::string_view TextOf(const tinyxml2::XMLElement* element) {
    const char* text = element ? element->GetText() : nullptr;
    return text ? std::string_view(text) : std::string_view();
}

// The text of a "string" or "integer" element; empty for any other.
std::string_view ScalarText(const tinyxml2::XMLElement* element) {
    return NameIs(element, "string") || NameIs(element, "integer") ? TextOf(element) : std::string_view();
}

// The element after the dictionary's first "key" whose text is the name (case ignored); null when
// there is none.
const tinyxml2::XMLElement* ValueOfKey(const tinyxml2::XMLElement* dictionary, std::string_view name) {
    for (const tinyxml2::XMLElement* child = dictionary->FirstChildElement(); child;
         child = child->NextSiblingElement()) {
        if (!NameIs(child, "key")) continue;
        const std::string_view key = TextOf(child);
        if (key.size() == name.size() && CompareNoCaseN(key.data(), name.data(), name.size()) == 0)
            return child->NextSiblingElement();
    }
    return nullptr;
}

std::string_view RunValue(const tinyxml2::XMLElement* run, std::string_view key) {
    return ScalarText(ValueOfKey(run, key));
}

// One tooltip from its array of runs.
std::unique_ptr<CToolTipInfo> ReadEntry(std::u16string name, const tinyxml2::XMLElement* array) {
    auto entry = std::make_unique<CToolTipInfo>();
    entry->name = std::move(name);
    for (const tinyxml2::XMLElement* run = array->FirstChildElement(); run; run = run->NextSiblingElement()) {
        // A run with a style is passed over whole, even if it also has a width or a line.
        if (!RunValue(run, "Style").empty()) continue;
        // A width run adds no line, and a later width replaces an earlier one. A run with none of
        // the keys still adds an empty line.
        const std::string_view width = RunValue(run, "Width");
        if (!width.empty()) {
            entry->width = ParseToolTipWidth(width);
            continue;
        }
        CToolTipData& line = entry->lines.emplace_back();
        line.text = WideFromUtf8(RunValue(run, "Line"));
        line.ParseMarkup();
    }
    return entry;
}

}  // namespace

std::u16string GetHelpFilePath(std::u16string_view programFolder, std::string_view localeName) {
    std::u16string base(programFolder);
    if (!base.empty() && base.back() != platform::kPathSeparator) base += platform::kPathSeparator;
    base += kHelpFolder;
    auto inFolder = [&](std::u16string_view folder) {
        std::u16string path = base;
        path += folder;
        path += platform::kPathSeparator;
        path += kHelpFileName;
        return path;
    };

    std::string language, country;
    if (platform::ParseLocaleName(localeName, language, country)) {
        std::string withCountry = language;
        if (!country.empty()) withCountry.append(1, '_').append(country);
        // Language "pt" with country "BR" tries pt_BR, then pt. Without a country both names are
        // the same and the second try changes nothing.
        for (const std::string& folder : {withCountry, language}) {
            std::u16string path = inFolder(WideFromUtf8(folder));
            if (CanBeRead(path)) return path;
        }
    }
    // Returned without a check that it can be read, since ReadHelpDocument has the built-in text
    // for this path.
    return inFolder(kEnglishFolder);
}

std::u16string GetHelpFilePath() {
    return GetHelpFilePath(platform::ProgramFolder(), platform::UserMessagesLocaleName());
}

bool ReadHelpDocument(std::u16string_view path, std::string& text) {
    if (ReadWholeFile(path, text)) return true;
    // A read that failed midway may have left part of the file in the text.
    text.clear();
    // Another language's unreadable file fails here and is not replaced by English text.
    if (!IsEnglishHelpPath(path)) return false;
    const CBuiltInBlob* blob = FindBuiltInBlob(BuiltInKind::kHelpText, kBuiltInHelpName);
    std::string error;
    return blob && DecipherBuiltInText(*blob, text, error);
}

void TooltipPlistReader(std::vector<std::unique_ptr<CToolTipInfo>>& entries, std::u16string_view path) {
    std::string text;
    if (ReadHelpDocument(path, text)) ReadTooltipPlist(text, entries);
}

// Appends to the entries already there. Each false return comes before the first append, so a
// rejected document leaves the list as it was.
bool ReadTooltipPlist(std::string_view text, std::vector<std::unique_ptr<CToolTipInfo>>& entries) {
    tinyxml2::XMLDocument document;
    if (document.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) return false;
    const tinyxml2::XMLElement* root = document.RootElement();
    if (!NameIs(root, "plist")) return false;
    const tinyxml2::XMLElement* top = root->FirstChildElement();
    if (!NameIs(top, "dict")) return false;
    const tinyxml2::XMLElement* tips = ValueOfKey(top, "Tool Tips");
    if (!NameIs(tips, "dict")) return false;

    // The name holds until the next key: two arrays after one key share it, and an array before
    // the first key gets an empty name.
    std::u16string name;
    for (const tinyxml2::XMLElement* child = tips->FirstChildElement(); child; child = child->NextSiblingElement()) {
        if (NameIs(child, "key"))
            name = WideFromUtf8(TextOf(child));
        else if (NameIs(child, "array"))
            entries.push_back(ReadEntry(name, child));
    }
    return true;
}

// Reads from the right, and a character that is not a digit counts as 0 but keeps its place: "320"
// adds 0, 20 and 300, while "1a5" gives 105, both subject to the limit.
int32_t ParseToolTipWidth(std::string_view text) {
    int64_t value = 0;
    int64_t place = 1;
    for (auto it = text.rbegin(); it != text.rend(); ++it) {
        const int digit = (*it >= '0' && *it <= '9') ? *it - '0' : 0;
        if (digit != 0) value = place > kMaxToolTipWidth ? kMaxToolTipWidth : std::min<int64_t>(value + digit * place, kMaxToolTipWidth);
        // The place stops growing once it is past the limit, so a long text cannot overflow it; a
        // nonzero digit further left then gives the limit itself, while leading zeros change
        // nothing.
        if (place <= kMaxToolTipWidth) place *= 10;
    }
    return static_cast<int32_t>(value);
}
