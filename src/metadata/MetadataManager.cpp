/*
 * Stores a song's fields, gain, colour, cover name and markers in an XML file beside the library,
 * and its overview in a second file, and reads them back. CMetadataManager subscribes to internal
 * messages, and OnMessage turns each into a write, read, delete or move. The paths come from
 * BuildSidecarBase, which mirrors the song's folder below the library's metadata root. Writes go
 * through ReplaceFileWith, so the target is replaced as a whole. Marker records are used under the
 * song's marker lock, and field texts are set under gSongFieldLock.
 */
#include "metadata/MetadataManager.h"

#include "core/Folders.h"
#include "core/MessageBus.h"
#include "core/TextUtils.h"
#include "media/EntryData.h"
#include "media/SongInfo.h"
#include "metadata/CoverImageFiles.h"
#include "metadata/MarkersPayload.h"
#include "metadata/SongOverview.h"
#include "metadata/TrackPayloads.h"
#include "platform/FileNames.h"
#include "platform/FileReplace.h"
#include "platform/Volumes.h"

#include <tinyxml2.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

CMetadataManager* gMetadataManager = nullptr;

namespace {

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

// The constructor and destructor both walk this list, so a message added here also needs a case in
// OnMessage and is unsubscribed without further work.
constexpr int32_t kMessages[] = {kWriteXMLMetadata,       kWriteXMLOverview,        kReadXMLMetadata,
                                 kReadXMLOverview,        kReadXMLMetadataAtPath,   kReadXMLOverviewAtPath,
                                 kDeleteXMLMetadataAtPath, kDeleteXMLOverviewAtPath, kMoveXMLMetadata,
                                 kMoveXMLOverview};
// Writing and reading use the same range of field ids; ids without an export name are skipped in
// both.
constexpr int32_t kFirstField = 5;
constexpr int32_t kLastField = 69;
constexpr int32_t kCueSlots = 32;
constexpr int32_t kLoopsWritten = 9;
// One more than is written: a tenth loop found in a file is still accepted.
constexpr int32_t kLoopsRead = 10;
constexpr uint8_t kOverviewMajor = 1, kOverviewMinor = 5;

// Leading slashes of the name are dropped and one is put between the parts, so "/a" and "/b" give
// "/a/b". An empty name returns the folder unchanged.
std::u16string JoinPath(const std::u16string& folder, std::u16string_view name) {
    while (!name.empty() && name.front() == u'/') name.remove_prefix(1);
    if (name.empty()) return folder;
    std::u16string path = folder;
    if (path.empty() || path.back() != u'/') path += u'/';
    path += name;
    return path;
}

// The song's sidecar folder and the path of its files without their extension. With `create` the
// library folder and its metadata root are made when missing; a read never makes folders.
bool BuildSidecarBase(CSongInfo* song, bool create, std::u16string& folder, std::u16string& base) {
    if (!song || !song->HasPath()) return false;
    std::u16string root = song->GetDriveRootPath();
    // A song without a known drive root falls back to the root of the volume its path is on.
    if (root.empty()) root = platform::GetVolumeRoot(song->GetPath());
    if (root.empty()) return false;
    const std::u16string library = GetLibraryFolder(root.c_str(), create);
    if (library.empty()) return false;
    const std::u16string metadata = JoinPath(library, u"Metadata");
    if (metadata.size() > CMetadataManager::kMaxPathLength || (create && !platform::MakeDirectory(metadata)))
        return false;
    folder = metadata;
    // A song in the drive's root has its files in the metadata root itself.
    const std::u16string_view songFolder = song->GetFolder();
    // The part of the song's folder after the root is repeated below the metadata root: with root
    // "/Volumes/USB" and folder "/Volumes/USB/House" the files go to "House" there. Songs of the
    // same name in different folders therefore keep separate files.
    if (songFolder.size() > root.size()) folder = JoinPath(metadata, std::u16string_view(songFolder).substr(root.size()));
    base = JoinPath(folder, song->GetFileNamePointer());
    // The 4 leaves room for the extension, as both ".xml" and ".ovb" have four characters.
    return base.size() + 4 <= CMetadataManager::kMaxPathLength;
}

bool BuildSidecarPath(CSongInfo* song, std::u16string_view extension, bool create, std::u16string& path) {
    std::u16string folder, base;
    if (!BuildSidecarBase(song, create, folder, base)) return false;
    path = base + std::u16string(extension);
    return true;
}

bool LoadDocument(XMLDocument& document, const std::u16string& path) {
    std::FILE* file = platform::OpenFile(path, "rb");
    if (!file) return false;
    // A document without a root element counts as not loaded, which is why ReadXml can use the
    // root without a null test.
    const bool loaded = document.LoadFile(file) == tinyxml2::XML_SUCCESS && document.FirstChildElement();
    std::fclose(file);
    return loaded;
}

// The bytes into a new file that replaces the one at the path in one step.
bool ReplaceFileWith(const std::u16string& path, const void* bytes, size_t length) {
    platform::ReplacementFile file;
    if (!file.Create(path)) return false;
    if (length > 0 && std::fwrite(bytes, 1, length, file.File()) != length) return false;
    // Reached only after all bytes were written; a short write returns before the commit.
    return file.Commit(static_cast<int64_t>(length));
}

XMLElement* FindOrAddChild(XMLElement* parent, const char* name) {
    XMLElement* child = parent->FirstChildElement(name);
    if (!child) child = parent->InsertNewChildElement(name);
    return child;
}

void SetChildText(XMLElement* parent, const char* name, const char* text) {
    XMLElement* child = FindOrAddChild(parent, name);
    // SetText alone would leave other child nodes in place, so they are removed first. Attributes
    // of the element stay.
    child->DeleteChildren();
    child->SetText(text);
}

void SetChildNumber(XMLElement* parent, const char* name, int32_t value) {
    char text[16];
    // The longest value, -2147483648, takes 11 characters and the final 0.
    std::snprintf(text, sizeof text, "%d", value);
    SetChildText(parent, name, text);
}

void SetChildDecimal(XMLElement* parent, const char* name, double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", value);
    SetChildText(parent, name, text);
}

// The child element of that name whose "index" attribute is the index (0 when it has none), made
// and appended when there is none.
XMLElement* FindOrAddIndexed(XMLElement* parent, const char* name, int32_t index) {
    for (XMLElement* child = parent->FirstChildElement(name); child; child = child->NextSiblingElement(name))
        if (child->IntAttribute("index", 0) == index) return child;
    // The new element has no "index" yet, so a search would take it for index 0 until
    // WriteMarkerElement sets the attribute.
    return parent->InsertNewChildElement(name);
}

// The type decides which children are written. For a kind not listed in the switch only the two
// attributes change, and the children already in the file stay.
void WriteMarkerElement(XMLElement* element, const CSongMarker& record, int32_t index) {
    element->SetAttribute("type", record.mKind);
    element->SetAttribute("index", index);
    switch (record.mKind) {
        case CSongMarker::kUnset:
            // The element itself remains with its type and index, but the values of an earlier
            // marker in that slot are gone from the file.
            element->DeleteChildren();
            break;
        case CSongMarker::kCue:
            SetChildNumber(element, "Position", record.mStart);
            SetChildNumber(element, "Color", record.mColour);
            SetChildNumber(element, "LpPos", record.mEnd);
            // A record without a label writes an empty text, which clears a label left from an
            // earlier write.
            SetChildText(element, "Label", record.mLabel ? Utf8FromWide(*record.mLabel).c_str() : "");
            break;
        case CSongMarker::kLoop:
        case CSongMarker::kSavedLoop:
            SetChildNumber(element, "Position", record.mStart);
            SetChildNumber(element, "Color", record.mColour);
            SetChildNumber(element, "LpPos", record.mEnd);
            SetChildNumber(element, "LpEnable", record.mLoopEnabled != 0 ? 1 : 0);
            SetChildNumber(element, "LpLocked", record.mLoopLocked != 0 ? 1 : 0);
            break;
        default:
            break;
    }
}

int32_t ChildNumber(const XMLElement* parent, const char* name) {
    const XMLElement* child = parent->FirstChildElement(name);
    // A missing child and one whose text is not a number both give 0.
    return child ? child->IntText(0) : 0;
}

void ReadMarkerElement(const XMLElement* element, CSongMarker& record, uint8_t type) {
    // The reset comes first, so a type without values leaves an empty record and nothing of the
    // earlier marker shows through.
    record.Reset();
    record.mKind = type;
    if (type == CSongMarker::kCue) {
        record.mStart = ChildNumber(element, "Position");
        record.mColour = ChildNumber(element, "Color");
        const XMLElement* label = element->FirstChildElement("Label");
        const char* text = label ? label->GetText() : nullptr;
        // An empty label sets no name, leaving the record as it was after the reset.
        if (text && *text) record.SetName(WideFromUtf8(text).c_str());
    } else if (type == CSongMarker::kLoop || type == CSongMarker::kSavedLoop) {
        record.mStart = ChildNumber(element, "Position");
        record.mColour = ChildNumber(element, "Color");
        record.mEnd = ChildNumber(element, "LpPos");
        record.mLoopEnabled = ChildNumber(element, "LpEnable") == 1 ? 1 : 0;
        record.mLoopLocked = ChildNumber(element, "LpLocked") == 1 ? 1 : 0;
    }
}

const char16_t* PathArgument(intptr_t p) { return reinterpret_cast<const char16_t*>(p); }

// Moves the old song's sidecar file to the new song's sidecar path, making its folders.
bool MoveSidecarFile(intptr_t pair, std::u16string_view extension) {
    // The argument points to two song pointers, first the old song and then the new one.
    CSongInfo* const* songs = reinterpret_cast<CSongInfo* const*>(pair);
    if (!songs || !songs[0] || !songs[1]) return false;
    std::u16string from, to;
    // Only the target path may create the library folders; looking for the source must not leave
    // new folders on its drive.
    if (!BuildSidecarPath(songs[0], extension, false, from) || !BuildSidecarPath(songs[1], extension, true, to))
        return false;
    const std::optional<std::u16string> folder = GetPathFolder(to.c_str());
    if (!folder || (!PathExists(folder->c_str()) && !CreateFolderPath(*folder))) return false;
    return ShellMoveFile(from.c_str(), to.c_str());
}

}  // namespace

