/*
 * Checks number parsing, UTF-8 and Latin-1 conversion, big-endian UTF-16 lines, path clean-up,
 * comparison, dates, log files and the type-ahead buffer, largely through tables of input and
 * expected result. Line tests write raw bytes to a temporary file, rewind it and read it back.
 * Date tests let the code format a local time and parse its own text, so they do not depend on how
 * the locale orders day, month and year. Tests that touch real files use a fixture that supplies
 * the folders. Type-ahead tests pass the key times in, so no waiting is needed.
 */
#include "../support/DataFolderScope.h"
#include "core/TextUtils.h"

#include "core/Folders.h"
#include "platform/FileNames.h"
#include "platform/Volumes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/time.h>

namespace {

namespace fs = std::filesystem;

// Reads in binary mode so that line feeds and UTF-8 bytes compare exactly. A file that cannot be
// opened gives an empty string.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A scratch file with the given bytes, rewound.
std::FILE* FileWith(const std::string& bytes) {
    // The system removes the file when it is closed, so the caller has to close it. The result is
    // null when no temporary file could be made. The rewind is also what allows reading after
    // writing on the same stream.
    std::FILE* file = std::tmpfile();
    if (file) {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::rewind(file);
    }
    return file;
}

// The month is given as 1 to 12 and the year in full, while std::tm counts months from 0 and years
// from 1900. A daylight saving flag of -1 lets mktime find out whether it applies; with 0, a
// summer date could come out an hour off.
int64_t LocalTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    fields.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&fields));
}

// Leading blanks and one sign are accepted, and reading stops at the first unit that is no digit,
// so "  12px" gives 12. Text without digits gives 0, and values out of range are held at the
// nearest limit instead of wrapping.
TEST(TextConversions, DecimalAttributesReadTheirLeadingDigits) {
    const struct {
        std::u16string_view text;
        int32_t value;
    } cases[] = {{u"42", 42},          {u"-7", -7},          {u"+3", 3},         {u"  12px", 12},
                 {u"x1", 0},           {u"", 0},             {u"-", 0},          {u"2147483647", INT32_MAX},
                 {u"99999999999", INT32_MAX}, {u"-2147483648", INT32_MIN}, {u"-99999999999", INT32_MIN}};
    for (const auto& c : cases) EXPECT_EQ(ParseDecimal(c.text), c.value) << Utf8FromWide(c.text);
}

