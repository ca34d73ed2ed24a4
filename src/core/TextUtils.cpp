/*
 * Converts text between UTF-16, UTF-8 and Latin-1, parses and prints numbers, reads and writes
 * big-endian UTF-16 lines, formats times for the user's locale, appends to data files and collects
 * type-ahead keys. The date and time formatters meet in FormatLocal, which applies patterns that
 * are worked out from the locale on first use and then kept for the life of the process.
 * DateTextToTime parses with the same date pattern, so displayed dates can be read back. Failures
 * come back as plain values (0, -1, null or a fixed text), not as exceptions raised here.
 */
#include "core/TextUtils.h"

#include "core/Folders.h"
#include "core/StatusBar.h"
#include "platform/FileNames.h"
#include "platform/Threads.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cctype>
#include <climits>
#include <cstring>
#include <ctime>

#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <time.h>

// --- Text conversions -------------------------------------------------------------------------

std::string Utf8FromWide(std::u16string_view text, uint32_t* outLength) {
    std::string bytes = platform::Utf8FromUtf16(text, platform::Utf8Errors::Replace);
    // The reported length counts the terminating null, so "abc" gives 4, but an empty result gives
    // 0 and not 1.
    if (outLength) *outLength = bytes.empty() ? 0 : static_cast<uint32_t>(bytes.size() + 1);
    return bytes;
}

std::u16string WideFromUtf8(std::string_view text) {
    return platform::Utf16FromUtf8(text, platform::Utf8Errors::Replace);
}

std::u16string WideFromLatin1(std::string_view text) {
    std::u16string wide(text.size(), u'\0');
    for (size_t i = 0; i < text.size(); ++i) wide[i] = static_cast<unsigned char>(text[i]);
    return wide;
}

// Units above 0xFF become '?', so the conversion loses text outside Latin-1.
std::string Latin1FromWideText(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        // Skipping the low half makes a surrogate pair yield one '?' instead of two; c still holds
        // the high half, which is above 0xFF. An unpaired surrogate also gives one '?'.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) ++i;
        out.push_back(c <= 0xFF ? static_cast<char>(static_cast<unsigned char>(c)) : '?');
    }
    return out;
}

// Reads leading white space, one optional sign and then digits, and ignores whatever follows: "
// -12px" gives -12. Text without digits gives 0, and values out of range are clamped to the
// int32_t limits.
int32_t ParseDecimal(std::u16string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t' || text[i] == u'\n' || text[i] == u'\r')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i] - u'0');
        // Capping at every digit keeps the next multiplication far from overflowing 64 bits,
        // however long the text is. The cap lies one above INT32_MAX so that "-2147483648" still
        // comes out exactly; the clamp below trims the positive case.
        if (value > int64_t(INT32_MAX) + 1) value = int64_t(INT32_MAX) + 1;
    }
    if (negative) value = -value;
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// The decimal separator is a point whatever the locale, so "3,5" gives 3. Text without a number,
// or with one out of range such as "1e999", gives 0.
double ParseDecimalNumber(std::u16string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t' || text[i] == u'\n' || text[i] == u'\r')) ++i;
    // The characters a number can hold, as ASCII; from_chars reads the longest number among them.
    char ascii[64];
    size_t length = 0;
    // from_chars takes a minus sign only; a plus sign is skipped, but not a sign after it.
    if (i + 1 < text.size() && text[i] == u'+' && text[i + 1] != u'-') ++i;
    // Characters beyond the 64 that fit in the array are not looked at.
    for (; i < text.size() && length < sizeof ascii; ++i) {
        const char16_t c = text[i];
        if (!((c >= u'0' && c <= u'9') || c == u'.' || c == u'-' || c == u'+' || c == u'e' || c == u'E')) break;
        ascii[length++] = static_cast<char>(c);
    }
    double value = 0.0;
    const auto result = std::from_chars(ascii, ascii + length, value, std::chars_format::general);
    if (result.ec != std::errc() || !std::isfinite(value)) return 0.0;
    return value;
}