// True means that the path could be formed, not that a file exists there.
bool BuildSidecarXmlPath(CSongInfo* song, std::u16string& path) { return BuildSidecarPath(song, u".xml", false, path); }

bool BuildSidecarOverviewPath(CSongInfo* song, std::u16string& path) {
    return BuildSidecarPath(song, u".ovb", false, path);
}

bool PrepareSidecarXmlPath(CSongInfo& song, std::u16string& path) {
    if (!BuildSidecarPath(&song, u".xml", true, path)) return false;
    // An existing file proves that its folder exists, so the folder check is needed only for a new
    // one.
    if (FileExists(path.c_str())) return true;
    const std::optional<std::u16string> folder = GetPathFolder(path.c_str());
    return folder && (PathExists(folder->c_str()) || CreateFolderPath(*folder));
}

bool CreateFolderPath(const std::u16string& path) {
    if (path.empty()) return false;
    // Every level after the first character (the root itself is never made).
    for (size_t at = path.find(u'/', 1); at != std::u16string::npos; at = path.find(u'/', at + 1))
        if (!platform::MakeDirectory(std::u16string_view(path).substr(0, at))) return false;
    // For "/a/b/c" the loop makes "/a" and "/a/b", and this call makes the last level. Since each
    // level is tried, MakeDirectory has to return true for a folder that is already there.
    return platform::MakeDirectory(path);
}

