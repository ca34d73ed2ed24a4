/*
 * Reads and edits a track that plays through the media framework, using two helpers: the extractor
 * for the sound and the metadata manager for the atom tree. ReadInfo loads the tree first, fills
 * tags and program items from it, then checks the sound and publishes the stream. Later text edits
 * go into the tree as well as the song, except while the tags are being read from that tree.
 * Playback gets a reader with an extractor of its own, and the open-file count covers both. The
 * two functions at the end decide by file name what counts as a video or an importable track.
 */
#include "media/QtInfo.h"

#include "core/MessageBus.h"
#include "core/TextUtils.h"
#include "library/DatabaseManager.h"
#include "media/QtBufferReader.h"
#include "media/QtExtract.h"
#include "media/QtMetaDataManager.h"
#include "metadata/ID3V2GenreFormatter.h"
#include "metadata/Markers2.h"
#include "metadata/MetadataManager.h"
#include "metadata/Mp4Items.h"
#include "metadata/QtTagWriter.h"
#include "metadata/QtXMLTagWriter.h"
#include "metadata/SongOverview.h"
#include "metadata/SongWriterManager.h"

#include <cstdio>
#include <string>

namespace {

// The value bytes of an item: its "data" payload after the type and locale words (without the zero
// byte the parse adds after a text).
std::string ItemValue(QTVPK::CQtMetaAtom* item) {
    const std::vector<uint8_t>& value = item->GetValue();
    // The first 8 bytes are the type and locale words, so a value no longer than that holds
    // nothing.
    if (value.size() <= 8) return {};
    size_t end = value.size();
    // A value one byte longer than the atom's payload carries the added zero. For "Abc" the
    // payload is 8 + 3 = 11 bytes and the value 12, so the end moves back to 11 and three
    // characters remain.
    if (value.back() == 0 && item->GetDataAtom() && value.size() == item->GetDataAtom()->GetPayloadLength() + 1) --end;
    return std::string(reinterpret_cast<const char*>(value.data()) + 8, end - 8);
}

uint16_t BigEndian16At(const std::string& bytes, size_t at) {
    // A value too short for the number reads as 0 instead of running past its end.
    if (bytes.size() < at + 2) return 0;
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) << 8 | static_cast<uint8_t>(bytes[at + 1]));
}

}  // namespace

CQtInfo::CQtInfo(uint16_t driveId, std::u16string path, bool stampDateAdded)
    : CSongInfo(driveId, std::move(path), stampDateAdded), mManager(std::make_unique<QTVPK::CQtMetaDataManager>()) {
    mFileKind = kSongKindQuickTime;
    // Asks GetPath, since the path argument has been moved into the base class.
    SetVideoFile(IsVideoFileName(GetPath().c_str()));
}

CQtInfo::~CQtInfo() {
    CloseFile();
    CLockGuard guard(mArtworkLock);
    mArtworkOffsets.clear();
}

void CQtInfo::SetPath(std::u16string path) {
    CSongInfo::SetPath(std::move(path));
    SetVideoFile(IsVideoFileName(GetPath().c_str()));
}

// Made on first use and then kept, so WasOpened remembers an earlier opening even after the movie
// is closed.
void CQtInfo::MakeExtractor() {
    if (!mExtractor) mExtractor = std::make_unique<QTVPK::QtExtract>();
}

std::vector<int32_t> CQtInfo::GetArtworkOffsetsCopy() {
    // The list is copied under the lock, so the caller can walk it while another load replaces the
    // original.
    CLockGuard guard(mArtworkLock);
    return mArtworkOffsets;
}