// The buffer must hold 11 units: up to ten digits (4294967295) and the terminator.
void IntToDecimalText(uint32_t value, char16_t* buffer) {
    char16_t reversed[10];
    int count = 0;
    // The digits come out lowest first, hence the reversal below. Testing after the first round
    // makes 0 print as "0" instead of nothing.
    do {
        reversed[count++] = static_cast<char16_t>(u'0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int i = 0; i < count; ++i) buffer[i] = reversed[count - 1 - i];
    buffer[count] = u'\0';
}

// --- UTF-16 big-endian file text ------------------------------------------------------------------

int32_t WriteUtf16BE(const char16_t* text, std::FILE* file) {
    if (!text) return -1;
    return WriteUtf16BE(std::u16string_view(text), file);
}

// Returns the number of UTF-16 units written, or -1 without a file. No byte order mark, line feed
// or terminator is added.
int32_t WriteUtf16BE(std::u16string_view text, std::FILE* file) {
    if (!file) return -1;
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit >> 8);
        bytes += static_cast<char>(unit & 0xFF);
    }
    const size_t written = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), file);
    // fwrite counted bytes; after a short write, a unit of which only half was written is not
    // counted.
    return static_cast<int32_t>(written / 2);
}

// Returns the position of the line feed, which stays in the buffer with no terminator after it.
// Returns null at a zero unit or the end of the file, with a 0 stored behind what was read, so a
// last line without a line feed is still in the buffer. If n units pass without either, the result
// is buffer + n and the text is not terminated.
char16_t* ReadUtf16BELine(char16_t* buffer, uint32_t n, std::FILE* file) {
    if (!buffer || !file) return nullptr;
    for (uint32_t i = 0; i < n; ++i) {
        unsigned char pair[2];
        // An incomplete pair, as at the end of the file, is treated like a zero unit.
        const char16_t unit = std::fread(pair, 1, 2, file) == 2 ? static_cast<char16_t>((pair[0] << 8) | pair[1]) : 0;
        buffer[i] = unit;
        if (unit == 0) return nullptr;
        if (unit == u'\n') return buffer + i;
    }
    return buffer + n;
}

char16_t* ReadUtf16BEPathLine(char16_t* buffer, uint32_t n, std::FILE* file) {
    return ReadUtf16BELine(buffer, n, file);
}

// The destination needs count + 1 units, since nothing may collapse and the terminator comes on
// top. It may be the source itself, because the write position never passes the read position.
bool CollapseDoubleBackslashes(char16_t* destination, const char16_t* source, uint32_t count) {
    if (!source || !destination) return false;
    uint32_t out = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // A separator is dropped when another follows, so the last of a run survives and three in
        // a row also become one.
        if (source[i] == platform::kPathSeparator && i + 1 < count && source[i + 1] == platform::kPathSeparator)
            continue;
        destination[out++] = source[i];
    }
    destination[out] = 0;
    return true;
}

std::u16string CollapseDoubleBackslashes(std::u16string_view path) {
    std::u16string collapsed(path.size() + 1, u'\0');
    CollapseDoubleBackslashes(collapsed.data(), path.data(), static_cast<uint32_t>(path.size()));
    // Cuts the string at the terminator the call above wrote; a null unit inside the path would
    // end it there too.
    collapsed.resize(std::char_traits<char16_t>::length(collapsed.c_str()));
    return collapsed;
}

// --- Comparisons -----------------------------------------------------------------------------------

namespace {

// Changes only A to Z, so the result does not depend on the locale and the bytes of multi-byte
// UTF-8 characters stay intact.
std::string LowerAscii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

}  // namespace