CMetadataManager::CMetadataManager() {
    for (int32_t id : kMessages) SubscribeInternalMessage(id, this);
}

CMetadataManager::~CMetadataManager() {
    for (int32_t id : kMessages) UnsubscribeInternalMessage(id, this);
}

// The meaning of `p` depends on the message: a song for plain reads and writes, a path for the
// AtPath messages, and a pair of songs for moves. `q` is the target song of the AtPath reads.
bool CMetadataManager::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    // This cast is meaningful only for the first four cases; the others convert `p` again and do
    // not use `song`.
    auto* song = reinterpret_cast<CSongInfo*>(p);
    switch (id) {
        case kWriteXMLMetadata:
            return song && WriteXml(*song);
        case kWriteXMLOverview:
            return song && WriteOverview(*song);
        case kReadXMLMetadata: {
            std::u16string path;
            return song && BuildSidecarXmlPath(song, path) && FileExists(path.c_str()) && ReadXml(*song, path);
        }
        case kReadXMLOverview: {
            std::u16string path;
            // There is no FileExists test here, unlike for the XML, because ReadOverview treats a
            // missing file differently from a bad one.
            return song && BuildSidecarOverviewPath(song, path) && ReadOverview(*song, path, false);
        }
        case kReadXMLMetadataAtPath: {
            auto* target = reinterpret_cast<CSongInfo*>(q);
            return PathArgument(p) && target && ReadXml(*target, PathArgument(p));
        }
        case kReadXMLOverviewAtPath: {
            auto* target = reinterpret_cast<CSongInfo*>(q);
            return PathArgument(p) && target && ReadOverview(*target, PathArgument(p), true);
        }
        case kDeleteXMLMetadataAtPath:
        case kDeleteXMLOverviewAtPath:
            return FileExists(PathArgument(p)) && MoveToRecycleBin(PathArgument(p));
        case kMoveXMLMetadata:
            return MoveSidecarFile(p, u".xml");
        case kMoveXMLOverview:
            return MoveSidecarFile(p, u".ovb");
        default:
            return false;
    }
}