// The point is the only decimal sign, so "3,5" stops at 3. An exponent without digits is dropped,
// and "0x10" is read as the 0 before the x. Unlike the whole numbers, a value too large for a
// double gives 0 and not the limit.
TEST(TextConversions, DecimalNumbersReadTheirLeadingNumber) {
    const struct {
        std::u16string_view text;
        double value;
    } cases[] = {{u"-0.75", -0.75}, {u"+2.5", 2.5},   {u" 1e-3", 0.001}, {u".5x", 0.5},  {u"3,5", 3.0},
                 {u"1e", 1.0},      {u"+-1", 0.0},    {u"x1", 0.0},      {u"", 0.0},     {u"-", 0.0},
                 {u"1e999", 0.0},   {u"0x10", 0.0},   {u"1.5.2", 1.5}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(ParseDecimalNumber(c.text), c.value) << Utf8FromWide(c.text);
}

TEST(TextConversions, DecimalTextOfWholeNumbers) {
    // The argument is unsigned, so the values above 2147483647 must not come out negative. The
    // longest text has ten digits, which with its terminator takes 11 of the 12 units.
    const struct {
        uint32_t value;
        std::u16string_view text;
    } cases[] = {{0, u"0"}, {7, u"7"}, {10, u"10"}, {1000000, u"1000000"}, {2147483647, u"2147483647"},
                 {4294967295u, u"4294967295"}};
    for (const auto& c : cases) {
        // A buffer left dirty shows a missing terminator.
        char16_t buffer[12];
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        IntToDecimalText(c.value, buffer);
        EXPECT_EQ(std::u16string_view(buffer), c.text) << c.value;
    }
}

TEST(TextConversions, Utf8AndLatin1OfNonAsciiText) {
    struct Case {
        const char* what;
        std::u16string wide;
        std::string utf8;
    } cases[] = {
        {"accents", u"D\u00E9j\u00E0 Vu", "D\xC3\xA9j\xC3\xA0 Vu"},
        {"euro and CJK", u"\u20AC \u6771\u4EAC", "\xE2\x82\xAC \xE6\x9D\xB1\xE4\xBA\xAC"},
        {"outside the basic plane", u"\U0001F3A7 mix", "\xF0\x9F\x8E\xA7 mix"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t length = 0;
        EXPECT_EQ(Utf8FromWide(c.wide, &length), c.utf8);
        // The length counts the terminator too. The accented text has seven units, two of which
        // take two bytes each, so it makes 9 bytes and a length of 10. Empty text is the exception
        // below: it gives 0, not 1.
        EXPECT_EQ(length, c.utf8.size() + 1);
        EXPECT_EQ(WideFromUtf8(c.utf8), c.wide);
    }

    // Latin-1 maps every byte to the code point of the same number, so the high half is not UTF-8.
    EXPECT_EQ(WideFromLatin1("Bj\xF6rk \xA9\xFF"), u"Bj\u00F6rk \u00A9\u00FF");
    // A lone F6 byte is not valid UTF-8 and becomes one replacement character, and the letters
    // after it are kept.
    EXPECT_EQ(WideFromUtf8("Bj\xF6rk"), u"Bj\uFFFDrk");

    // Nothing to convert gives nothing, and the length says so.
    uint32_t length = 99;
    EXPECT_EQ(Utf8FromWide(u"", &length), "");
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(WideFromUtf8(""), u"");
    EXPECT_EQ(WideFromLatin1(""), u"");
    // A lone surrogate from a damaged tag is not carried into UTF-8.
    EXPECT_EQ(Utf8FromWide(u"a\xD834"), "a\xEF\xBF\xBD");
}

TEST(TextRecordLines, BigEndianLinesRoundTrip) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const std::u16string lines[] = {u"[begin record]\n", u"[file]M\u00FCsik/\U0001F3B5 01.mp3\n", u"last"};
    // The result counts UTF-16 units, not bytes or characters, so the musical note outside the
    // basic plane counts as 2.
    for (const std::u16string& line : lines) EXPECT_EQ(WriteUtf16BE(line, file), static_cast<int32_t>(line.size()));
    std::rewind(file);

    // The bytes are high byte first.
    unsigned char head[4] = {};
    // Four bytes are two units, the opening bracket and the b after it, each with a zero high byte
    // in front.
    ASSERT_EQ(std::fread(head, 1, 4, file), 4u);
    EXPECT_EQ(head[0], 0x00);
    EXPECT_EQ(head[1], '[');
    EXPECT_EQ(head[3], 'b');
    std::rewind(file);

    char16_t buffer[64];
    for (int i = 0; i < 2; ++i) {
        // The result points at the line feed itself, which stays in the buffer, so the whole line
        // runs up to end + 1.
        char16_t* end = ReadUtf16BELine(buffer, 64, file);
        ASSERT_NE(end, nullptr);
        EXPECT_EQ(*end, u'\n');
        EXPECT_EQ(std::u16string(buffer, end + 1), lines[i]);
    }
    // The last line has no line feed: the end of the file reads as 0, stored, and the result is null.
    EXPECT_EQ(ReadUtf16BELine(buffer, 64, file), nullptr);
    EXPECT_EQ(std::u16string(buffer, 4), u"last");
    EXPECT_EQ(buffer[4], 0);
    std::fclose(file);
}

TEST(TextRecordLines, LineReadingStopsAtLineFeedLimitOrZero) {
    char16_t buffer[8];

    // The length is passed because the bytes contain zeros, and a string built from the literal
    // alone would end at the first of them.
    std::FILE* file = FileWith(std::string("\x00\x41\x00\x0A", 4));
    EXPECT_EQ(ReadUtf16BELine(buffer, 8, file), buffer + 1);
    EXPECT_EQ(buffer[0], u'A');
    EXPECT_EQ(buffer[1], u'\n');
    std::fclose(file);

    file = FileWith("");
    // Planted so that the 0 stored at the end of an empty file is seen to be written.
    buffer[0] = u'x';
    EXPECT_EQ(ReadUtf16BELine(buffer, 8, file), nullptr);
    EXPECT_EQ(buffer[0], 0);
    std::fclose(file);

    // After n units without a line feed: a pointer just past the last, and the rest stays unread.
    file = FileWith(std::string("\x00\x61\x00\x62\x00\x63\x00\x0A", 8));
    // With a limit of 2 only a and b are taken. The next call goes on at c, so a long line can be
    // read in pieces without losing units.
    EXPECT_EQ(ReadUtf16BELine(buffer, 2, file), buffer + 2);
    EXPECT_EQ(ReadUtf16BELine(buffer, 8, file), buffer + 1);
    EXPECT_EQ(buffer[0], u'c');
    std::fclose(file);

    // A 0 unit inside a line ends it as a failure; so does half a unit at the end.
    file = FileWith(std::string("\x00\x61\x00\x00\x00\x62", 6));
    // Null is returned although another unit follows in the file, so null alone does not mean that
    // the end was reached.
    EXPECT_EQ(ReadUtf16BELine(buffer, 8, file), nullptr);
    std::fclose(file);
    file = FileWith(std::string("\x00\x61\x00", 3));
    EXPECT_EQ(ReadUtf16BELine(buffer, 8, file), nullptr);
    // The complete unit before the broken one is still stored.
    EXPECT_EQ(buffer[0], u'a');
    std::fclose(file);

    // Stored paths use "/", the separator of this system, and read as stored.
    file = FileWith(std::string("\x00/\x00" "a\x00/\x00\x0A", 8));
    // The literal is cut in two before the a because a hexadecimal escape takes in the hexadecimal
    // digits that follow it, and a is one of them.
    EXPECT_EQ(ReadUtf16BEPathLine(buffer, 8, file), buffer + 3);
    EXPECT_EQ(std::u16string(buffer, 3), u"/a/");
    std::fclose(file);

    file = std::tmpfile();
    // A null text is a failure and gives -1, while an empty one is a success that writes 0 units.
    EXPECT_EQ(WriteUtf16BE(static_cast<const char16_t*>(nullptr), file), -1);
    EXPECT_EQ(WriteUtf16BE(u"", file), 0);
    std::fclose(file);
}

TEST(TextPaths, DoubledSeparatorsCollapse) {
    struct Case {
        std::u16string path, collapsed;
    } cases[] = {
        {u"/home//dj/a.mp3", u"/home/dj/a.mp3"},
        {u"/home///dj////a.mp3", u"/home/dj/a.mp3"},
        {u"/home/dj/a.mp3", u"/home/dj/a.mp3"},
        {u"//", u"/"},
        {u"/a\\\\b.mp3", u"/a\\\\b.mp3"},  // a backslash is part of a name here
        {u"", u""},
    };
    for (const Case& c : cases) EXPECT_EQ(CollapseDoubleBackslashes(c.path), c.collapsed);

    // Only count units are copied; the destination is terminated after them.
    char16_t destination[8];
    // The count applies to the source, not to the result: the first four units of the text are
    // "a//b", which shrink to three.
    EXPECT_TRUE(CollapseDoubleBackslashes(destination, u"a//b//c", 4));
    EXPECT_EQ(std::u16string(destination), u"a/b");
    EXPECT_FALSE(CollapseDoubleBackslashes(destination, nullptr, 4));
}

TEST(TextCompare, NoCaseCompareAndDevicePaths) {
    EXPECT_EQ(CompareNoCaseN("VELMAR", "velmar", 6), 0);
    // Only the first six units count, so the differing ends do not matter.
    EXPECT_EQ(CompareNoCaseN("Velmar DJ", "velmar fx", 6), 0);
    EXPECT_EQ(CompareNoCaseN("abc", "ABD", 3), -1);
    EXPECT_EQ(CompareNoCaseN("abd", "ABC", 3), 1);
    // The terminator sorts below any letter, so the shorter text comes first once the count
    // reaches past its end.
    EXPECT_EQ(CompareNoCaseN("ab", "abc", 3), -1);
    const char* same = "x";
    EXPECT_EQ(CompareNoCaseN(same, same, 1), 0);
    // A null on either side gives -1, so swapping the arguments does not turn the sign round as it
    // does for real texts.
    EXPECT_EQ(CompareNoCaseN(nullptr, "a", 1), -1);
    EXPECT_EQ(CompareNoCaseN("a", nullptr, 1), -1);

    // Both ids have to occur, each without regard to case. In the second path the first id matches
    // but the last digit of the other differs.
    EXPECT_TRUE(DevicePathContainsIds("\\\\?\\usb#VID_1A2B&PID_00C0#5", "vid_1a2b", "PID_00c0"));
    EXPECT_FALSE(DevicePathContainsIds("usb#VID_1A2B&PID_00C1", "vid_1a2b", "pid_00c0"));
}

TEST(TextTimes, DurationsAsHoursMinutesSeconds) {
    struct Case {
        int32_t seconds;
        // Hours do not wrap at a day: 90000 seconds are 25 hours. Two digits are a minimum, so
        // 360000 seconds give three. 3725 is 3600 + 2 * 60 + 5.
        std::u16string text;
    } cases[] = {
        {0, u"00:00:00"}, {59, u"00:00:59"}, {3725, u"01:02:05"}, {90000, u"25:00:00"}, {360000, u"100:00:00"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatSecondsHms(c.seconds), c.text);
}

TEST(TextTimes, DatesRoundTripThroughTheLocaleForm) {
    // The days cover the end of a year, a leap day and 4 July, where mixing up day and month would
    // silently give 7 April.
    for (const int64_t day : {LocalTime(1999, 12, 31), LocalTime(2024, 2, 29), LocalTime(2031, 7, 4)}) {
        const std::u16string text = FormatDate(day);
        SCOPED_TRACE(Utf8FromWide(text));
        EXPECT_EQ(DateTextToTime(text), day);
        // A time of day after the date is ignored; the answer is still local midnight.
        EXPECT_EQ(DateTextToTime(FormatDateTime(day + 13 * 3600 + 47 * 60 + 59)), day);
    }
    // The year is written whole.
    EXPECT_NE(FormatDate(LocalTime(1999, 12, 31)).find(u"1999"), std::u16string::npos);

    // A day that its month does not have is no date.
    std::u16string march = FormatDate(LocalTime(2023, 3, 31));
    // The year 2023 does not contain "03", so the first match is the month in whatever order the
    // locale uses.
    const size_t month = march.find(u"03");
    ASSERT_NE(month, std::u16string::npos);
    // Turns 31 March into 31 February. mktime alone would carry that over to 3 March, so the
    // parser has to reject it itself.
    march[month + 1] = u'2';
    EXPECT_EQ(DateTextToTime(march), 0);

    EXPECT_EQ(DateTextToTime(u""), 0);
    EXPECT_EQ(DateTextToTime(u"   "), 0);
    EXPECT_EQ(DateTextToTime(u"tomorrow"), 0);
    // A time may follow the date, but other trailing text makes the whole text invalid.
    EXPECT_EQ(DateTextToTime(FormatDate(LocalTime(2024, 5, 6)) + u"x"), 0);

    // Texts written with a two-digit year read as the same day; a day before 1970 reads as no date,
    // and no time before 1970 is written as one.
    std::u16string twoDigits = FormatDate(LocalTime(2014, 12, 31));
    const size_t year = twoDigits.find(u"2014");
    ASSERT_NE(year, std::u16string::npos);
    // Removes the "20" and leaves "14". With day 31 and month 12, the remaining number cannot be
    // confused with another field.
    twoDigits.erase(year, 2);
    EXPECT_EQ(DateTextToTime(twoDigits), LocalTime(2014, 12, 31));
    EXPECT_EQ(DateTextToTime(FormatDate(LocalTime(1969, 12, 30))), 0);
    // Two whole days before 1970 lie before it in any time zone, which a few hours would not.
    EXPECT_EQ(TimeToDateText(-86400 * 2), u"NOT IMPLEMENTED");
    EXPECT_EQ(TimeToDateText(LocalTime(2024, 5, 1, 10)), FormatDate(LocalTime(2024, 5, 1)));
}

TEST(TextTimes, DateTimeTextsAndTimesThatCannotBeConverted) {
    // 47 and 59 do not occur in the date or the hour, so finding them in a text can only mean the
    // minutes and the seconds.
    const int64_t moment = LocalTime(2024, 5, 6, 13, 47, 59);
    const std::u16string date = FormatDate(moment);
    const std::u16string full = FormatDateTime(moment);
    ASSERT_FALSE(date.empty());
    EXPECT_EQ(full.substr(0, date.size() + 1), date + u" ");
    EXPECT_NE(full.find(u"59"), std::u16string::npos);             // with seconds
    EXPECT_EQ(FormatTime(moment).find(u"59"), std::u16string::npos);  // without
    EXPECT_NE(FormatTime(moment).find(u"47"), std::u16string::npos);

    // The year of this time does not fit into std::tm, so the conversion to local time fails and
    // the formatters must fall back to their fixed text.
    const int64_t tooFar = INT64_MAX;
    EXPECT_EQ(FormatDateTime(tooFar), u"NOT IMPLEMENTED");
    EXPECT_EQ(FormatDate(tooFar), u"NOT IMPLEMENTED");
    EXPECT_EQ(FormatTime(tooFar), u"NOT IMPLEMENTED");

    // "Now" is today: the date of now parses to today's midnight.
    const std::time_t now = std::time(nullptr);
    std::tm today{};
    localtime_r(&now, &today);
    const int64_t midnight = LocalTime(today.tm_year + 1900, today.tm_mon + 1, today.tm_mday);
    const int64_t parsed = DateTextToTime(FormatNowDate());
    // The clock is read twice, once here and once by the formatter, and midnight may fall between
    // the two readings.
    EXPECT_TRUE(parsed == midnight || parsed == midnight + 86400 || parsed == midnight - 86400);  // near midnight
    EXPECT_EQ(FormatNowDateTime().substr(0, FormatNowDate().size()), FormatNowDate());
    EXPECT_FALSE(FormatNowTime().empty());
}

TEST_F(DataFolderScope, LogsAppendWholeLinesInTheDataFolder) {
    AppendToDataFile(u"Recording started at 06.05.2024 13:47", kMicManagerLog, true);
    AppendToDataFile(u"Total Unmasked Dropouts: ", kDropoutCountLog, false);
    AppendToDataFile(u"3", kDropoutCountLog, true);
    AppendToDataFile(nullptr, kDropoutCountLog, true);
    AppendToDataFile(u"Zeroed database found - M\u00FCnchen", kSongDatabaseJournalLog, false);

    EXPECT_EQ(ReadAll(dataFolder + "/MicManager.log"), "Recording started at 06.05.2024 13:47\n");
    // The last argument decides whether a line feed follows the text. The first call leaves the
    // line open and "3" completes it. The null text adds no characters but still its line feed,
    // hence the second one.
    EXPECT_EQ(ReadAll(dataFolder + "/DropoutCount.log"), "Total Unmasked Dropouts: 3\n\n");
    EXPECT_EQ(ReadAll(dataFolder + "/SongDatabaseJournal.log"), "Zeroed database found - M\xC3\xBCnchen");

    TruncateDataFile(kDropoutCountLog);
    EXPECT_TRUE(fs::exists(dataFolder + "/DropoutCount.log"));
    EXPECT_EQ(fs::file_size(dataFolder + "/DropoutCount.log"), 0u);
    // This log was not written before, so truncating also creates a missing file.
    TruncateDataFile(kRelocateLostFilesLog);
    EXPECT_TRUE(fs::exists(dataFolder + "/RelocateLostFiles.log"));
}

TEST_F(DataFolderScope, FileWriteTimeIsTheFilesOwnTime) {
    const std::string path = folder + "/song.mp3";
    // The unnamed stream is closed at the end of this statement. If it were still open, a later
    // flush could overwrite the time set below.
    std::ofstream(path) << "x";
    const int64_t when = LocalTime(2021, 6, 15, 22, 30, 0);
    // utimes takes the access time first and the write time second; both are set to the same
    // moment.
    struct timeval times[2] = {{static_cast<time_t>(when), 0}, {static_cast<time_t>(when), 0}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
    EXPECT_EQ(GetFileWriteTime(platform::FileNameFromUtf8(path).c_str()), when);
    // Null and a missing file both read as time 0.
    EXPECT_EQ(GetFileWriteTime(nullptr), 0);
    EXPECT_EQ(GetFileWriteTime(u"/no/such/file.mp3"), 0);
}

TEST(TypeAhead, KeysWithinTheTimeOutBuildOneText) {
    struct Key {
        uint32_t at;
        char16_t unit;
    };
    struct Case {
        const char* what;
        std::vector<Key> keys;
        uint32_t askedAt;
        // The time-out is 1000 ms and still counts at exactly that gap, both between keys and when
        // the text is asked for. In the wrapping case the unsigned difference from 0xFFFFFF00 to
        // 0x64 is 0x164, or 356 ms, so the second key appends; comparing the raw times would put
        // it far in the past.
        const char16_t* text;  // null: no recent text
    } cases[] = {
        {"three keys 200 ms apart", {{10000, u'a'}, {10200, u'b'}, {10400, u'c'}}, 10500, u"abc"},
        {"a key 1500 ms later starts anew", {{10000, u'a'}, {10200, u'b'}, {11700, u'x'}}, 11800, u"x"},
        {"exactly the time-out still appends", {{10000, u'a'}, {11000, u'b'}}, 11000, u"ab"},
        {"1001 ms after the last key", {{10000, u'a'}}, 11001, nullptr},
        {"1000 ms after the last key", {{10000, u'a'}}, 11000, u"a"},
        {"a zero unit clears", {{10000, u'a'}, {10100, 0}}, 10150, nullptr},
        {"clock wrapping past zero", {{0xFFFFFF00u, u'a'}, {0x00000064u, u'b'}}, 0x00000100u, u"ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTypeAheadBuffer buffer;
        for (const Key& key : c.keys) buffer.AddKeyAt(key.unit, key.at);
        const char16_t* text = buffer.GetRecentTextAt(c.askedAt);
        // Text that is too old or was cleared is reported as null, not as an empty string.
        if (c.text) {
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(std::u16string(text), c.text);
        } else {
            EXPECT_EQ(text, nullptr);
        }
    }
}

TEST(TypeAhead, TextStopsShortOfTheCapacityButKeepsTheKeyTime) {
    CTypeAheadBuffer buffer;
    uint32_t now = 5000;
    buffer.AddKeyAt(u'a', now);
    // A gap of 900 ms stays within the time-out, so the 401 keys form one text and only the
    // capacity can end it. The clock runs on for the dropped keys too: if their times were not
    // kept, the last stored key would be at least 1800 ms old when the text is asked for.
    for (int i = 0; i < 400; ++i) buffer.AddKeyAt(u'b', now += 900);
    EXPECT_EQ(buffer.GetLength(), CTypeAheadBuffer::kCapacity - 1);
    // The dropped keys still counted as typing, so the text is recent 900 ms after the last one.
    ASSERT_NE(buffer.GetRecentTextAt(now + 900), nullptr);
    // One place stays free for the terminator, so the text can be read as an ordinary string even
    // when the buffer is full.
    EXPECT_EQ(std::u16string(buffer.GetRecentTextAt(now + 900)).size(), CTypeAheadBuffer::kCapacity - 1);
    // A fresh buffer has nothing to offer.
    EXPECT_EQ(CTypeAheadBuffer().GetRecentText(), nullptr);
}

}  // namespace
