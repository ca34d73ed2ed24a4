// Text, time and log utilities shared by the whole program: UTF-16 <-> UTF-8 and Latin-1 byte text,
// the UTF-16 big-endian line I/O of the library's text record files, case-insensitive compares,
// times and dates in the user's locale (the LC_TIME of the environment, whatever the process's
// global locale), the diagnostic logs in the data folder, the status-text shortcut and the timed
// type-ahead text of the keyboard search.
//
// Conversions, formatters and logs may be called from any thread and keep no shared state (a log
// opens and closes its file on every call, so two threads interleave whole lines). The type-ahead
// buffer belongs to the GUI thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// --- Text conversions -------------------------------------------------------------------------
// An empty result stands for "nothing converted" (also for an empty input).

// UTF-8 bytes; a lone surrogate becomes U+FFFD. The out length receives the byte count + 1, or 0
// when the result is empty.
std::string Utf8FromWide(std::u16string_view text, uint32_t* outLength = nullptr);
// UTF-16 of UTF-8 bytes; each malformed sequence becomes U+FFFD.
std::u16string WideFromUtf8(std::string_view text);
// UTF-16 of Latin-1 bytes (ISO 8859-1: every byte is the code point of the same number).
std::u16string WideFromLatin1(std::string_view text);
// Latin-1 bytes of UTF-16 text: every character outside ISO 8859-1 (a surrogate pair counts as one)
// becomes '?'.
std::string Latin1FromWideText(std::u16string_view text);

// The decimal integer at the start of a text (layout and preset attributes): leading blanks, an
// optional sign and the digits that follow; 0 when there are none. Held to the int32 range.
int32_t ParseDecimal(std::u16string_view text);
// The decimal number at the start of a text, with an optional fraction and exponent ("-0.75",
// "1e-3"), read the same in every locale; 0 when there is none, and for what is not a finite number.
double ParseDecimalNumber(std::u16string_view text);
// Writes the decimal digits of the value (at most 10, no leading zeros, "0" for zero) and a closing
// zero into the buffer, which holds at least 11 units. The library's lists make text keys with it.
void IntToDecimalText(uint32_t value, char16_t* buffer);

// --- UTF-16 big-endian file text ------------------------------------------------------------------

// Writes every unit high byte first, without a terminator. Returns the units written: 0 for an empty
// text, -1 for a null text or file.
int32_t WriteUtf16BE(const char16_t* text, std::FILE* file);
int32_t WriteUtf16BE(std::u16string_view text, std::FILE* file);

// Reads up to n units into the buffer in machine order. Stops after storing a line feed and returns
// a pointer to it; after n units returns a pointer just past the last one. A unit that reads as 0 -
// also what the end of the file gives - is stored and the result is null. The line is not terminated.
char16_t* ReadUtf16BELine(char16_t* buffer, uint32_t n, std::FILE* file);
// The same for a line that holds a path. Record files store paths with "/" separators, which is this
// system's own separator, so the line is the path as stored.
char16_t* ReadUtf16BEPathLine(char16_t* buffer, uint32_t n, std::FILE* file);

// Copies count units of a path, leaving out every separator ("/") that another one follows, so a run
// of separators keeps one, and terminates the destination (which holds count + 1 units). False only
// for a null source or destination.
bool CollapseDoubleBackslashes(char16_t* destination, const char16_t* source, uint32_t count);
std::u16string CollapseDoubleBackslashes(std::u16string_view path);

// --- Comparisons -----------------------------------------------------------------------------------

// Compares the first n bytes of two byte texts after lower-casing (ASCII); 0 for the same pointer,
// -1 when either is null, else the sign of the byte compare.
int32_t CompareNoCaseN(const char* a, const char* b, size_t n);
// True when the lower-cased path holds both lower-cased substrings. (The USB id test built on it,
// DevicePathMatchesVidPid, lives with the controller table.)
bool DevicePathContainsIds(std::string_view path, std::string_view first, std::string_view second);

// --- Times and dates ---------------------------------------------------------------------------------
// Time values are seconds since 1970-01-01 00:00 UTC. Dates use the locale's short date pattern with
// the year always in four digits; "date + time" joins the two with one blank.

inline constexpr std::u16string_view kTimeNotConvertible = u"NOT IMPLEMENTED";

// "%02d:%02d:%02d" of hours (not wrapped at 24), minutes and seconds.
std::u16string FormatSecondsHms(int32_t seconds);

std::u16string FormatNowDateTime();  // date + time with seconds
std::u16string FormatNowDate();
std::u16string FormatNowTime();      // without seconds

// The same for a given time in local calendar fields; kTimeNotConvertible when it has none.
std::u16string FormatDateTime(int64_t time);  // date + time with seconds
std::u16string FormatDate(int64_t time);
std::u16string FormatTime(int64_t time);      // without seconds

// The date of a time alone, in the locale's short date form (FormatDate), as files store a day;
// kTimeNotConvertible for a time before 1970, which no stored day may name.
std::u16string TimeToDateText(int64_t time);
// The time of local midnight of the date that the text names in the locale's short date form, its
// year in two or four digits (a time of day after it is allowed and ignored); 0 when the text does
// not name a valid date or names one whose midnight lies before 1970.
int64_t DateTextToTime(std::u16string_view text);

// The file's last modification time; 0 for a null path or a failure.
int64_t GetFileWriteTime(const char16_t* path);

// --- Logs and status text -------------------------------------------------------------------------

inline constexpr std::u16string_view kMicManagerLog = u"MicManager.log";
inline constexpr std::u16string_view kOverviewBuilderLog = u"OverviewBuilder.log";
inline constexpr std::u16string_view kRelocateLostFilesLog = u"RelocateLostFiles.log";
inline constexpr std::u16string_view kSongDatabaseJournalLog = u"SongDatabaseJournal.log";
inline constexpr std::u16string_view kDropoutCountLog = u"DropoutCount.log";
inline constexpr std::u16string_view kMidiDropoutLog = u"MIDI_DROPOUTLOG.txt";

// Appends the text (when not null) in UTF-8 and, when asked, a "\n" to the named file in the data
// folder, then flushes and closes it. Nothing happens when the file cannot be opened.
void AppendToDataFile(const char16_t* text, std::u16string_view fileName, bool addLineFeed);
// Leaves the named file of the data folder empty.
void TruncateDataFile(std::u16string_view fileName);

// Queues the text on the status bar for the given time; nothing while the status bar does not exist.
void PostStatusTextForMs(bool showNow, const char16_t* text, uint32_t milliseconds);

// --- Type-ahead ---------------------------------------------------------------------------------------

// The central controller's search-as-you-type text: keys typed within the time-out of each other
// build one text; a later key starts a new one.
class CTypeAheadBuffer {
public:
    static constexpr uint32_t kCapacity = 256;

    CTypeAheadBuffer();

    // A unit of 0 clears the text. After more than the time-out the text restarts with this unit;
    // otherwise the unit is appended unless the length would reach the capacity. Either way the
    // key's time is kept.
    void AddKey(char16_t unit);
    void AddKeyAt(char16_t unit, uint32_t nowMs);

    // The text while it is not empty and no more than the time-out has passed since the last key;
    // otherwise null.
    const char16_t* GetRecentText() const;
    const char16_t* GetRecentTextAt(uint32_t nowMs) const;

    uint32_t GetLength() const { return mLength; }

private:
    char16_t mText[kCapacity + 1] = {};
    uint32_t mLength = 0;
    uint32_t mLastKeyTime = 0;
    uint32_t mTimeout = 1000;
};
