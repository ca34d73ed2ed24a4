/*
 * Turns a play-history session into the bytes of one file and puts them under a name that is still
 * free. Export drives the work: it acquires the session's entries, asks for the name and the
 * folder, has Render build the whole content in memory, then creates, writes and closes the file.
 * Render walks the entries without acquiring them itself. ExportSessions repeats this for a list
 * under the manager's lock, which Export does not take on its own.
 */
#include "library/SongReviewExporter.h"

#include "core/Folders.h"
#include "core/TextUtils.h"
#include "library/EntryDataTable.h"
#include "library/SongReviewEntry.h"
#include "library/SongReviewManager.h"
#include "library/SongReviewSession.h"
#include "platform/FileNames.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The suffixes tried before the export gives up on a folder that is full of them.
constexpr int32_t kMaxSuffix = 100000;

std::u16string TextOf(CEntry* entry, int32_t id) {
    const char16_t* text = entry->GetFieldText(id);
    return text ? std::u16string(text) : std::u16string();
}

std::u16string TitleOf(int32_t id) {
    const char16_t* title = GetEntryFieldDisplayName(id);
    return title ? std::u16string(title) : std::u16string();
}

// What the session's line shows in the column of a field.
std::u16string SessionText(CSongReviewSession* session, int32_t column) {
    // A session stands in the same columns as its tracks, so track fields are swapped for the
    // session's own: the length column shows the session's length. Artist, album and tempo have no
    // counterpart and stay blank, which keeps the later columns in place.
    switch (column) {
    case kFieldTitle:
    case kFieldSessionName:
        return TextOf(session, kFieldSessionName);
    case kFieldArtist:
    case kFieldAlbum:
    case kFieldBpmRounded:
        return {};
    case kFieldLength:
        return TextOf(session, kFieldSessionLength);
    case kFieldComment:
        return TextOf(session, kFieldSessionComment);
    case kFieldStartPlayTime:
        return TextOf(session, kFieldSessionStart);
    case kFieldEndPlayTime:
        return TextOf(session, kFieldSessionEnd);
    default:
        return TextOf(session, column);
    }
}

std::u16string EntryText(CSongReviewEntry* entry, int32_t column) {
    return entry->GetDisplayText(CSongReviewEntry::MapColumnField(column));
}

// The width counts UTF-16 units while the output is UTF-8: "é" is one unit but two bytes, so width
// 4 adds three blanks. Text wider than the column is written whole.
void AppendPadded(std::string& out, const std::u16string& text, size_t width) {
    out += Utf8FromWide(text);
    if (text.size() < width) out.append(width - text.size(), ' ');
}

void AppendQuoted(std::string& out, const std::u16string& text) {
    out += '"';
    for (char c : Utf8FromWide(text)) {
        // A quote inside the text is doubled, so 7" mix comes out as "7"" mix". Going byte by byte
        // is enough, as no multi-byte UTF-8 character contains the quote's byte.
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

// The history table's columns in display order, without "period".
std::vector<int32_t> ExportColumns() {
    std::vector<int32_t> fields;
    if (!gSongReviewManager) return fields;
    std::vector<CEntryDataColumn*> columns = gSongReviewManager->GetColumns();
    for (const CEntryDataColumn* column : columns)
        if (column->mFieldId != kFieldPeriod) fields.push_back(column->mFieldId);
    CEntryDataTable::ReleaseColumns(columns);
    return fields;
}

bool Written(CSongReviewEntry* entry) {
    // Entries are filtered only while the manager hides unplayed tracks.
    if (!gSongReviewManager || !gSongReviewManager->mHideUnplayed) return true;
    return GetEntryBool(entry, kFieldReviewThreshold, true);
}

// Other values become .txt, matching Render, where anything but CSV and M3U gives the text table.
const char16_t* Extension(int32_t format) {
    switch (format) {
    case CSongReviewExporter::kCsv:
        return u".csv";
    case CSongReviewExporter::kM3u:
        return u".m3u";
    default:
        return u".txt";
    }
}

// Creates the first free file of the name; -1 when none could be made.
int CreateExportFile(const std::u16string& folder, const std::u16string& base, const char16_t* extension,
                     std::u16string& path) {
    for (int32_t suffix = 0; suffix < kMaxSuffix; ++suffix) {
        path = folder;
        path += u'/';
        path += base;
        // The first try has no suffix: "Set.txt", then "Set 1.txt", "Set 2.txt" and so on.
        if (suffix > 0) {
            path += u' ';
            path += WideFromUtf8(std::to_string(suffix));
        }
        path += extension;
        // Only a name that holds nothing is taken: a file that exists but cannot be read is kept.
        const int fd = ::open(platform::FileNameToUtf8(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) return fd;
        // Only a taken name is worth another suffix; an error such as a missing permission would
        // most likely come back for the next one.
        if (errno != EEXIST) return -1;
    }
    return -1;
}

bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    // One write may take only part of the bytes, so the loop goes on from done. An interrupted
    // call is repeated; a write of zero bytes counts as failure, or the loop could spin forever.
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<size_t>(put);
    }
    // Waiting for the disk here lets a late write error count as a failed export.
    return ::fsync(fd) == 0;
}

}  // namespace