// Updates the existing document instead of building a new one, so elements that are not written
// here survive. The order matters: the path and its folder are prepared first, the document is
// changed in memory, and the file is replaced at the very end.
bool CMetadataManager::WriteXml(CSongInfo& song) {
    std::u16string path;
    if (!PrepareSidecarXmlPath(song, path)) return false;
    XMLDocument document;
    if (!LoadDocument(document, path)) {
        // A file that does not parse is replaced by a new one.
        document.Clear();
        document.Parse(kNewDocument);
    }
    XMLElement* root = document.FirstChildElement();
    if (!root) return false;
    for (int32_t id = kFirstField; id <= kLastField; ++id) {
        const char* name = GetEntryFieldExportName(id);
        const std::u16string text = name ? song.CopyFieldText(id) : std::u16string();
        // An empty field writes nothing, so an element already in the file keeps its text.
        if (!text.empty()) SetChildText(root, name, Utf8FromWide(text).c_str());
    }
    const double gain = song.mGain[0];
    // The linear gain is stored in decibels: 2.0 becomes about 6.02 and 0.5 about -6.02. Zero or a
    // negative gain has no logarithm and is written as 0 dB, which reads back as a gain of 1.
    SetChildDecimal(root, "GaindB", static_cast<float>(gain > 0.0 ? 20.0 * std::log10(gain) : 0.0));
    SetChildDecimal(root, "AutoGain", song.mAutoGain);
    SetChildDecimal(root, "AutoGainAdj", song.mAutoGainAdjust);
    char colour[16];
    // Written in hexadecimal because ReadXml parses the text with base 16, which accepts the "0x"
    // prefix.
    std::snprintf(colour, sizeof colour, "0x%x", static_cast<uint32_t>(song.mColour));
    SetChildText(root, kTrackColourElement, colour);

    const std::u16string cover = song.GetPendingCoverPath();
    // Without a pending cover the AlbumArt element of the file is left as it is.
    if (!cover.empty()) {
        XMLElement* art = FindOrAddChild(FindOrAddChild(root, "AlbumArt"), "Art");
        const std::u16string name = std::u16string(GetPathFileName(path.c_str()));
        // Cutting the four characters of ".xml" gives the cover the same base name as the XML
        // file; its extension follows the pending cover.
        const std::u16string file = name.substr(0, name.size() - 4) + std::u16string(CoverFileExtension(cover));
        art->SetAttribute("filename", Utf8FromWide(file).c_str());
        art->SetAttribute("index", "0");
    }

    XMLElement* markers = FindOrAddChild(root, "Markers");
    XMLElement* loops = FindOrAddChild(root, "Loops");
    {
        // The block ends the lock before the document is printed and written, so the decks do not
        // wait for the disk.
        CLockGuard records(song.GetMarkerLock());
        for (int32_t slot = 0; slot < kCueSlots; ++slot)
            WriteMarkerElement(FindOrAddIndexed(markers, "Marker", slot), *song.GetCueRecord(slot), slot);
        for (int32_t loop = 0; loop < kLoopsWritten; ++loop)
            WriteMarkerElement(FindOrAddIndexed(loops, "Loop", loop), *song.GetLoopRecord(loop), loop);
    }

    tinyxml2::XMLPrinter printer;
    document.Print(&printer);
    // CStrSize counts the final 0, which does not belong in the file; the max keeps an empty
    // result from turning into a huge size.
    return ReplaceFileWith(path, printer.CStr(), static_cast<size_t>(std::max(printer.CStrSize() - 1, 0)));
}