// Returns exactly -1, 0 or 1. Two null pointers are equal, but a single null gives -1 on whichever
// side it stands, so that result says "different" and not "smaller".
int32_t CompareNoCaseN(const char* a, const char* b, size_t n) {
    if (a == b) return 0;
    if (!a || !b) return -1;
    // strnlen keeps the read within n bytes, so the inputs need no terminator if they are at least
    // n long.
    const std::string lowerA = LowerAscii(std::string_view(a, strnlen(a, n)));
    const std::string lowerB = LowerAscii(std::string_view(b, strnlen(b, n)));
    const int result = std::strncmp(lowerA.c_str(), lowerB.c_str(), n);
    return result < 0 ? -1 : result > 0 ? 1 : 0;
}

// The two ids may stand anywhere in the path and in either order, in any ASCII case.
bool DevicePathContainsIds(std::string_view path, std::string_view first, std::string_view second) {
    const std::string lower = LowerAscii(path);
    return lower.find(LowerAscii(first)) != std::string::npos && lower.find(LowerAscii(second)) != std::string::npos;
}

// --- Times and dates ---------------------------------------------------------------------------------

namespace {

// The user's locale as the environment names it, independent of the process's global locale; the C
// locale when that one is not installed.
locale_t UserLocale() {
    // Created once and never freed, so later changes to the environment have no effect. It can
    // still be null if both attempts fail, which is why the callers test it.
    static const locale_t locale = [] {
        locale_t chosen = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(nullptr));
        return chosen ? chosen : newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    }();
    return locale;
}