void CQtInfo::LoadMetaData() {
    if (IsUnsupported()) return;
    // Cleared first, so that after a failed load the item readers, the tag reader and the tree
    // mirroring find no tree.
    mMetaLoaded = false;
    if (mManager->Open(GetPath()) && !IsUnsupported()) {
        mMetaLoaded = true;
        std::vector<int32_t> offsets;
        mManager->GetArtworkOffsets(offsets);
        // Worked out before the list is moved from below.
        const bool art = !offsets.empty();
        {
            // The artwork lock is released before the song field lock is taken, so the two are not
            // held together here.
            CLockGuard guard(mArtworkLock);
            mArtworkOffsets = std::move(offsets);
        }
        if (art) {
            const int32_t one = 1;
            CLockGuard guard(gSongFieldLock);
            SetFieldData(kFieldArt, &one, false);
        }
    } else if (mManager->NestedTooDeep()) {
        // Built to exhaust a reader, whatever its name says it holds.
        SetCorrupt(true, kNestedTooDeepText);
    } else if (!IsVideoFile() && !IsUnsupported() && !(IsAdtsName() && !mManager->StartsWithFtyp())) {
        // Videos are spared, and so is a name ending in .aac whose content does not start with
        // "ftyp", since a raw AAC stream has no atom tree. An .m4a whose tree cannot be read is
        // marked.
        SetCorrupt(true, kBadStructureText);
    }
}

bool CQtInfo::IsAdtsName() const { return HasExtensionNoCase(GetPath().c_str(), u".aac"); }

// The whole read runs under the info lock. A missing or unsupported track, or one found corrupt by
// LoadMetaData, returns early without marking the tags as read.
void CQtInfo::ReadInfo() {
    CLockGuard info(InfoLock());
    UpdateMissingFlag();
    if (IsMissing() || IsUnsupported()) return;
    if (!IsQuickTimePresent()) {
        SetUnsupported(true, kNoQuickTimeText, nullptr);
        return;
    }
    // An earlier verdict is dropped, so that a repaired or replaced file is judged afresh.
    SetCorrupt(false, nullptr);
    mFileWriteTime = GetFileWriteTime(GetPath().c_str());
    MakeExtractor();
    // OpenMovie is true even when the file held no movie, so the tags of such a file are still
    // read.
    if (mExtractor->OpenMovie(GetPath()) && OpenFile()) {
        // The tree has to be loaded before ReadTags and the item readers below, which take their
        // values from it.
        LoadMetaData();
        if (IsCorrupt()) {
            CloseFile();
            return;
        }
        mExtractor->ReadTags(this);
        {
            // A Markers2 colour entry must not start this same read again.
            CTagReadScope reading;
            ReadAnalysisItem();
            ReadRelVolItem();
            ReadMarkersItem();
            ReadMarkers2Item();
            ReadBeatGridItem();
            ReadAutotagsItem();
            ReadVideoAssocItem();
        }
        mSidecarXmlRead = BroadcastMessage(kReadXMLMetadata, reinterpret_cast<intptr_t>(this), reinterpret_cast<intptr_t>(this));
        // The stream is published only when the movie holds a sound track the decoder takes.
        const bool sound = mExtractor->HasMovie() && mExtractor->Open(GetPath()) && mExtractor->IsPrepared();
        const double rate = mExtractor->GetSampleRate();
        // Missing sound is the first reason to refuse; the rate and channel count are checked only
        // when there is sound.
        const char16_t* refusal = sound ? CheckStreamProperties(rate, mExtractor->IsMono() ? 1 : 2) : kNoSoundText;
        // No length or position can be counted in a time scale of 0 (the framework would guess one).
        if (!refusal && mMetaLoaded && mManager->HasZeroTimeScale()) refusal = kZeroTimeScaleText;
        if (refusal) {
            RefuseStream(refusal);
        } else {
            mLengthFrames = mExtractor->GetLengthInSamples();
            mSampleRate = rate;
            // True for a mono source as well, because CQtBufferReader fills both sides.
            mStereo = true;
            // Frames over rate gives seconds: 7,938,000 frames at 44,100 make 180.
            SetLengthText(FormatLengthText(mLengthFrames / rate));
            int64_t bytes = 0;
            if (std::FILE* file = platform::OpenFile(GetPath(), "rb")) {
                // ftell returns -1 on failure, which becomes 0 here. A file that cannot be opened
                // or sought also counts as 0 bytes.
                if (std::fseek(file, 0, SEEK_END) == 0) bytes = std::max<long>(std::ftell(file), 0);
                std::fclose(file);
            }
            // 5,242,880 bytes give "5.0MB".
            SetSizeText(FormatNumberText("%03.1fMB", static_cast<double>(bytes) / 1048576.0));
            const auto bytes32 = static_cast<uint32_t>(bytes);
            {
                CLockGuard guard(gSongFieldLock);
                SetFieldData(kFieldByteSize, &bytes32, false);
            }
            SetSampleRateText(FormatNumberText("%.1fk", rate / 1000.0));
            // Stored last with release order, so a thread that loads the flag with acquire order
            // also sees the length and rate set above.
            mStreamReady.store(true, std::memory_order_release);
            if (IsCorrupt()) SetCorrupt(false, nullptr);
            // A truncated file is marked corrupt after its stream was published, so the ready flag
            // stays set.
            if (mManager->StartsWithFtyp() && !mManager->AllFit()) SetCorrupt(true, kTruncatedText);
        }
        CloseFile();
    }
    // Also reached when the movie could not be opened or the stream was refused.
    mTagsRead = true;
    mMarkersRead = true;
    GetTitle();
}