bool CSongReviewExporter::GetExportFolder(std::u16string& folder) {
    std::u16string data;
    if (!GetAppDataFolder(data)) return false;
    folder = data + u"/" + kHistoryExportFolderName;
    std::error_code error;
    // The return value is false for a folder that already exists, so the error code decides.
    std::filesystem::create_directory(platform::FileNameToUtf8(folder), error);
    return !error;
}

void CSongReviewExporter::ExportSessions(const std::vector<CSongReviewSession*>& sessions) {
    if (!gSongReviewManager) return;
    gSongReviewManager->Lock();
    for (CSongReviewSession* session : sessions) Export(session);
    gSongReviewManager->Unlock();
}

std::string CSongReviewExporter::Render(CSongReviewSession* session) {
    std::string out;
    std::vector<CSongReviewEntry*> all;
    for (CSongReviewEntry* entry = session->FirstEntry(); entry; entry = session->NextEntry()) all.push_back(entry);
    std::vector<CSongReviewEntry*> written;
    std::copy_if(all.begin(), all.end(), std::back_inserter(written), Written);

    if (mFormat == kM3u) {
        out += "#EXTM3U\n";
        for (CSongReviewEntry* entry : written) {
            const std::u16string path = TextOf(entry, kFieldPath);
            if (path.empty()) continue;
            const std::u16string title = TextOf(entry, kFieldTitle);
            int64_t start = 0, end = 0;
            // The info line needs a title and both times; otherwise the path stands alone. Start
            // 1000 and end 1245 give "#EXTINF:245,", the time between start and end of play rather
            // than the track's length field.
            if (!title.empty() && GetEntryInt64(entry, kFieldStartPlayTime, start) && GetEntryInt64(entry, kFieldEndPlayTime, end)) {
                const std::u16string artist = TextOf(entry, kFieldArtist);
                out += "#EXTINF:" + std::to_string(static_cast<int32_t>(end - start)) + ",";
                if (!artist.empty()) out += Utf8FromWide(artist) + " - ";
                out += Utf8FromWide(title) + "\n";
            }
            out += Utf8FromWide(path) + "\n";
        }
        return out;
    }

    const std::vector<int32_t> columns = ExportColumns();
    if (mFormat == kCsv) {
        const auto line = [&out, &columns](const auto& textOf) {
            for (size_t i = 0; i < columns.size(); ++i) {
                if (i > 0) out += ',';
                AppendQuoted(out, textOf(columns[i]));
            }
            out += '\n';
        };
        line(TitleOf);
        line([session](int32_t column) { return SessionText(session, column); });
        for (CSongReviewEntry* entry : written) line([entry](int32_t column) { return EntryText(entry, column); });
        return out;
    }

    // The text table: each column as wide as its longest text, entries left out included, plus 5.
    std::vector<size_t> widths;
    for (int32_t column : columns) {
        // Column 41 shows field 6, so the mapped field is measured; the column's own id would give
        // a width unrelated to the text shown.
        const int32_t field = CSongReviewEntry::MapColumnField(column);
        size_t width = std::max(TitleOf(column).size(), SessionText(session, column).size());
        for (CSongReviewEntry* entry : all) width = std::max(width, TextOf(entry, field).size());
        widths.push_back(width + 5);
    }
    const auto line = [&out, &columns, &widths](const auto& textOf) {
        for (size_t i = 0; i < columns.size(); ++i) AppendPadded(out, textOf(columns[i]), widths[i]);
        out += "\r\n";
    };
    const auto rule = [&out, &widths] {
        for (size_t width : widths) out.append(width, '-');
        out += "\r\n";
    };
    // The UTF-8 byte order mark tells readers the encoding; only the text table gets one.
    out += "\xEF\xBB\xBF";
    line(TitleOf);
    rule();
    line([session](int32_t column) { return SessionText(session, column); });
    rule();
    for (CSongReviewEntry* entry : written) line([entry](int32_t column) { return EntryText(entry, column); });
    return out;
}

bool CSongReviewExporter::Export(CSongReviewSession* session) {
    if (!session) return false;
    session->AcquireEntries();
    std::u16string base, folder, path;
    bool exported = false;
    if (session->MakeFileSafeName(base) && GetExportFolder(folder)) {
        // The content is complete before the file is made, so no empty file stands in the folder
        // while Render works.
        const std::string bytes = Render(session);
        const int fd = CreateExportFile(folder, base, Extension(mFormat), path);
        if (fd >= 0) {
            exported = WriteAll(fd, bytes);
            // close can be the first to report a failed write, so its result counts too.
            if (::close(fd) != 0) exported = false;
            // Half a file is no export: what was written goes again.
            if (!exported) ::unlink(platform::FileNameToUtf8(path).c_str());
        }
    }
    session->ReleaseEntries();
    if (exported) PostStatusTextForMs(false, (u"Session Exported To: " + path).c_str(), 3000);
    return exported;
}