bool CMetadataManager::WriteOverview(CSongInfo& song) {
    std::u16string xml, path;
    // The XML path is requested only for its side effect: it makes the folder that both files
    // share, which BuildSidecarOverviewPath would not do.
    if (!PrepareSidecarXmlPath(song, xml) || !BuildSidecarOverviewPath(&song, path)) return false;
    CSongOverview* overview = song.HoldOverview();
    // A song without an overview has nothing to store, and that counts as success.
    if (!overview) return true;
    PayloadBytes bytes{kOverviewMajor, kOverviewMinor};
    const PayloadBytes columns = BuildOverviewPayload(*overview);
    // The payload is a separate copy by now, so the overview can be released before the file is
    // written.
    overview->Release();
    bytes.insert(bytes.end(), columns.begin(), columns.end());
    return ReplaceFileWith(path, bytes.data(), bytes.size());
}

// Applies what the file holds to the song. Text fields, tempo and gain that are absent keep their
// current values, while a missing colour falls back to the default. A file that does not load
// changes nothing.
bool CMetadataManager::ReadXml(CSongInfo& song, const std::u16string& path) {
    XMLDocument document;
    if (!LoadDocument(document, path)) return false;
    const XMLElement* root = document.FirstChildElement();
    for (int32_t id = kFirstField; id <= kLastField; ++id) {
        const char* name = GetEntryFieldExportName(id);
        const XMLElement* element = name ? root->FirstChildElement(name) : nullptr;
        const char* text = element ? element->GetText() : nullptr;
        if (!text) continue;
        {
            // The lock covers only the change of the text; OnFieldChanged runs after it is
            // released.
            CLockGuard guard(gSongFieldLock);
            song.SetFieldTextWithKey(WideFromUtf8(text), id);
        }
        song.OnFieldChanged();
    }
    if (const XMLElement* bpm = root->FirstChildElement("BPM")) song.SetTempo(bpm->FloatText(0.0f));
    if (const XMLElement* element = root->FirstChildElement("GaindB")) {
        // Reverses the conversion in WriteXml: 6.02 dB gives about 2.0. Gains above 16, about 24.1
        // dB, are ignored and the song keeps its own.
        const double gain = std::pow(10.0, element->DoubleText(0.0) / 20.0);
        if (gain <= 16.0) song.mGain = {gain, gain};
    }
    if (const XMLElement* element = root->FirstChildElement("AutoGain")) {
        const double gain = element->DoubleText(0.0);
        // An automatic gain of 0 stands for none: the flag is cleared and the stored numbers are
        // left alone.
        if (gain != 0.0) {
            song.mAutoGain = gain;
            song.mHasAutoGain = true;
            if (const XMLElement* adjust = root->FirstChildElement("AutoGainAdj"))
                song.mAutoGainAdjust = adjust->DoubleText(0.0);
        } else {
            song.mHasAutoGain = false;
        }
    }
    const XMLElement* colourElement = root->FirstChildElement(kTrackColourElement);
    const char* colourText = colourElement ? colourElement->GetText() : nullptr;
    const auto colour = static_cast<int32_t>(colourText ? std::strtoul(colourText, nullptr, 16) : 0);
    // A missing or unreadable colour parses as 0 and becomes white, and so does a stored 0.
    song.SetTrackColour(colour != 0 ? colour : 0xFFFFFF);

    if (const XMLElement* albumArt = root->FirstChildElement("AlbumArt")) {
        std::u16string folder, base;
        if (BuildSidecarBase(&song, false, folder, base)) {
            // File names are taken relative to the song's sidecar folder, where WriteXml names the
            // cover; an Art element without a name is skipped.
            for (const XMLElement* art = albumArt->FirstChildElement("Art"); art; art = art->NextSiblingElement("Art"))
                if (const char* name = art->Attribute("filename")) song.SetPicturePath(JoinPath(folder, WideFromUtf8(name)));
        }
    }

    {
        CLockGuard records(song.GetMarkerLock());
        if (const XMLElement* markers = root->FirstChildElement("Markers")) {
            for (const XMLElement* marker = markers->FirstChildElement("Marker"); marker;
                 marker = marker->NextSiblingElement("Marker")) {
                const int32_t index = marker->IntAttribute("index", 0);
                // An out-of-range index is skipped, and a missing one reads as 0. When two
                // elements share an index the later one wins, because ReadMarkerElement resets the
                // record first. Slots the file does not mention keep their markers.
                if (index < 0 || index >= kCueSlots) continue;
                ReadMarkerElement(marker, *song.GetCueRecord(index), static_cast<uint8_t>(marker->IntAttribute("type", 0)));
            }
        }
        if (const XMLElement* loops = root->FirstChildElement("Loops")) {
            for (const XMLElement* loop = loops->FirstChildElement("Loop"); loop; loop = loop->NextSiblingElement("Loop")) {
                const int32_t index = loop->IntAttribute("index", 0);
                if (index < 0 || index >= kLoopsRead) continue;
                ReadMarkerElement(loop, *song.GetLoopRecord(index), static_cast<uint8_t>(loop->IntAttribute("type", 0)));
            }
        }
    }
    // Sorting waits until the block above has released the marker lock, as in ReadMarkersPayload.
    if (SortsCuesChronologically()) song.SortCues();
    song.mMarkersRead = true;
    return true;
}

// `makeOverview` chooses between GetOverview and HoldOverview. Either result may be null, and
// otherwise it must be released on each way out.
bool CMetadataManager::ReadOverview(CSongInfo& song, const std::u16string& path, bool makeOverview) {
    CSongOverview* overview = makeOverview ? song.GetOverview() : song.HoldOverview();
    if (!overview) {
        song.mOverviewComplete = false;
        return false;
    }
    std::vector<uint8_t> bytes(kOverviewFileSize);
    std::FILE* file = platform::OpenFile(path, "rb");
    // Fewer bytes than the fixed size count as a failed read; bytes beyond it are not looked at.
    const bool read = file && std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (file) std::fclose(file);
    if (!read || bytes[0] != kOverviewMajor || bytes[1] != kOverviewMinor) {
        // Whatever the file holds, the stored overview cannot be taken as complete.
        song.mOverviewComplete = !file && song.mOverviewComplete;
        overview->Release();
        return false;
    }
    // The payload starts after the two version bytes. The method returns true even if the payload
    // was not stored completely; that outcome is only in the flag.
    song.mOverviewComplete = StoreOverviewPayload(*overview, bytes.data() + 2, bytes.size() - 2);
    overview->Release();
    return true;
}