// Opens nothing itself: it raises the open-file count once and notes that in mFileOpen, so that
// CloseFile lowers it exactly once. The movie is opened through the extractor.
bool CQtInfo::OpenFile() {
    if (!IsQuickTimePresent() || IsMissing() || !HasPath()) return false;
    if (mFileOpen) CloseFile();
    ++mOpenFileCount;
    mFileOpen = true;
    return true;
}

void CQtInfo::CloseFile() {
    if (!mFileOpen) return;
    // The extractor is closed but kept for the next read.
    if (mExtractor) mExtractor->Close();
    LowerOpenCount();
    mFileOpen = false;
}

void CQtInfo::ReadOverview() {
    if (!IsQuickTimePresent()) return;
    // The tree is loaded again, because the overview can be asked for without ReadInfo having run.
    LoadMetaData();
    if (mManager->StartsWithFtyp()) ReadOverviewItem();
    mSidecarOverviewRead =
        BroadcastMessage(kReadXMLOverview, reinterpret_cast<intptr_t>(this), reinterpret_cast<intptr_t>(this));
}

// The result keeps apart a missing tree, an absent item, a failed read and a good one. The bytes
// mean something only after kRead.
CQtInfo::ItemRead CQtInfo::ReadItemBytes(const char* type, std::vector<uint8_t>& bytes) {
    // Far beyond any item the program writes (the named markers with their data blocks stay below
    // 2 MB): a larger one is not taken into memory.
    constexpr int64_t kLargestItem = 8 << 20;
    bytes.clear();
    if (!mMetaLoaded || !mManager->IsParsed()) return ItemRead::kNoTree;
    const int64_t length = mManager->GetItemLength(type);
    if (length <= 0) return ItemRead::kAbsent;
    if (length > kLargestItem) return ItemRead::kFailed;
    // Sized before the read, which fills the buffer in place; the length has passed both limits by
    // now.
    bytes.resize(static_cast<size_t>(length));
    return mManager->ReadItem(type, bytes.data(), bytes.size()) ? ItemRead::kRead : ItemRead::kFailed;
}

void CQtInfo::ReadAnalysisItem() {
    std::vector<uint8_t> item;
    if (ReadItemBytes(kMp4AnalysisItem, item) == ItemRead::kRead) ReadMp4AnalysisItem(*this, item.data(), item.size());
}

void CQtInfo::ReadRelVolItem() {
    std::vector<uint8_t> item;
    if (ReadItemBytes(kMp4RelativeVolumeItem, item) == ItemRead::kRead)
        ReadMp4RelativeVolumeItem(*this, item.data(), item.size());
}