// Replaces the composite conversions %T and %r by what they stand for, so that the seconds can be
// found; every other conversion stays.
std::string ExpandTimePattern(const std::string& pattern, const std::string& amPm) {
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size()) {
            // Consuming the character after the percent sign together with it keeps an escaped
            // percent intact: "%%T" stays a literal percent followed by T.
            const char c = pattern[++i];
            if (c == 'T') out += "%H:%M:%S";
            else if (c == 'r') out += amPm;
            else (out += '%') += c;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

// The time pattern without its seconds and the separator in front of them.
std::string WithoutSeconds(const std::string& pattern) {
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size()) {
            size_t end = i + 1;
            // E and O are modifiers in front of the conversion letter, so "%OS" counts as seconds
            // too.
            if (pattern[end] == 'E' || pattern[end] == 'O') ++end;
            if (end < pattern.size() && pattern[end] == 'S') {
                // Removes the separator already copied: "%H:%M:%S" has become "%H:%M:" here and
                // ends as "%H:%M". The test for a percent sign two places back protects a
                // conversion letter, so "%H%M%S" gives "%H%M" and not a broken "%H%".
                if (!out.empty() && out.back() != ' ' && !(out.size() >= 2 && out[out.size() - 2] == '%'))
                    out.pop_back();
                i = end;
                continue;
            }
            out.append(pattern, i, end - i + 1);
            i = end;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

struct LocalePatterns {
    std::string date;         // short date, four-digit year
    std::string timeSeconds;  // time of day with seconds
    std::string time;         // time of day without seconds
};

const LocalePatterns& Patterns() {
    static const LocalePatterns patterns = [] {
        LocalePatterns p;
        const locale_t locale = UserLocale();
        const char* date = locale ? nl_langinfo_l(D_FMT, locale) : nullptr;
        // The fallback passes through the year replacement below as well and ends as "%m/%d/%Y".
        p.date = date && *date ? date : "%m/%d/%y";
        // Two-digit years are ambiguous; the short date always shows the whole year.
        for (size_t at = p.date.find("%y"); at != std::string::npos; at = p.date.find("%y", at + 2))
            if (at == 0 || p.date[at - 1] != '%') p.date[at + 1] = 'Y';
        const char* time = locale ? nl_langinfo_l(T_FMT, locale) : nullptr;
        const char* amPm = locale ? nl_langinfo_l(T_FMT_AMPM, locale) : nullptr;
        // The expansion has to come before WithoutSeconds, which recognises %S but not the seconds
        // inside %T or %r. Empty locale patterns are replaced by the defaults.
        p.timeSeconds = ExpandTimePattern(time && *time ? time : "%H:%M:%S", amPm && *amPm ? amPm : "%I:%M:%S %p");
        p.time = WithoutSeconds(p.timeSeconds);
        return p;
    }();
    return patterns;
}

std::u16string FormatFields(const std::tm& fields, const std::string& pattern) {
    char text[256];
    const locale_t locale = UserLocale();
    const size_t length = locale ? strftime_l(text, sizeof text, pattern.c_str(), &fields, locale)
                                 : std::strftime(text, sizeof text, pattern.c_str(), &fields);
    // strftime returns 0 when the result does not fit the buffer, which gives an empty text here.
    return WideFromUtf8(std::string_view(text, length));
}

bool LocalFields(int64_t time, std::tm& fields) {
    const std::time_t value = static_cast<std::time_t>(time);
    return localtime_r(&value, &fields) != nullptr;
}

// The seconds flag matters only together with clock. A time that has no local calendar form gives
// kTimeNotConvertible instead of a partial text.
std::u16string FormatLocal(int64_t time, bool date, bool clock, bool seconds) {
    std::tm fields{};
    if (!LocalFields(time, fields)) return std::u16string(kTimeNotConvertible);
    const LocalePatterns& p = Patterns();
    std::u16string text;
    if (date) text = FormatFields(fields, p.date);
    if (date && clock) text += u' ';
    if (clock) text += FormatFields(fields, seconds ? p.timeSeconds : p.time);
    return text;
}

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace

// Hours are not wrapped into days: 90061 seconds give "25:01:01".
std::u16string FormatSecondsHms(int32_t seconds) {
    char text[48];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", seconds / 3600, (seconds / 60) % 60, seconds % 60);
    return WideFromLatin1(text);
}

std::u16string FormatNowDateTime() { return FormatLocal(Now(), true, true, true); }
std::u16string FormatNowDate() { return FormatLocal(Now(), true, false, false); }
std::u16string FormatNowTime() { return FormatLocal(Now(), false, true, false); }

std::u16string FormatDateTime(int64_t time) { return FormatLocal(time, true, true, true); }
std::u16string FormatDate(int64_t time) { return FormatLocal(time, true, false, false); }
// Leaves the seconds out, unlike FormatDateTime.
std::u16string FormatTime(int64_t time) { return FormatLocal(time, false, true, false); }

// Unlike FormatDate, treats times before 1970 as not convertible.
std::u16string TimeToDateText(int64_t time) {
    if (time < 0) return std::u16string(kTimeNotConvertible);
    return FormatDate(time);
}

// Returns local midnight of the date, or 0 when the text is not a valid date. Dates whose midnight
// lies before the epoch give 0 as well, so 0 cannot be told from a failure.
int64_t DateTextToTime(std::u16string_view text) {
    const std::string bytes = Utf8FromWide(text);
    const size_t start = bytes.find_first_not_of(" \t");
    if (start == std::string::npos) return 0;
    const locale_t locale = UserLocale();
    if (!locale) return 0;
    std::tm fields{};
    const char* rest = strptime_l(bytes.c_str() + start, Patterns().date.c_str(), &fields, locale);
    // Text after the date is accepted if white space separates it, so a date followed by a time of
    // day still parses.
    if (!rest || (*rest && !std::isspace(static_cast<unsigned char>(*rest)))) return 0;
    int year = fields.tm_year + 1900;
    // The pattern's four-digit year also accepts "24", which arrives here as the year 24. 0 to 68
    // become 2000 to 2068, and 69 to 99 become 1969 to 1999.
    if (year >= 0 && year < 100) year += year < 69 ? 2000 : 1900;  // a year given in two digits
    std::tm midnight{};
    midnight.tm_year = year - 1900;
    midnight.tm_mon = fields.tm_mon;
    midnight.tm_mday = fields.tm_mday;
    // A negative value lets mktime find out whether daylight saving time applies on that day.
    midnight.tm_isdst = -1;
    // mktime normalises its argument in place, so the requested date is kept for the comparison.
    const std::tm asked = midnight;
    const std::time_t time = std::mktime(&midnight);
    // mktime moves a day that the month does not have (31 February) into the next month.
    if (midnight.tm_year != asked.tm_year || midnight.tm_mon != asked.tm_mon || midnight.tm_mday != asked.tm_mday)
        return 0;
    return time < 0 ? 0 : static_cast<int64_t>(time);
}

// Gives 0 for a null path or when the file cannot be queried.
int64_t GetFileWriteTime(const char16_t* path) {
    struct stat info {};
    if (!path || !platform::StatPath(path, info)) return 0;
    return static_cast<int64_t>(info.st_mtime);
}

// --- Logs and status text -------------------------------------------------------------------------

namespace {

// Null when the name is empty, the data folder is unavailable or the open fails. The caller closes
// the file.
std::FILE* OpenDataFile(std::u16string_view fileName, const char* mode) {
    std::u16string path;
    if (fileName.empty() || !GetAppDataFolder(path)) return nullptr;
    path += platform::kPathSeparator;
    path += fileName;
    return platform::OpenFile(path, mode);
}

}  // namespace

// Writes the text as UTF-8 without a terminator. The file is opened and closed on each call; a
// null text still creates it and can add a bare line feed.
void AppendToDataFile(const char16_t* text, std::u16string_view fileName, bool addLineFeed) {
    std::FILE* file = OpenDataFile(fileName, "ab");
    if (!file) return;
    if (text) {
        const std::string bytes = Utf8FromWide(text);
        std::fwrite(bytes.data(), 1, bytes.size(), file);
    }
    if (addLineFeed) std::fputc('\n', file);
    std::fflush(file);
    std::fclose(file);
}

void TruncateDataFile(std::u16string_view fileName) {
    // Opening for writing already empties the file, or creates it if it is not there.
    if (std::FILE* file = OpenDataFile(fileName, "wb")) std::fclose(file);
}

void PostStatusTextForMs(bool showNow, const char16_t* text, uint32_t milliseconds) {
    if (!gStatusBarManager) return;
    PostStatusText(text, showNow, static_cast<float>(milliseconds), 0.0f);
}

// --- Type-ahead ---------------------------------------------------------------------------------------

CTypeAheadBuffer::CTypeAheadBuffer() : mLastKeyTime(platform::MillisecondClock()) {}

void CTypeAheadBuffer::AddKey(char16_t unit) { AddKeyAt(unit, platform::MillisecondClock()); }

void CTypeAheadBuffer::AddKeyAt(char16_t unit, uint32_t nowMs) {
    // A zero unit clears the text at once. The key time can stay as it is, because an empty buffer
    // is never reported and the next key is stored at the start either way.
    if (unit == 0) {
        mLength = 0;
        mText[0] = 0;
        return;
    }
    // After a pause longer than the timeout the key starts a new text; a key arriving exactly at
    // the timeout is still appended.
    if (nowMs - mLastKeyTime > mTimeout) {
        mText[0] = unit;
        mText[1] = 0;
        mLength = 1;
    } else if (mLength + 1 < kCapacity) {
        mText[mLength++] = unit;
        mText[mLength] = 0;
    }
    // Also renewed when the buffer is full and the key was dropped, so continued typing keeps the
    // existing text alive.
    mLastKeyTime = nowMs;
}

const char16_t* CTypeAheadBuffer::GetRecentText() const { return GetRecentTextAt(platform::MillisecondClock()); }

// Expired text is only hidden here, not erased; the next key overwrites it. The pointer leads into
// this object, so later keys change what it shows.
const char16_t* CTypeAheadBuffer::GetRecentTextAt(uint32_t nowMs) const {
    if (mLength == 0 || nowMs - mLastKeyTime > mTimeout) return nullptr;
    return mText;
}