void CQtInfo::ReadMarkersItem() {
    std::vector<uint8_t> item;
    const ItemRead read = ReadItemBytes(kMp4MarkersItem, item);
    if (read == ItemRead::kRead) ReadMp4MarkersItem(*this, item.data(), item.size());
    // An absent item settles the matter as well as a read one: the track has no such markers. A
    // missing tree or a failed read leaves the flag as it was.
    if (read == ItemRead::kRead || read == ItemRead::kAbsent) mMarkersRead = true;
}

void CQtInfo::ReadMarkers2Item() {
    std::vector<uint8_t> item;
    const ItemRead read = ReadItemBytes(kMp4Markers2Item, item);
    if (read == ItemRead::kRead) ReadMp4Markers2Item(*this, item.data(), item.size());
    // Same rule as in ReadMarkersItem, so either item is enough to set the flag.
    if (read == ItemRead::kRead || read == ItemRead::kAbsent) mMarkersRead = true;
}

void CQtInfo::ReadBeatGridItem() {
    std::vector<uint8_t> item;
    if (ReadItemBytes(kMp4BeatGridItem, item) == ItemRead::kRead) ReadMp4BeatGridItem(*this, item.data(), item.size());
}

void CQtInfo::ReadAutotagsItem() {
    // Without the item the song stays as it was: an unanalysed song keeps its has-automatic-gain
    // flag clear, so that the analysis takes it.
    std::vector<uint8_t> item;
    if (ReadItemBytes(kMp4AutotagsItem, item) == ItemRead::kRead) ReadMp4AutotagsItem(*this, item.data(), item.size());
}

void CQtInfo::ReadVideoAssocItem() {
    std::vector<uint8_t> item;
    if (ReadItemBytes(kMp4VideoItem, item) == ItemRead::kRead) ReadMp4VideoItem(*this, item.data(), item.size());
}

void CQtInfo::ReadOverviewItem() {
    // The overview is held while it is filled and released at the end, whether or not the item
    // could be read.
    CSongOverview* overview = HoldOverview();
    if (!overview) return;
    std::vector<uint8_t> item;
    // The overview counts as complete only when the item was read and its content was accepted.
    if (ReadItemBytes(kMp4OverviewItem, item) == ItemRead::kRead && ReadMp4OverviewItem(*overview, item.data(), item.size()))
        mOverviewComplete = true;
    overview->Release();
}

CBufferReader* CQtInfo::CreateBufferReader(CDecodedBlockBuffer* buffer, bool raisePriority) {
    if (!IsQuickTimePresent() || IsUnsupported()) return nullptr;
    MakeExtractor();
    // WasOpened stays true after Close, so this asks whether the movie was opened at some time,
    // usually by ReadInfo. The reader opens the file again with its own extractor.
    if (!mExtractor->WasOpened()) return nullptr;
    return new CQtBufferReader(this, buffer, raisePriority);
}

CTagWriter* CQtInfo::CreateTagWriter() {
    // A corrupt track gets no writer, so its file is not rewritten from a tree that could not be
    // trusted to match it.
    if (!IsQuickTimePresent() || IsUnsupported() || IsCorrupt()) return nullptr;
    if (UsesSidecar()) return new CQtXMLTagWriter(this);
    return new CQtTagWriter(this);
}

// After the base copy, takes over the sidecar files of the other track. This is done only when the
// other track uses them and this file does not start with "ftyp". The data is read into this
// track, the track is queued for writing, and then the files are moved.
void CQtInfo::CopyAnalysisFrom(CSongInfo* other) {
    CSongInfo::CopyAnalysisFrom(other);
    if (!other || other == this || !other->UsesSidecar() || mManager->StartsWithFtyp()) return;
    std::u16string xml, overviewPath;
    const bool hasXml = BuildSidecarXmlPath(other, xml);
    const bool hasOverview = BuildSidecarOverviewPath(other, overviewPath);
    const auto self = reinterpret_cast<intptr_t>(this);
    // The overview read from the other track's file lives on in the write queue.
    CSongOverview* overview = GetOverview();
    const bool xmlRead = hasXml && BroadcastMessage(kReadXMLMetadataAtPath, reinterpret_cast<intptr_t>(xml.c_str()), self);
    const bool overviewRead =
        hasOverview && BroadcastMessage(kReadXMLOverviewAtPath, reinterpret_cast<intptr_t>(overviewPath.c_str()), self);
    if (gSongWriterManager) AddToWriterQueue(gSongWriterManager->mTagsQueue, this);
    overview->Release();
    CSongInfo* pair[2] = {other, this};
    const auto pairArgument = reinterpret_cast<intptr_t>(pair);
    // A sidecar is moved only when its reading was reported as handled.
    if (xmlRead && BuildSidecarXmlPath(other, xml)) BroadcastMessage(kMoveXMLMetadata, pairArgument, self);
    if (overviewRead && BuildSidecarOverviewPath(other, overviewPath)) BroadcastMessage(kMoveXMLOverview, pairArgument, self);
}

int CQtInfo::ItemIndexOfField(int32_t id) {
    using Manager = QTVPK::CQtMetaDataManager;
    switch (id) {
        case kFieldTitle: return Manager::kIndexTitle;
        case kFieldArtist: return Manager::kIndexArtist;
        case kFieldAlbum: return Manager::kIndexAlbum;
        case kFieldGenre: return Manager::kIndexGenreText;
        case kFieldComment: return Manager::kIndexComment;
        case kFieldGrouping: return Manager::kIndexGrouping;
        case kFieldComposer: return Manager::kIndexComposer;
        case kFieldYear: return Manager::kIndexYear;
        // Fields without a text item give -1, and SetFieldTextWithKey then leaves the tree alone.
        default: return -1;
    }
}

// The tree is edited before the base class stores the text, because the growth needs the old text
// and the last line moves the new one away.
void CQtInfo::SetFieldTextWithKey(std::u16string text, int32_t id) {
    const int index = ItemIndexOfField(id);
    if (index >= 0 && mMirrorToTree && mMetaLoaded && !IsCorrupt()) {
        using Manager = QTVPK::CQtMetaDataManager;
        mTreeEdits.fetch_add(1, std::memory_order_acq_rel);
        if (text.empty()) {
            // No text: the item goes, so that the file no longer holds the old one.
            if (id == kFieldGenre) mManager->DeleteItemByIndex(Manager::kIndexGenreNumber);
            mManager->DeleteItemByIndex(index);
        } else {
            const std::string now = Utf8FromWide(text);
            const char16_t* old = GetFieldText(id);
            const std::string before = old ? Utf8FromWide(old) : std::string();
            // The growth is counted in UTF-8 bytes, as the file stores the text: from "Pop" to
            // "House" it is 2, and an accented letter counts as two or more.
            const auto growth = static_cast<int32_t>(now.size()) - static_cast<int32_t>(before.size());
            if (id == kFieldGenre) mManager->SetGenreItem(text.c_str(), growth);
            else mManager->SetText(text.c_str(), growth, index);
        }
    }
    CSongInfo::SetFieldTextWithKey(std::move(text), id);
}

void CQtInfo::ReadTagsFromTree() {
    // What the file holds is stored as it is: nothing is mirrored back into the tree meanwhile.
    mMirrorToTree = false;
    // The text fields are emptied first, so that a tag the file does not hold leaves no old text.
    // With a corrupt file or no tree they stay empty.
    for (auto setter : {&CSongInfo::SetTitle, &CSongInfo::SetArtist, &CSongInfo::SetAlbum, &CSongInfo::SetGenre,
                        &CSongInfo::SetComment, &CSongInfo::SetYear, &CSongInfo::SetComposer, &CSongInfo::SetGrouping})
        (this->*setter)(u"");
    QTVPK::CQtAtom* meta = IsCorrupt() || !mMetaLoaded ? nullptr : mManager->FindMetaAtom();
    QTVPK::CQtAtom* ilst = meta ? meta->FindByName("ilst") : nullptr;
    // ChildAt gives null past the last child, which ends the loop; without an item list it does
    // not run at all.
    for (int i = 0; QTVPK::CQtAtom* child = ilst ? ilst->ChildAt(i) : nullptr; ++i) {
        auto* item = dynamic_cast<QTVPK::CQtMetaAtom*>(child);
        if (!item || !item->GetDataAtom()) continue;
        const std::string value = ItemValue(item);
        // The conversion stops at the first zero byte, so the numeric items below read the raw
        // value instead.
        const std::u16string text = WideFromUtf8(value.c_str());
        switch (item->GetType()) {
            case QTVPK::AtomType("\xA9" "nam"): SetTitle(text); break;
            case QTVPK::AtomType("\xA9" "ART"): SetArtist(text); break;
            case QTVPK::AtomType("\xA9" "alb"): SetAlbum(text); break;
            // Both text forms and the numbered form set the same field, so the last one in the
            // list wins.
            case QTVPK::AtomType("\xA9" "gen"):
            case QTVPK::AtomType("genr"): SetGenre(text); break;
            case QTVPK::AtomType("gnre"): {
                const uint16_t number = BigEndian16At(value, 0);
                // Stored numbers count from 1, so 0 and those above the list are ignored. A stored
                // 18 becomes "(17)", which is Rock.
                if (number >= 1 && number <= QTVPK::CQtMetaDataManager::kGenreCount) {
                    // The genre byte's text form, "(n)" with n counted from 0.
                    char code[16];
                    std::snprintf(code, sizeof code, "(%d)", number - 1);
                    if (auto name = FormatID3v1Genre(code)) SetGenre(*name);
                }
                break;
            }
            case QTVPK::AtomType("\xA9" "cmt"): SetComment(text); break;
            case QTVPK::AtomType("\xA9" "day"): SetYear(text); break;
            case QTVPK::AtomType("\xA9" "wrt"): SetComposer(text); break;
            case QTVPK::AtomType("\xA9" "grp"): SetGrouping(text); break;
            // The number is the second 16-bit word: the bytes 00 00 00 07 00 0C give track 7, and
            // the total of 12 is not used.
            case QTVPK::AtomType("trkn"): SetTrackNumber(BigEndian16At(value, 2)); break;
            case QTVPK::AtomType("disk"): mDiscNumber = BigEndian16At(value, 2); break;
            // The tempo is the first word: 00 80 gives 128.
            case QTVPK::AtomType("tmpo"): SetTempo(BigEndian16At(value, 0)); break;
            default: break;
        }
    }
    // Has to be reached on each path through this method, or later edits would no longer go into
    // the tree.
    mMirrorToTree = true;
}

bool IsVideoFileName(const char16_t* path) {
    // The null check comes first because a string view cannot be made from a null pointer.
    if (!path || std::u16string_view(path).size() < 5) return false;
    for (std::u16string_view extension :
         {u".dv", u".mov", u".avi", u".flv", u".mp4", u".mpg", u".m4v", u".swf", u".qtz", u".3gp", u".mpeg"})
        if (HasExtensionNoCase(path, extension)) return true;
    return false;
}

bool IsQuickTimeFile(const char16_t* path, bool importing, bool allowVideo) {
    if (!path || std::u16string_view(path).size() <= 4) return false;
    const bool audio = HasExtensionNoCase(path, u".m4a") || HasExtensionNoCase(path, u".aac");
    // With AAC import switched off these names are refused even when the caller is not importing.
    if (audio && gDatabaseManager && !gDatabaseManager->mImportAac) return false;
    const bool video = allowVideo && IsVideoFileName(path);
    if (importing) {
        // Videos are never imported.
        if (!audio || video) return false;
        // Only an import needs the framework and tells the user why it failed; other callers get
        // an answer from the name alone.
        if (!IsQuickTimePresent()) {
            std::u16string text = u"could not import ";
            text += GetPathFileName(path);
            text += u" - QuickTime is not installed";
            PostStatusTextForMs(false, text.c_str(), 3000);
            return false;
        }
    }
    if (!audio && !video) return false;
    return IsNonHiddenFileName(path);
}
