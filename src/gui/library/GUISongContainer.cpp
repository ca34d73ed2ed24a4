#include "gui/library/GUISongContainer.h"

#include "MessageIds.h"
#include "core/Folders.h"
#include "core/MessageBus.h"
#include "core/ReferenceCounter.h"
#include "core/TextUtils.h"
#include "deck/DeckManager.h"
#include "deck/SamplePlayerManager.h"
#include "gui/GUIEditBox.h"
#include "gui/library/GUISongEntryData.h"
#include "gui/panels/GUIColorPicker.h"
#include "gui/panels/GUIConfirmationPopupWindow.h"
#include "library/Crate.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "library/SongDatabase.h"
#include "library/SongList.h"
#include "media/SongInfo.h"
#include "metadata/SongWriterManager.h"
#include "platform/BulkMemory.h"
#include "platform/ShareWork.h"

#include <algorithm>
#include <array>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <functional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>

// A row of the track list knows where its text is in the search index. The rows of a bulk arrival
// are made in one block of memory rather than one allocation each: each row's memory is preceded by
// the block it is in (none for a row made alone), and the block goes with the last of its rows.
class CGUISongContainer::Row : public CGUISongEntryData {
public:
    using CGUISongEntryData::CGUISongEntryData;
    uint32_t mSearchSlot = 0;
    // The row's slot in the index the search job handed last makes (its place among the job's
    // entries), taken as mSearchSlot when that index is installed.
    uint32_t mIndexJobSlot = 0;
    uint64_t mSearchBuild = 0;

    class Block;
    // In the next free place of the block rows are being made in on this thread (MakingIn), if any.
    static void* operator new(size_t size);
    static void operator delete(void* memory);
    // While it lives, the rows made on this thread go into the block, which has room for them all.
    class MakingIn {
    public:
        explicit MakingIn(Block* block) : mPrevious(sBlock) { sBlock = block; }
        ~MakingIn() { sBlock = mPrevious; }
        MakingIn(const MakingIn&) = delete;
        MakingIn& operator=(const MakingIn&) = delete;

    private:
        Block* mPrevious;
    };

private:
    static thread_local Block* sBlock;
};

thread_local CGUISongContainer::Row::Block* CGUISongContainer::Row::sBlock = nullptr;

class CGUISongContainer::Row::Block {
public:
    // The room before each row that holds its block (a row made alone too, whose block is none).
    static constexpr size_t kHeader = std::max(sizeof(Block*), alignof(Row));
    static constexpr size_t kSlot = kHeader + (sizeof(Row) + kHeader - 1) / kHeader * kHeader;
    // Room for at most `rows` rows, freed by the last of them to go once MadeAll said no more come.
    // Filled at once as the rows are made: bulk memory, faulted in on helper threads first.
    static Block* Make(size_t rows) {
        const size_t bytes = sizeof(Block) + kHeader + rows * kSlot;
        void* memory = platform::AllocateBulk(bytes);
        platform::FaultInShared(memory, bytes);
        return new (memory) Block(rows, bytes);
    }
    void* Place() {
        unsigned char* slot = Slots() + mMade++ * kSlot;
        ++mLive;
        *reinterpret_cast<Block**>(slot) = this;
        return slot + kHeader;
    }
    void RowGone(void* row) {
#if defined(__SANITIZE_ADDRESS__)
        // A row reached after it went is then found as memory let go of, as it is for a row made alone.
        __asan_poison_memory_region(row, kSlot - kHeader);
#else
        (void)row;
#endif
        if (--mLive == 0 && mMade == mCapacity) Free();
    }
    // The rows made so far are all the block holds (freed now when there are none).
    void MadeAll() {
        mCapacity = mMade;
        if (mLive == 0) Free();
    }

private:
    Block(size_t rows, size_t bytes) : mCapacity(rows), mBytes(bytes) {}
    unsigned char* Slots() {
        const auto start = reinterpret_cast<uintptr_t>(this) + sizeof(Block);
        return reinterpret_cast<unsigned char*>((start + kHeader - 1) / kHeader * kHeader);
    }
    void Free() {
#if defined(__SANITIZE_ADDRESS__)
        __asan_unpoison_memory_region(Slots(), mCapacity * kSlot);
#endif
        const size_t bytes = mBytes;
        this->~Block();
        platform::FreeBulk(static_cast<void*>(this), bytes);
    }
    size_t mCapacity;
    size_t mBytes;
    size_t mMade = 0;
    size_t mLive = 0;
};

void* CGUISongContainer::Row::operator new(size_t size) {
    if (sBlock) return sBlock->Place();
    auto* memory = static_cast<unsigned char*>(::operator new(Block::kHeader + size));
    *reinterpret_cast<Block**>(memory) = nullptr;
    return memory + Block::kHeader;
}

void CGUISongContainer::Row::operator delete(void* memory) {
    if (!memory) return;
    unsigned char* start = static_cast<unsigned char*>(memory) - Block::kHeader;
    if (Block* block = *reinterpret_cast<Block**>(start))
        block->RowGone(memory);
    else
        ::operator delete(start);
}

const std::array<uint32_t, 21> CGUISongContainer::kPalette = {
    0xFF99FF, 0xFF99DD, 0xFF99BB, 0xFF9999, 0xFFBB99, 0xFFDD99, 0xFFFF99, 0xDDFF99, 0xBBFF99, 0x99FF99, 0x99FFBB,
    0x99FFDD, 0x99FFFF, 0x99DDFF, 0x99BBFF, 0x9999FF, 0xBB99FF, 0xDD99FF, 0xFFFFFF, 0xBBBBBB, 0x999999,
};

namespace {

constexpr int32_t kListMessages[] = {kAlbumArtReady,
                                     kChangedLibraryLayoutMode,
                                     kUpdateVisiblePlaylists,
                                     kSongColorChanged,
                                     kImportFinished,
                                     kCustomCrateColumnsButton,
                                     kArtDrop};

// An arrival's entries lie anywhere in memory, and making a row reads several of each entry's
// lines (its view, song and serial number, which lie apart): they are asked for this many entries
// ahead, so that the making does not wait on memory at each.
constexpr size_t kEntriesAhead = 16;

void PrefetchEntry(const void* entry) {
    if (!entry) return;
    const auto* bytes = static_cast<const char*>(entry);
    for (size_t at = 0; at < sizeof(CSongEntry); at += 64) __builtin_prefetch(bytes + at, 1);
    __builtin_prefetch(bytes + sizeof(CSongEntry) - 1, 1);
}

CSongInfo* SongOfRow(CGUIEntryData* row) {
    CEntry* entry = row ? row->GetEntry() : nullptr;
    return entry ? entry->GetSongInfo() : nullptr;
}

char16_t LowerChar(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; }

// The class of a character for the jump: digits 0 to 9, letters 10 to 35 (either case), the
// full-width digits as digits, anything else 36.
int32_t JumpClass(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'z') return 10 + (c - u'a');
    if (c >= u'A' && c <= u'Z') return 10 + (c - u'A');
    if (c >= 0xFF10 && c <= 0xFF19) return c - 0xFF10;
    return 36;
}

bool IsJumpLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

bool IsJumpPunctuation(char16_t c) { return c <= 47 || (c >= 58 && c <= 64) || (c >= 91 && c <= 96); }

// The text of the song that a jump compares for the sort field; null for a field without one.
const char16_t* JumpFieldText(CSongInfo* song, int32_t field, std::u16string& scratch) {
    switch (field) {
        case kFieldPath:
            scratch = song->GetPath();
            return scratch.c_str();
        case kFieldLocation:
            return song->GetFieldText(kFieldLocation);
        case kFieldBpmRounded:
            return song->GetFieldText(kFieldBpm);
        case kFieldTrackNumber: {
            const char16_t* text = song->GetFieldText(kFieldTrackNumber);
            if (text) return text;
            scratch.clear();
            return nullptr;
        }
        default:
            break;
    }
    const bool shown = (field >= kFieldTitle && field <= kFieldSize) || field == kFieldBitrate ||
                       field == kFieldSampleRate || field == kFieldComment ||
                       (field >= kFieldGrouping && field <= kFieldYear) || field == kFieldDateAdded ||
                       field == kFieldVideoName || field == kFieldKey;
    return shown ? song->GetFieldText(field) : nullptr;
}

// More changed entries than this make the search index anew rather than their rows' texts alone.
constexpr size_t kMaxRemadeSearchTexts = 256;
// The slots of texts let go of that the search index keeps beyond one per row before it is made anew.
constexpr size_t kSpareSearchSlots = 4096;

// Where the word (not empty) first starts in the text at `from` or after it, or npos. The search
// index is scanned this way at every letter typed: sixteen places are tested at once against the
// word's first and last bytes, and only the places that pass are compared whole.
size_t FindWord(std::string_view text, std::string_view word, size_t from) {
    const size_t n = word.size();
    if (n == 0 || text.size() < n || from > text.size() - n) return std::string_view::npos;
    const char* data = text.data();
    const size_t last = text.size() - n;
    // The bytes between the first and the last.
    auto middle = [&](size_t start) { return n <= 2 || std::memcmp(data + start + 1, word.data() + 1, n - 2) == 0; };
    size_t at = from;
#if defined(__SSE2__)
    const __m128i first = _mm_set1_epi8(word[0]);
    const __m128i final = _mm_set1_epi8(word[n - 1]);
    // A block tests the places at to at + 15, reading up to the byte at + 15 + n - 1, which the text
    // has while at + 15 is a place the word may start at. Two blocks at a time while the text lasts:
    // most have no place that passes, and are let go of by one test.
    auto hitsAt = [&](size_t place) {
        __m128i hits = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + place)), first);
        if (n > 1)
            hits = _mm_and_si128(hits, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + place + n - 1)), final));
        return static_cast<uint32_t>(_mm_movemask_epi8(hits));
    };
    for (; at + 31 <= last; at += 32)
        for (uint32_t mask = hitsAt(at) | hitsAt(at + 16) << 16; mask != 0; mask &= mask - 1)
            if (const size_t start = at + static_cast<size_t>(__builtin_ctz(mask)); middle(start)) return start;
    for (; at + 15 <= last; at += 16)
        for (uint32_t mask = hitsAt(at); mask != 0; mask &= mask - 1)
            if (const size_t start = at + static_cast<size_t>(__builtin_ctz(mask)); middle(start)) return start;
#endif
    for (; at <= last; ++at)
        if (data[at] == word[0] && data[at + n - 1] == word[n - 1] && middle(at)) return at;
    return std::string_view::npos;
}

// The text in the search index's bytes: each UTF-16 unit on its own in one to three bytes, as UTF-8
// writes a character below U+10000 (a surrogate too). No unit's bytes start inside another's, so the
// bytes of a word are found in the bytes of a text exactly where the word's units are in the text's,
// in half the memory a unit takes for the Latin texts most songs have.
void AppendSearchBytes(std::string& out, std::u16string_view text) {
    for (const char16_t unit : text) {
        if (unit < 0x80) {
            out += static_cast<char>(unit);
        } else if (unit < 0x800) {
            out += static_cast<char>(0xC0 | unit >> 6);
            out += static_cast<char>(0x80 | (unit & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | unit >> 12);
            out += static_cast<char>(0x80 | (unit >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (unit & 0x3F));
        }
    }
}

size_t TextLength(const char16_t* text) {
    size_t n = 0;
    while (text[n]) ++n;
    return n;
}

// The classes of bytes a row's text holds, one bit each, so that a word is searched for only in the
// rows that hold every class of its bytes: each of the letters a to z is a class of its own (a word of
// one such letter is then found by the bits alone, which is what the first letter typed is), every
// other byte shares one of six classes by its value.
uint32_t ByteClassBit(unsigned char byte) { return byte >= 'a' && byte <= 'z' ? 1u << (byte - 'a') : 1u << (26 + byte % 6); }

uint32_t ByteClassesOf(std::string_view text) {
    uint32_t classes = 0;
    for (const char byte : text) classes |= ByteClassBit(static_cast<unsigned char>(byte));
    return classes;
}

// The classes of a text of the search index with the line feed that follows it there.
uint32_t IndexTextClassesOf(std::string_view text) { return ByteClassesOf(text) | ByteClassBit('\n'); }

// Hands each of the searched fields' key texts of the entry, in the order of the fields, to `add`
// in the index's bytes (`bytes` and `lower` are room for them). Any thread: each key is read under
// its entry's lock.
template <typename Add>
void ReadSearchTexts(CEntry* entry, const std::array<bool, kEntryFieldCount>& searchIn, std::u16string& lower,
                     std::string& bytes, Add&& add) {
    if (!entry) return;
    for (int32_t field = 0; field < kEntryFieldCount; ++field) {
        if (!searchIn[size_t(field)]) continue;
        // A key not made yet is not made for the index: its lower-case form goes straight in, and the
        // song keeps no key it may never sort by.
        entry->ReadSortKey(field, true, [&](const char16_t* key, bool unmade) {
            if (!key) return;
            bytes.clear();
            if (unmade) {
                lower.clear();
                CSongInfo::AppendLowerCase(lower, key);
                AppendSearchBytes(bytes, lower);
            } else {
                AppendSearchBytes(bytes, key);
            }
            add(std::string_view(bytes));
        });
    }
}

// Appends `added` to `to`; when that needs more room, room for an eighth more is taken, so that the
// next edits seldom copy it again, and the copy is made apart: grown in place it may take twice its size.
template <typename Container>
void AppendGrown(Container& to, const Container& added) {
    if (to.size() + added.size() > to.capacity()) {
        Container grown;
        grown.reserve(to.size() + added.size() + to.size() / 8);
        grown.insert(grown.end(), to.begin(), to.end());
        to.swap(grown);
    }
    to.insert(to.end(), added.begin(), added.end());
}

// Whether `text` is `before` with letters (no space) added to its last word.
bool LengthensLastWord(std::u16string_view before, std::u16string_view text) {
    return !before.empty() && before.back() != u' ' && text.size() > before.size() && text.starts_with(before) &&
           text.find(u' ', before.size()) == std::u16string_view::npos;
}

// A search of fewer rows than twice this keeps to the GUI thread; more are searched in slices of
// about this many (at most kMaxSearchSlices), on it and on up to half the cores (at most
// kMaxSearchThreads in all).
constexpr size_t kRowsPerSearchSlice = 4096;
constexpr size_t kMaxSearchSlices = 16;
constexpr size_t kMaxSearchThreads = 4;

// The texts searched for last whose matches are kept.
constexpr size_t kPastSearches = 16;

// Fewer rows than this whose search texts are to be made have them made on the GUI thread.
constexpr size_t kSearchIndexJobRows = 4096;

// The words whose texts are kept (WordTexts).
constexpr size_t kPastWords = 8;
// A search of the index's texts holding fewer bytes than twice this keeps to the GUI thread; more
// are searched in slices of about this many bytes, as rows are.
constexpr size_t kBytesPerSearchSlice = size_t(1) << 20;

}  // namespace

// Makes a search index with each text once, the rows added in the order of their slots: a table of
// the texts made so far finds a text the index holds already. Any thread.
class CGUISongContainer::SearchIndexMaker {
public:
    // Empties the index, which is to take about `rows` rows.
    SearchIndexMaker(SearchIndex& index, size_t rows) : mIndex(index), mRows(rows) {
        mIndex = SearchIndex{};
        mIndex.textStarts.push_back(0);
        mIndex.starts.reserve(rows + 1);
        mIndex.starts.push_back(0);
        mIndex.classes.reserve(rows);
        size_t size = 64;
        while (size < 4 * rows) size *= 2;
        mTable.assign(size, 0);
    }
    SearchIndexMaker(const SearchIndexMaker&) = delete;
    SearchIndexMaker& operator=(const SearchIndexMaker&) = delete;

    // A row with the searched fields' texts of the entry (none for no entry).
    void AddEntry(CEntry* entry, const std::array<bool, kEntryFieldCount>& searchIn) {
        uint32_t classes = 0;
        ReadSearchTexts(entry, searchIn, mLower, mBytes, [&](std::string_view text) { classes |= Add(text); });
        EndRow(classes);
    }
    // A row with the texts of the slot of another index.
    void AddSlot(const SearchIndex& from, uint32_t slot) {
        for (uint32_t at = from.starts[slot]; at < from.starts[slot + 1]; ++at) {
            const uint32_t text = from.texts[at];
            Add(std::string_view(from.text).substr(from.textStarts[text], from.textStarts[text + 1] - from.textStarts[text] - 1));
        }
        EndRow(from.classes[slot]);
    }

private:
    // The texts of the first rows tell about how much all of them take: the index takes room for half
    // as much again at once rather than growing by copies of itself, each twice as long as the last,
    // which held the old and the new copy at once. Room never written takes no memory of the machine,
    // so the room left over is kept (rows that come later use it).
    static constexpr size_t kSampledRows = 1024;

    void EndRow(uint32_t classes) {
        mIndex.classes.push_back(classes);
        mIndex.starts.push_back(static_cast<uint32_t>(mIndex.texts.size()));
        const size_t made = mIndex.classes.size();
        if (made == kSampledRows && mRows > 2 * kSampledRows) {
            auto room = [&](size_t size) { return size / made * mRows * 3 / 2; };
            mIndex.text.reserve(room(mIndex.text.size()));
            mIndex.textStarts.reserve(room(mIndex.textStarts.size()));
            mIndex.textClasses.reserve(room(mIndex.textClasses.size()));
            mIndex.texts.reserve(room(mIndex.texts.size()));
        }
    }
    // The text becomes the row's next: the index's own when it has it, else added. Answers the
    // classes of its bytes.
    uint32_t Add(std::string_view text) {
        const size_t mask = mTable.size() - 1;
        for (size_t place = std::hash<std::string_view>{}(text) & mask;; place = (place + 1) & mask) {
            const uint32_t held = mTable[place];
            if (held == 0) {
                const auto made = static_cast<uint32_t>(mIndex.textClasses.size());
                mIndex.text.append(text);
                mIndex.text += '\n';
                mIndex.textStarts.push_back(static_cast<uint32_t>(mIndex.text.size()));
                mIndex.textClasses.push_back(IndexTextClassesOf(text));
                mTable[place] = made + 1;
                mIndex.texts.push_back(made);
                if (2 * mIndex.textClasses.size() > mTable.size()) Grow();
                return mIndex.textClasses.back();
            }
            if (TextOf(held - 1) == text) {
                mIndex.texts.push_back(held - 1);
                return mIndex.textClasses[held - 1];
            }
        }
    }
    std::string_view TextOf(uint32_t text) const {
        return std::string_view(mIndex.text).substr(mIndex.textStarts[text], mIndex.textStarts[text + 1] - mIndex.textStarts[text] - 1);
    }
    void Grow() {
        std::vector<uint32_t> table(mTable.size() * 2, 0);
        const size_t mask = table.size() - 1;
        for (uint32_t text = 0; text < mIndex.textClasses.size(); ++text) {
            size_t place = std::hash<std::string_view>{}(TextOf(text)) & mask;
            while (table[place] != 0) place = (place + 1) & mask;
            table[place] = text + 1;
        }
        mTable.swap(table);
    }

    SearchIndex& mIndex;
    const size_t mRows;
    // Each text's number plus one at the place its hash gives (or the first free one after it); none
    // is 0. At most half full.
    std::vector<uint32_t> mTable;
    std::u16string mLower;
    std::string mBytes;
};

// The search index of the rows as they stood, made on the table's search worker: the rows' entries
// (held by the job's share of the table's hold of them, let go of by the job's end on the GUI
// thread; the rows stay with the table), the searched fields, the change counts read before any text
// was, and the index.
class CGUISongContainer::SearchIndexJob : public CEntryJob {
public:
    static constexpr const char16_t* kWorkerName = u"Search index";
    SearchIndexJob() = default;
    SearchIndexJob(const SearchIndexJob&) = delete;
    SearchIndexJob& operator=(const SearchIndexJob&) = delete;
    ~SearchIndexJob() = default;
    bool Run(const std::function<bool()>& stop) {
        const std::vector<CReferenceCounter*>& held = hold.Entries();
        const size_t count = ownList ? entries.size() : held.size();
        SearchIndexMaker maker(index, count);
        for (size_t i = 0; i < count; ++i) {
            if (i % 512 == 0 && stop()) return mFinished = false;
            maker.AddEntry(ownList ? entries[i] : static_cast<CEntry*>(held[i]), searchIn);
        }
        return mFinished = true;
    }

    // The entries of the rows in their order (none for a row without one), when the hold's list is
    // not that (ownList); else the run reads the hold's.
    std::vector<CEntry*> entries;
    bool ownList = false;
    CEntryHold::Share hold;
    std::array<bool, kEntryFieldCount> searchIn{};
    uint64_t generation = 0;
    uint64_t rowSetChanges = 0;
    uint64_t stamp = 0;
    std::array<CEntry::FieldChangeMark, kEntryFieldCount> marks{};
    SearchIndex index;
};

CGUISongContainer::CGUISongContainer(int32_t kind)
    : ModelHolder(kind != kKindDatabase), CGUIEntryDataTable(mSongModel.get()), mKind(kind),
      mInitialSelection(kind != kKindDatabase) {
    mColourPicker = std::make_unique<CGUIColorPicker>(kPickerRows);
    for (int32_t i = 0; i < static_cast<int32_t>(kPalette.size()); ++i)
        mColourPicker->SetCellColor(i / CGUIColorPicker::kColumns, i % CGUIColorPicker::kColumns, kPalette[size_t(i)]);
    mColourPicker->SetPickMessage(kSongColorChanged);
    for (int32_t id : kListMessages) SubscribeInternalMessage(id, this);
    ApplyColumnMode();
}

CGUISongContainer::~CGUISongContainer() {
    // Its thread stops before the entries it reads may go.
    mIndexWorker.reset();
    for (int32_t id : kListMessages) UnsubscribeInternalMessage(id, this);
    LeaveMainTrackList();
    // Entries taken out since the last update hand back their rows' references through the list.
    PullListChanges();
    DeleteAllRows();
}

void CGUISongContainer::DeleteAllRows() {
    EndEdit(false, false);
    mSelection.clear();
    mDisplayedRows.clear();
    std::vector<CGUIEntryData*> rows;
    rows.swap(mAllRows);
    mRowOfEntry.clear();
    mRowIndexStale = false;
    ++mRowSetChanges;
    // Each row holds the reference the added log gave it for the row.
    for (CGUIEntryData* row : rows) {
        CEntry* entry = row->GetEntry();
        delete row;
        if (entry) entry->Release();
    }
}

bool CGUISongContainer::IsTrackStack() const {
    return mSongList && gCrateManager && static_cast<CSongList*>(gCrateManager->GetTrackStack()) == mSongList;
}

void CGUISongContainer::SetSongList(CSongList* list) {
    mSongList = list;
    // The library database's list is the main track list, whose columns the crate lists take over.
    if (mKind == kKindDatabase && list && gDatabaseManager && list == gDatabaseManager->GetSongDatabase())
        BecomeMainTrackList();
    RequestDisplayCopy();
    mRefreshAfterPull = true;
}

bool CGUISongContainer::Lock() {
    mModel->Lock();
    if (!mSongList) return false;
    mSongList->Lock();
    return true;
}

void CGUISongContainer::Unlock() {
    mModel->Unlock();
    if (mSongList) mSongList->Unlock();
}

// --- Following the list ------------------------------------------------------------------------------

void CGUISongContainer::PullListChanges() {
    if (!mSongList) return;
    mSongList->Lock();
    mRefreshAfterPull = true;
    mSongList->RenumberIfNeeded();
    if (mSongList->IsRebuildNeeded()) {
        mSongList->ClearRebuildNeeded();
        DeleteAllRows();
        mRowsAdded = true;
    }
    CArrayContainerList& added = mSongList->GetAddedLog();
    AddLoggedRows(added);
    added.Reset();
    CArrayContainerList& removed = mSongList->GetRemovedLog();
    for (int32_t i = 0, n = removed.Count(); i < n; ++i) {
        auto* entry = static_cast<CEntry*>(removed.At(i));
        if (!entry) continue;
        RemoveRowOfEntry(entry);
        entry->Release();
        mRowsAdded = true;
    }
    removed.Reset();
    mSongList->Unlock();
}

void CGUISongContainer::AddLoggedRows(CArrayContainerList& added) {
    const size_t count = static_cast<size_t>(std::max(added.Count(), 0));
    if (count == 0) return;
    // The rows the table had before are found by their entries in the index, made at most once here;
    // an empty table needs none.
    const bool hadRows = !mAllRows.empty();
    std::vector<CGUIEntryData*> rows;
    platform::ReserveFaultedIn(rows, count);
    // The rows' songs get their references a batch at a time, each batch under the counter's lock
    // once: a list of them all would be fresh memory as large as the rows' list.
    std::array<CReferenceCounter*, 1024> songs;
    size_t songCount = 0;
    // The log's two references to each entry that has a row already, let go of at the end.
    std::vector<CReferenceCounter*> repeated;
    // Many rows arriving into an empty table are all its rows: the hold of their entries that the
    // workers' jobs over them share is made with them, each entry's count changed while its memory
    // is at hand for its row, rather than by a walk over the rows and their entries again.
    const bool holdEntries = !hadRows && count >= kSearchIndexJobRows;
    std::vector<CReferenceCounter*> held;
    size_t heldCounted = 0;
    if (holdEntries) platform::ReserveFaultedIn(held, count);
    Row::Block* block = Row::Block::Make(count);
    std::optional<Row::MakingIn> making;
    making.emplace(block);
    for (size_t i = 0; i < count; ++i) {
        if (i + kEntriesAhead < count) PrefetchEntry(added.At(static_cast<int32_t>(i + kEntriesAhead)));
        auto* entry = static_cast<CEntry*>(added.At(static_cast<int32_t>(i)));
        if (!entry) continue;
        mRowsAdded = true;
        // An entry logged twice got its row earlier in this log, and that row is its attached view:
        // nothing else makes rows meanwhile. A row from before may have let another table's row
        // take the entry's view, so those are looked up.
        bool shown = false;
        if (CEntryView* view = entry->GetAttachedView()) {
            auto* row = dynamic_cast<CGUIEntryData*>(view);
            shown = row && row->GetOwnerTable() == this && row->GetEntry() == entry;
        }
        if (!shown && hadRows) shown = HasRowForEntry(entry);
        if (shown) {
            repeated.insert(repeated.end(), 2, entry);
            continue;
        }
        // The row keeps both of the log's references to its entry.
        CSongInfo* song = entry->GetSongInfo();
        if (song) {
            // Its count is changed with the batch's.
            __builtin_prefetch(song, 1);
            songs[songCount++] = song;
            if (songCount == songs.size()) {
                CReferenceCounter::AddRefEach(songs.data(), songCount);
                songCount = 0;
            }
        }
        rows.push_back(new Row(entry, song, this, CGUISongEntryData::HeldReferences{}));
        if (!holdEntries) continue;
        held.push_back(entry);
        if (held.size() - heldCounted == songs.size()) {
            CReferenceCounter::AddRefEach(held.data() + heldCounted, held.size() - heldCounted);
            heldCounted = held.size();
        }
    }
    making.reset();
    block->MadeAll();
    CReferenceCounter::AddRefEach(songs.data(), songCount);
    CReferenceCounter::AddRefEach(held.data() + heldCounted, held.size() - heldCounted);
    CGUISongEntryData::HoldSharedImages(rows.size());
    AppendNewRows(std::move(rows));
    if (holdEntries) OfferRowEntryHold(CEntryHold::Adopt(std::move(held)));
    CReferenceCounter::ReleaseEach(repeated.data(), repeated.size());
}

void CGUISongContainer::RemoveRowOfEntry(CEntry* entry) {
    CGUIEntryData* row = FindRowForEntry(entry);
    if (!row) return;
    if (mEditRow == row) EndEdit(false, false);
    auto selected = std::find(mSelection.begin(), mSelection.end(), row);
    if (selected != mSelection.end()) mSelection.erase(selected);
    mDisplayedRows.erase(std::remove(mDisplayedRows.begin(), mDisplayedRows.end(), row), mDisplayedRows.end());
    RemoveRow(row);
    delete row;
    // The row's own reference; the removed log's is released by the caller.
    entry->Release();
}

void CGUISongContainer::RefreshDisplayedRows() {
    CGUIEntryDataTable::RefreshDisplayedRows();
    RequestResize();
    mSearchDirty = true;
}

void CGUISongContainer::Update() {
    if (mSongList) {
        // The list's flags and logs are written under its lock by other threads (a drive's thread
        // loading its database, the importers), so they are read and cleared under it too. The flag
        // is cleared before the pull: a change made meanwhile is pulled now and again next tick.
        mSongList->Lock();
        const bool modified = mSongList->IsModified();
        if (modified) mSongList->ClearModified();
        const bool changed = modified || mSongList->GetAddedLog().Count() > 0 || mSongList->GetRemovedLog().Count() > 0 ||
                             mSongList->IsRebuildNeeded();
        mSongList->Unlock();
        if (changed) PullListChanges();
    }
    if (mRowsAdded) {
        mRowsAdded = false;
        ++mRowsGeneration;
        // The search texts of new rows are made with them, not at the first letter typed.
        SortRows();
        if (mSearchBox && !StartSearchIndexJob()) UpdateSearchIndex();
        RequestResize();
        RequestColumnWidthUpdate();
        mRefreshAfterPull = false;
    }
    if (mRefreshAfterPull) {
        mRefreshAfterPull = false;
        RefreshDisplayedRows();
    }
    if (mAttached && mColumnsChanged) PropagateColumns();
    InstallSearchIndexJob(false);
    if (ApplySearchText()) RequestResize();
    CGUIEntryDataTable::Update();
    // Rows the table's own update showed afresh (an unsorted table's arrivals) are searched in the same
    // frame, or they would show for one frame whatever the search box holds.
    if (mSearchDirty && ApplySearchText()) RequestResize();
    if (mAttached) ShowTrackTip();
}

void CGUISongContainer::Tick() {
    CGUIEntryDataTable::Tick();
    AutoScrollColumnDrag();
}

// --- Search ------------------------------------------------------------------------------------------

void CGUISongContainer::SetSearchField(int32_t fieldId, bool searched) {
    if (fieldId < 0 || fieldId >= kEntryFieldCount) return;
    if (mSearchIn[size_t(fieldId)] != searched) ++mSearchGeneration;
    mSearchIn[size_t(fieldId)] = searched;
    mSearchDirty = true;
}

void CGUISongContainer::SetSearchFields(bool fileName, bool title, bool artist, bool album, bool genre, bool comment,
                                        bool label, bool remixer, bool grouping, bool composer, bool videoTrack,
                                        bool year, bool key) {
    const std::pair<int32_t, bool> flags[] = {
        {kFieldFileName, fileName}, {kFieldTitle, title},       {kFieldArtist, artist},   {kFieldAlbum, album},
        {kFieldGenre, genre},       {kFieldComment, comment},   {kFieldLabel, label},     {kFieldRemixer, remixer},
        {kFieldGrouping, grouping}, {kFieldComposer, composer}, {kFieldVideoName, videoTrack}, {kFieldYear, year},
        {kFieldKey, key}};
    for (const auto& [field, on] : flags) SetSearchField(field, on);
}


void CGUISongContainer::UpdateSearchIndex() {
    // An index made for these rows meanwhile is taken (a search waited for it before the locks).
    InstallSearchIndexJob(false);
    // Read before any text is, so that a change made meanwhile shows at the next update.
    const uint64_t stamp = CEntry::GetChangeCount();
    std::array<CEntry::FieldChangeMark, kEntryFieldCount> marks{};
    for (size_t field = 0; field < marks.size(); ++field)
        if (mSearchIn[field]) marks[field] = CEntry::GetFieldChangeMark(static_cast<int32_t>(field));
    bool readAll = mIndexGeneration != mSearchGeneration || mIndex.starts.empty();
    if (!readAll && stamp == mIndexStamp && mAllRows == mIndexedRows) return;
    // The entries whose searched fields changed since the texts were made: only their rows' texts are
    // made again, unless the changes are not all known or are many.
    std::vector<int32_t> changedFields;
    std::unordered_map<const CEntry*, uint64_t> changedEntries;
    const bool changed = !readAll && stamp != mIndexStamp;
    if (changed) {
        std::vector<CEntry::ChangedEntry> changes;
        for (int32_t field = 0; field < kEntryFieldCount && !readAll; ++field) {
            if (!mSearchIn[size_t(field)] || marks[size_t(field)].count == mIndexMarks[size_t(field)].count) continue;
            if (!CEntry::GetFieldChangesSince(field, mIndexMarks[size_t(field)], changes) ||
                changedEntries.size() + changes.size() > kMaxRemadeSearchTexts) {
                readAll = true;
                break;
            }
            if (changes.empty()) continue;
            changedFields.push_back(field);
            for (const CEntry::ChangedEntry& change : changes) changedEntries[change.entry] = change.serialNumber;
        }
    }
    // The rows whose texts are made now: new rows, and rows whose entry changed or went. A row in the
    // index keeps its slot (and its text) whatever the order of the rows.
    std::vector<Row*> toMake;
    mIndexedRows = mAllRows;
    for (CGUIEntryData* shown : mAllRows) {
        auto* row = static_cast<Row*>(shown);
        bool current = !readAll && row->mSearchBuild == mIndexBuild;
        if (current && changed) {
            CEntry* entry = row->GetEntry();
            if (!entry) {
                current = mIndex.starts[row->mSearchSlot + 1] == mIndex.starts[row->mSearchSlot];
            } else {
                for (int32_t field : changedFields) {
                    const CEntry* owner = entry->GetFieldOwner(field);
                    const auto found = changedEntries.find(owner);
                    if (found != changedEntries.end() && found->second == owner->GetSerialNumber()) {
                        current = false;
                        break;
                    }
                }
            }
            if (!current) row->mSearchBuild = 0;
        }
        if (!current) toMake.push_back(row);
    }
    mIndexGeneration = mSearchGeneration;
    mIndexStamp = stamp;
    mIndexMarks = marks;
    if (!toMake.empty()) MakeSearchTexts(toMake, readAll);
    PlaceIndexedRows(false);
}

void CGUISongContainer::PlaceIndexedRows(bool jobSlots) {
    mIndexedPlaces.assign(mIndex.SlotCount(), kNoPlace);
    for (size_t at = 0; at < mIndexedRows.size(); ++at) {
        auto* row = static_cast<Row*>(mIndexedRows[at]);
        if (jobSlots) {
            row->mSearchSlot = row->mIndexJobSlot;
            row->mSearchBuild = mIndexBuild;
        }
        mIndexedPlaces[row->mSearchSlot] = static_cast<uint32_t>(at);
    }
    mPlacedSlots = mIndexedRows.size();
}

bool CGUISongContainer::StartSearchIndexJob() {
    const bool readAll = mIndexGeneration != mSearchGeneration || mIndex.starts.empty();
    size_t toMake = mAllRows.size();
    if (!readAll) {
        toMake = 0;
        for (CGUIEntryData* row : mAllRows) toMake += static_cast<Row*>(row)->mSearchBuild != mIndexBuild ? 1 : 0;
    }
    if (toMake < kSearchIndexJobRows) return false;
    auto job = std::make_unique<SearchIndexJob>();
    // Read before any text is, as for an index made here.
    job->stamp = CEntry::GetChangeCount();
    for (size_t field = 0; field < job->marks.size(); ++field)
        if (mSearchIn[field]) job->marks[field] = CEntry::GetFieldChangeMark(static_cast<int32_t>(field));
    job->hold = HoldRowEntries();
    // The rows' slots are their places now; the job reads the hold's list when it holds the rows'
    // entries in this order (each row has one, and no sort moved them since the hold was made),
    // rather than a list of its own as large, fresh memory in the frame the rows arrive in.
    const std::vector<CReferenceCounter*>& held = job->hold.Entries();
    bool holdInOrder = held.size() == mAllRows.size();
    for (size_t at = 0; at < mAllRows.size(); ++at) {
        auto* row = static_cast<Row*>(mAllRows[at]);
        row->mIndexJobSlot = static_cast<uint32_t>(at);
        holdInOrder = holdInOrder && held[at] == row->GetEntry();
    }
    if (!holdInOrder) {
        job->ownList = true;
        job->entries.reserve(mAllRows.size());
        for (CGUIEntryData* row : mAllRows) job->entries.push_back(row->GetEntry());
    }
    job->searchIn = mSearchIn;
    job->generation = mSearchGeneration;
    job->rowSetChanges = mRowSetChanges;
    // A job handed before is stopped and dropped.
    if (!mIndexWorker) mIndexWorker = std::make_unique<SearchIndexWorker>();
    mIndexWorker->Hand(std::move(job));
    return true;
}

bool CGUISongContainer::IsMakingSearchIndex() const { return mIndexWorker && mIndexWorker->LastInHand(); }

void CGUISongContainer::InstallSearchIndexJob(bool wait) {
    if (!mIndexWorker) return;
    const SearchIndexJob* inHand = mIndexWorker->LastInHand();
    // Rows that came or went since, or other searched fields, leave the index to be made here.
    if (inHand && (inHand->rowSetChanges != mRowSetChanges || inHand->generation != mSearchGeneration)) {
        mIndexWorker->CancelAll();
    } else if (inHand && wait) {
        mIndexWorker->WaitForLast();
    }
    const std::unique_ptr<SearchIndexJob> made = mIndexWorker->TakeFinished();
    if (!made) return;
    SearchIndexJob& job = *made;
    mIndex = std::move(job.index);
    ++mIndexBuild;
    // The job handed last, whose entries are those of these rows (none came or went since its
    // start): each row takes the slot it had among them, whatever their order now.
    mIndexGeneration = job.generation;
    mIndexStamp = job.stamp;
    mIndexMarks = job.marks;
    mIndexedRows = mAllRows;
    PlaceIndexedRows(true);
    ForgetIndexSearches();
}

void CGUISongContainer::MakeSearchTexts(const std::vector<Row*>& toMake, bool readAll) {
    // The slots the rows let go of (their texts were made again, or their rows went) are left where
    // they are, matching no shown row, until they outnumber the rows: then the index is made anew,
    // the texts still current taken as they are.
    const size_t slots = mIndex.SlotCount();
    if (readAll || slots + toMake.size() > 2 * mAllRows.size() + kSpareSearchSlots) {
        const uint64_t previousBuild = mIndexBuild++;
        SearchIndex previous;
        std::swap(previous, mIndex);
        {
            SearchIndexMaker maker(mIndex, mAllRows.size());
            for (size_t slot = 0; slot < mAllRows.size(); ++slot) {
                auto* row = static_cast<Row*>(mAllRows[slot]);
                const bool kept = !readAll && row->mSearchBuild == previousBuild;
                const uint32_t oldSlot = row->mSearchSlot;
                row->mSearchSlot = static_cast<uint32_t>(slot);
                row->mSearchBuild = mIndexBuild;
                if (kept)
                    maker.AddSlot(previous, oldSlot);
                else
                    maker.AddEntry(row->GetEntry(), mSearchIn);
            }
        }
        // Room taken for more rows than came is given back.
        if (mIndex.text.capacity() > mIndex.text.size() + mIndex.text.size() / 4) mIndex.text.shrink_to_fit();
        if (mIndex.textStarts.capacity() > mIndex.textStarts.size() + mIndex.textStarts.size() / 4) mIndex.textStarts.shrink_to_fit();
        if (mIndex.textClasses.capacity() > mIndex.textClasses.size() + mIndex.textClasses.size() / 4) mIndex.textClasses.shrink_to_fit();
        if (mIndex.texts.capacity() > mIndex.texts.size() + mIndex.texts.size() / 4) mIndex.texts.shrink_to_fit();
    } else {
        if (mIndex.starts.empty()) mIndex.starts.push_back(0);
        if (mIndex.textStarts.empty()) mIndex.textStarts.push_back(0);
        // The rows' texts are added each again, not looked for among those the index holds: a few rows
        // change at a time, and the index is made anew before the texts let go of outgrow it.
        SearchIndex added;
        std::u16string lower;
        std::string bytes;
        const size_t base = mIndex.text.size();
        auto text = static_cast<uint32_t>(mIndex.textStarts.size() - 1);
        auto at = static_cast<uint32_t>(mIndex.texts.size());
        for (Row* row : toMake) {
            row->mSearchSlot = static_cast<uint32_t>(slots + added.classes.size());
            row->mSearchBuild = mIndexBuild;
            uint32_t classes = 0;
            ReadSearchTexts(row->GetEntry(), mSearchIn, lower, bytes, [&](std::string_view key) {
                added.text.append(key);
                added.text += '\n';
                added.textStarts.push_back(static_cast<uint32_t>(base + added.text.size()));
                added.texts.push_back(text++);
                ++at;
                added.textClasses.push_back(IndexTextClassesOf(key));
                classes |= added.textClasses.back();
            });
            added.classes.push_back(classes);
            added.starts.push_back(at);
        }
        AppendGrown(mIndex.text, added.text);
        AppendGrown(mIndex.textStarts, added.textStarts);
        AppendGrown(mIndex.textClasses, added.textClasses);
        AppendGrown(mIndex.texts, added.texts);
        AppendGrown(mIndex.starts, added.starts);
        AppendGrown(mIndex.classes, added.classes);
    }
    // The slots of the last filter's rows may have moved, and the texts searched before changed.
    ForgetIndexSearches();
}

void CGUISongContainer::ForgetIndexSearches() {
    ForgetFilteredRows();
    mPastSearches.clear();
    mWordTexts.clear();
}

void CGUISongContainer::ForgetFilteredRows() {
    mFiltered.clear();
    mFilteredCount = 0;
}

size_t CGUISongContainer::PlaceSlots(const std::vector<uint64_t>& slots) {
    mShownPlaces.assign((mIndexedRows.size() + 63) / 64, 0);
    size_t count = 0;
    for (size_t block = 0; block < slots.size(); ++block)
        for (uint64_t bits = slots[block]; bits != 0; bits &= bits - 1) {
            const uint32_t place = mIndexedPlaces[block * 64 + static_cast<size_t>(__builtin_ctzll(bits))];
            if (place == kNoPlace) continue;
            mShownPlaces[place / 64] |= uint64_t(1) << (place % 64);
            ++count;
        }
    return count;
}

void CGUISongContainer::ShowRowsOfSlots(const std::vector<uint64_t>& slots) {
    mDisplayedRows.resize(PlaceSlots(slots));
    size_t shown = 0;
    for (size_t block = 0; block < mShownPlaces.size(); ++block)
        for (uint64_t bits = mShownPlaces[block]; bits != 0; bits &= bits - 1)
            mDisplayedRows[shown++] = mIndexedRows[block * 64 + static_cast<size_t>(__builtin_ctzll(bits))];
}

bool CGUISongContainer::ShowsFilteredRows() {
    if (mFiltered.empty() || mDisplayedRows.size() != mFilteredCount || PlaceSlots(mFiltered) != mFilteredCount) return false;
    size_t shown = 0;
    for (size_t block = 0; block < mShownPlaces.size(); ++block)
        for (uint64_t bits = mShownPlaces[block]; bits != 0; bits &= bits - 1)
            if (mDisplayedRows[shown++] != mIndexedRows[block * 64 + static_cast<size_t>(__builtin_ctzll(bits))]) return false;
    return true;
}

const CGUISongContainer::WordTexts& CGUISongContainer::TextsHoldingWord(const std::string& word) {
    for (const WordTexts& past : mWordTexts)
        if (past.word == word) return past;
    // Only the texts that hold the longest word searched for that the word starts with may hold the
    // word; else only those that hold every class of its bytes.
    const WordTexts* shorter = nullptr;
    for (const WordTexts& past : mWordTexts)
        if (word.starts_with(past.word) && (!shorter || past.word.size() > shorter->word.size())) shorter = &past;
    const std::string_view index(mIndex.text);
    const std::vector<uint32_t>& starts = mIndex.textStarts;
    const size_t texts = starts.empty() ? 0 : starts.size() - 1;
    WordTexts found;
    found.word = word;
    found.texts.assign((texts + 63) / 64, 0);
    const uint32_t classes = ByteClassesOf(word);
    const std::vector<uint32_t>& textClasses = mIndex.textClasses;
    // The texts from `begin` to `end` searched as one text (none for `end` 0), each match naming its
    // text, and the search going on at the next text: how many hold the word, marked in found.texts.
    // No word holds a line feed, so none matches across two texts.
    auto searchSpan = [&](size_t begin, size_t end) {
        size_t count = 0;
        if (end == 0) return count;
        const std::string_view run = index.substr(0, starts[end]);
        size_t text = begin;
        for (size_t at = FindWord(run, word, starts[text]); at != std::string_view::npos;) {
            while (starts[text + 1] <= at) ++text;
            found.texts[text / 64] |= uint64_t(1) << (text % 64);
            ++count;
            if (++text >= end) break;
            at = FindWord(run, word, starts[text]);
        }
        return count;
    };
    // Runs of texts that may hold the word less than this many bytes apart are searched as one: a
    // word is found only in the texts that may hold it, and a search started costs more than the
    // bytes of a few short texts it would skip.
    constexpr size_t kJoinedBytes = 256;
    // The texts from the block `first` to the block `end` that may hold the word, each run of them that
    // follow each other (or are near) searched as one.
    auto search = [&](size_t first, size_t end) {
        size_t count = 0;
        size_t spanBegin = 0, spanEnd = 0;
        // The texts that held a shorter word lie far apart in the index: those of a block some blocks
        // ahead are asked for, so that memory fetches them while the texts before are compared.
        constexpr size_t kAhead = 2;
        for (size_t block = first; block < end; ++block) {
            uint64_t may = 0;
            if (shorter) {
                if (block + kAhead < end)
                    for (uint64_t ahead = shorter->texts[block + kAhead]; ahead != 0; ahead &= ahead - 1)
                        __builtin_prefetch(index.data() + starts[(block + kAhead) * 64 + static_cast<size_t>(__builtin_ctzll(ahead))]);
                may = shorter->texts[block];
            } else {
                for (size_t bit = 0; bit < std::min<size_t>(64, texts - block * 64); ++bit)
                    may |= uint64_t((textClasses[block * 64 + bit] & classes) == classes) << bit;
            }
            while (may != 0) {
                const auto from = static_cast<size_t>(__builtin_ctzll(may));
                // The run of texts from `from` on that may hold the word.
                const uint64_t after = ~(may >> from);
                const size_t to = after == 0 ? 64 : from + static_cast<size_t>(__builtin_ctzll(after));
                may &= to == 64 ? 0 : ~uint64_t(0) << to;
                if (spanEnd != 0 && starts[block * 64 + from] - starts[spanEnd] <= kJoinedBytes) {
                    spanEnd = block * 64 + to;
                    continue;
                }
                count += searchSpan(spanBegin, spanEnd);
                spanBegin = block * 64 + from;
                spanEnd = block * 64 + to;
            }
        }
        count += searchSpan(spanBegin, spanEnd);
        return count;
    };
    const size_t blocks = found.texts.size();
    // Many texts are searched in slices on several threads at once: the search waits mostly for
    // the index's bytes to come from memory, which several cores fetch faster than one.
    const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency() / 2, 1, kMaxSearchThreads);
    const size_t slices = threads == 1 || shorter ? 1 : std::min(index.size() / kBytesPerSearchSlice, kMaxSearchSlices);
    if (slices < 2) {
        found.count = search(0, blocks);
    } else {
        std::vector<size_t> counts(slices, 0);
        platform::ShareWork(slices, threads - 1, "velmar-search",
                            [&](size_t n) { counts[n] = search(blocks * n / slices, blocks * (n + 1) / slices); });
        for (const size_t count : counts) found.count += count;
    }
    if (mWordTexts.size() == kPastWords) mWordTexts.erase(mWordTexts.begin());
    mWordTexts.push_back(std::move(found));
    return mWordTexts.back();
}

void CGUISongContainer::FilterRows(bool narrowing, const std::u16string& text) {
    // The words in the index's bytes.
    std::vector<std::string> words;
    for (size_t at = 0; at < text.size();) {
        while (at < text.size() && text[at] == u' ') ++at;
        if (at >= text.size()) break;
        size_t end = text.find(u' ', at);
        if (end == std::u16string::npos) end = text.size();
        AppendSearchBytes(words.emplace_back(), std::u16string_view(text).substr(at, end - at));
        at = end;
    }
    if (words.empty()) {
        // Every row is shown; the index is not needed until a word is typed.
        mDisplayedRows = mAllRows;
        ForgetFilteredRows();
        return;
    }
    UpdateSearchIndex();
    // The rows tested, marked a bit each at their slots in the index: the shown ones when narrowing,
    // else all. A bit a slot, the marks of 64 rows are tested, copied or cleared at once.
    const size_t slotCount = mIndex.SlotCount();
    const size_t blocks = (slotCount + 63) / 64;
    std::vector<uint64_t> tested(blocks, 0);
    // Whether the rows tested are all that may match: then the rows found are all that match.
    bool whole = true;
    // Whether the text only made the last word of the text the shown rows were found for longer: every
    // row tested then holds the other words.
    bool lengthened = false;
    if (!narrowing || mDisplayedRows == mAllRows) {
        // Each row has a slot of its own: as many rows as slots hold every slot.
        if (mPlacedSlots == slotCount) {
            std::fill(tested.begin(), tested.end(), ~uint64_t(0));
            if (slotCount % 64 != 0) tested.back() = (uint64_t(1) << (slotCount % 64)) - 1;
        } else {
            for (size_t slot = 0; slot < slotCount; ++slot) tested[slot / 64] |= uint64_t(mIndexedPlaces[slot] != kNoPlace) << (slot % 64);
        }
    } else if (ShowsFilteredRows()) {
        // The slots have not moved since that filter (the index forgets its rows when they do).
        std::copy_n(mFiltered.begin(), std::min(blocks, mFiltered.size()), tested.begin());
        whole = mFilteredWhole;
        lengthened = LengthensLastWord(mFilteredText, text);
    } else {
        whole = false;
        for (CGUIEntryData* shown : mDisplayedRows) {
            auto* row = static_cast<Row*>(shown);
            if (row->mSearchBuild == mIndexBuild) tested[row->mSearchSlot / 64] |= uint64_t(1) << (row->mSearchSlot % 64);
        }
    }
    // A text searched for before in every row that may match, while the texts are as they were then
    // (a letter deleted shows again what the shorter text showed), matches the rows it matched.
    const auto past = std::find_if(mPastSearches.begin(), mPastSearches.end(), [&](const PastSearch& search) {
        return search.text == text && search.slots.size() == blocks;
    });
    if (past != mPastSearches.end()) {
        for (size_t block = 0; block < blocks; ++block) tested[block] &= past->slots[block];
        words.clear();
    }
    const std::string_view index(mIndex.text);
    const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency() / 2, 1, kMaxSearchThreads);
    for (size_t w = lengthened ? words.size() - 1 : 0; w < words.size(); ++w) {
        const std::string& word = words[w];
        // Only the rows that hold every class of the word's bytes are searched for it; a word of one
        // letter is found by the classes alone.
        const uint32_t classes = ByteClassesOf(word);
        size_t rows = 0;
        for (size_t block = 0; block < blocks; ++block) {
            if (tested[block] == 0) continue;
            const size_t first = block * 64;
            uint64_t holding = 0;
            for (size_t bit = 0; bit < std::min<size_t>(64, slotCount - first); ++bit)
                holding |= uint64_t((mIndex.classes[first + bit] & classes) == classes) << bit;
            tested[block] &= holding;
            rows += static_cast<size_t>(__builtin_popcountll(tested[block]));
        }
        if (word.size() == 1 && word[0] >= 'a' && word[0] <= 'z') continue;
        // Written by slices a whole number of blocks apart: no two threads write one block.
        std::vector<uint64_t> kept(blocks, 0);
        // Calls `test(slot)` for each tested slot from `begin` to `end` (multiples of 64, or the last
        // slot) and keeps those it answers true for.
        auto keepTested = [&](size_t begin, size_t end, const auto& test) {
            if (begin >= end) return;
            for (size_t block = begin / 64; block < (end + 63) / 64; ++block)
                for (uint64_t bits = tested[block]; bits != 0; bits &= bits - 1) {
                    const size_t slot = block * 64 + static_cast<size_t>(__builtin_ctzll(bits));
                    if (test(slot)) kept[block] |= uint64_t(1) << (slot % 64);
                }
        };
        if (word.find('\n') != std::string::npos) {
            // A word that holds a line feed is searched for in each row's texts one after the other,
            // as they end: it may start in one field and end in the next.
            std::string rowText;
            keepTested(0, slotCount, [&](size_t slot) {
                rowText.clear();
                for (uint32_t at = mIndex.starts[slot]; at < mIndex.starts[slot + 1]; ++at) {
                    const uint32_t t = mIndex.texts[at];
                    rowText.append(index.substr(mIndex.textStarts[t], mIndex.textStarts[t + 1] - mIndex.textStarts[t]));
                }
                return rowText.find(word) != std::string::npos;
            });
        } else {
            // The texts that hold the word, a bit each; a row holds it when one of its texts does.
            // The count of texts that held the last word of the text the rows tested were found for,
            // when this word only lengthens it.
            size_t shorterTexts = SIZE_MAX;
            if (lengthened) {
                std::string shorter;
                AppendSearchBytes(shorter, std::u16string_view(mFilteredText).substr(mFilteredText.rfind(u' ') + 1));
                for (const WordTexts& past : mWordTexts)
                    if (past.word == shorter) shorterTexts = past.count;
            }
            const WordTexts& found = TextsHoldingWord(word);
            const std::vector<uint64_t>& holding = found.texts;
            auto rowHolds = [&](size_t slot) {
                for (uint32_t at = mIndex.starts[slot]; at < mIndex.starts[slot + 1]; ++at) {
                    const uint32_t t = mIndex.texts[at];
                    if ((holding[t / 64] >> (t % 64) & 1) != 0) return true;
                }
                return false;
            };
            const size_t slices = threads == 1 ? 1 : std::min(rows / kRowsPerSearchSlice, kMaxSearchSlices);
            if (found.count == shorterTexts) {
                // The texts that hold the longer word are among those that held the shorter one: as many
                // are all of them, so every row tested, which held the shorter word, holds the longer.
                kept = tested;
            } else if (slices < 2) {
                keepTested(0, slotCount, rowHolds);
            } else {
                const size_t step = (slotCount / slices + 63) / 64 * 64;
                platform::ShareWork(slices, threads - 1, "velmar-search", [&](size_t n) {
                    keepTested(std::min(slotCount, n * step), n + 1 == slices ? slotCount : std::min(slotCount, (n + 1) * step), rowHolds);
                });
            }
        }
        tested.swap(kept);
    }
    // The matches in the order of the rows: the slots found are walked in the index's order, which
    // need not be the rows' (they may have been sorted since the index was made), and each row put at
    // its place; only the matches are read.
    ShowRowsOfSlots(tested);
    mFilteredCount = mDisplayedRows.size();
    mFiltered.swap(tested);
    mFilteredWhole = whole;
    mFilteredText = text;
    // Rows left untested while the text only grew (a row that matches since it was hidden) are not
    // what the text matches.
    if (whole && past == mPastSearches.end()) {
        if (mPastSearches.size() == kPastSearches) mPastSearches.erase(mPastSearches.begin());
        mPastSearches.push_back({text, mFiltered});
    }
}

void CGUISongContainer::SetBrowseValues(const std::array<std::u16string, kBrowseKinds>& values) {
    if (values == mBrowseValues) return;
    mBrowseValues = values;
    // The rows are filtered again from all of them at the next update.
    mSearchDirty = true;
}

bool CGUISongContainer::HasBrowseValues() const {
    return std::any_of(mBrowseValues.begin(), mBrowseValues.end(),
                       [](const std::u16string& value) { return !value.empty() && value != u"All..."; });
}

void CGUISongContainer::FilterByBrowseValues() {
    if (!HasBrowseValues()) return;
    std::vector<CEntry*> entries;
    entries.reserve(mDisplayedRows.size());
    for (CGUIEntryData* row : mDisplayedRows)
        if (CEntry* entry = row->GetEntry()) entries.push_back(entry);
    for (int32_t kind = 0; kind < kBrowseKinds; ++kind) {
        const std::u16string& value = mBrowseValues[size_t(kind)];
        if (!value.empty()) FilterByBrowseValue(kind, value.c_str(), entries);
    }
    const std::unordered_set<CEntry*> kept(entries.begin(), entries.end());
    std::erase_if(mDisplayedRows, [&kept](CGUIEntryData* row) { return kept.count(row->GetEntry()) == 0; });
}

bool CGUISongContainer::ApplySearchText() {
    if (!mSearchBox) {
        // Without a search box only the browse columns narrow the rows.
        if (!mSearchDirty) return false;
        mSearchDirty = false;
        Lock();
        mDisplayedRows = mAllRows;
        FilterByBrowseValues();
        Unlock();
        if (mCurrent >= static_cast<int32_t>(mDisplayedRows.size())) mCurrent = 0;
        SetRedrawFlag(true);
        return true;
    }
    const char16_t* boxText = mSearchBox->GetText();
    const std::u16string_view boxView = boxText ? std::u16string_view(boxText) : std::u16string_view();
    if (mSearchText && !mSearchDirty && boxView == mSearchBoxText) return false;
    mSearchBoxText = boxView;
    std::u16string text(boxView);
    for (char16_t& c : text) c = LowerChar(c);
    text = CSongInfo::LowerCase(text);
    if (mSearchText && *mSearchText == text && !mSearchDirty) return false;
    // Other browse values, searched fields or rows: what the texts matched before may not hold.
    if (mSearchDirty) mPastSearches.clear();
    // Other browse values or searched fields may show rows the shorter text left out.
    const bool narrowing = !mSearchDirty && mSearchText && mSearchText->size() < text.size() && text.starts_with(*mSearchText);
    mSearchDirty = false;
    mSearchText = text;
    if (mAllRows.empty()) return false;
    // An index being made for these rows is waited for rather than made again, and before the
    // list's lock: the thread that makes it reads the songs, whose writers may wait for that lock.
    if (text.find_first_not_of(u' ') != std::u16string::npos) InstallSearchIndexJob(true);
    Lock();
    FilterRows(narrowing, text);
    FilterByBrowseValues();
    Unlock();
    if (mCurrent >= static_cast<int32_t>(mDisplayedRows.size())) mCurrent = 0;
    SetRedrawFlag(true);
    return true;
}

// --- Finding -----------------------------------------------------------------------------------------

bool CGUISongContainer::MatchesTypedText(CEntry* entry, const char16_t* text, size_t length, int32_t fieldId) {
    if (!entry || !text) return false;
    bool matches = false;
    entry->ReadSortKey(fieldId, false, [&](const char16_t* key, bool) {
        if (!key) return;
        for (size_t i = 0; i < length; ++i)
            if (!key[i] || LowerChar(key[i]) != LowerChar(text[i])) return;
        matches = true;
    });
    return matches;
}

bool CGUISongContainer::FindTypedText(const char16_t* text) {
    if (!text || !*text) return false;
    std::u16string typed(text);
    typed = CSongInfo::LowerCase(typed);
    const int32_t field = mModel->GetSortColumn();
    return SelectFirstRow(
        [&](CGUIEntryData* row) { return MatchesTypedText(row->GetEntry(), typed.c_str(), typed.size(), field); });
}

bool CGUISongContainer::SelectFirstRow(const std::function<bool(CGUIEntryData*)>& matches) {
    int32_t found = -1;
    Lock();
    for (size_t i = 0; i < mDisplayedRows.size(); ++i) {
        if (matches(mDisplayedRows[i])) {
            found = static_cast<int32_t>(i);
            break;
        }
    }
    Unlock();
    if (found < 0) return false;
    SelectIndex(found);
    ScrollToIndex(found);
    return true;
}

bool CGUISongContainer::OnChar(uint32_t character, uint16_t modifiers, const char16_t* text) {
    if (mEditBox) return CGUIEntryDataTable::OnChar(character, modifiers, text);
    return FindTypedText(text);
}

bool CGUISongContainer::JumpToText(const char16_t* text) {
    if (!text || !*text) return false;
    const int32_t field = mModel->GetSortColumn();
    if (field == kFieldBpmRounded) return OnChar(text[0], 0, text);
    const char16_t c = text[0];
    const size_t n = TextLength(text);
    const bool descending = mModel->IsSortReversed();
    const int32_t target = JumpClass(c);
    CSongInfo* chosen = nullptr;
    CSongInfo* fallback = nullptr;
    std::u16string scratch;
    Lock();
    for (CGUIEntryData* row : mDisplayedRows) {
        CSongInfo* song = SongOfRow(row);
        if (!song) continue;
        const char16_t* value = JumpFieldText(song, field, scratch);
        if (!value || TextLength(value) < n) continue;
        const char16_t d = value[0];
        if (descending) {
            if (JumpClass(d) > target) continue;
            if (IsJumpPunctuation(c) && IsJumpLetter(d)) {
                if (!fallback) fallback = song;
                continue;
            }
        } else {
            if (JumpClass(d) < target) continue;
            if (IsJumpLetter(c) && IsJumpPunctuation(d)) {
                if (!fallback) fallback = song;
                continue;
            }
        }
        chosen = song;
        break;
    }
    Unlock();
    if (!chosen) chosen = fallback;
    if (!chosen) return false;
    SelectSong(chosen);
    SetRedrawFlag(true);
    return true;
}

bool CGUISongContainer::SelectSong(CSongInfo* song) {
    if (!song) return false;
    return SelectFirstRow([song](CGUIEntryData* row) { return SongOfRow(row) == song; });
}

void CGUISongContainer::ScrollToIndex(int32_t index) {
    uint8_t centre = 0;
    BroadcastMessage(kGetCenterOnSelectedSong, reinterpret_cast<intptr_t>(&centre), reinterpret_cast<intptr_t>(this));
    ScrollIndexIntoView(index, centre != 0);
}

// --- Songs for the decks -----------------------------------------------------------------------------

CSongInfo* CGUISongContainer::GetSongAt(int32_t index) {
    if (index < 0 || index >= static_cast<int32_t>(mDisplayedRows.size())) return nullptr;
    return SongOfRow(mDisplayedRows[size_t(index)]);
}

CSongInfo* CGUISongContainer::GetCurrentSongInfo() {
    Lock();
    CSongInfo* song = GetSongAt(mCurrent);
    Unlock();
    return song;
}

CSongInfo* CGUISongContainer::NeighbourSong(CSongInfo* song, int32_t step) {
    Lock();
    CSongInfo* found = nullptr;
    const auto count = static_cast<int32_t>(mDisplayedRows.size());
    if (count > 0) {
        int32_t at = 0;
        while (at < count && SongOfRow(mDisplayedRows[size_t(at)]) != song) ++at;
        // A song that is not shown: the first row going down, the last going up.
        const int32_t neighbour = at == count ? (step > 0 ? 0 : count - 1) : at + step;
        found = neighbour >= 0 && neighbour < count ? SongOfRow(mDisplayedRows[size_t(neighbour)]) : nullptr;
    }
    Unlock();
    return found;
}

CSongInfo* CGUISongContainer::GetNextSong(CSongInfo* song) { return NeighbourSong(song, 1); }

CSongInfo* CGUISongContainer::GetPreviousSong(CSongInfo* song) { return NeighbourSong(song, -1); }

CSongInfo* CGUISongContainer::TakeCurrentSong() {
    Lock();
    CSongInfo* song = GetSongAt(mCurrent);
    if (song) song->AddRef();
    Unlock();
    return song;
}

void CGUISongContainer::LoadSelectedToDeck(int32_t deck) {
    CSongInfo* song = TakeCurrentSong();
    if (!song) return;
    if (gDeckManager) gDeckManager->LoadSong(deck, song, this, false, nullptr);
    song->Release();
}

void CGUISongContainer::LoadSelectedToSamplePlayer(int32_t slot) {
    CSongInfo* song = TakeCurrentSong();
    if (!song) return;
    if (gSamplePlayerManager) gSamplePlayerManager->LoadSlot(song, slot);
    song->Release();
}

bool CGUISongContainer::AddToTrackStack(bool selectedOnly) {
    CCrate* stack = gCrateManager ? gCrateManager->GetTrackStack() : nullptr;
    if (!stack || static_cast<CSongList*>(stack) == mSongList) return false;
    std::vector<CSongInfo*> songs;
    Lock();
    for (CGUIEntryData* row : selectedOnly ? mSelection : mDisplayedRows) {
        if (CSongInfo* song = SongOfRow(row)) {
            song->AddRef();
            songs.push_back(song);
        }
    }
    Unlock();
    return AddHeldSongsToTrackStack(songs);
}

bool AddHeldSongsToTrackStack(const std::vector<CSongInfo*>& songs) {
    CCrate* stack = gCrateManager ? gCrateManager->GetTrackStack() : nullptr;
    bool added = false;
    if (stack) stack->Lock();
    for (CSongInfo* song : songs) {
        if (stack) added = stack->AddSong(song, false) || added;
        song->Release();
    }
    if (!stack) return false;
    stack->Unlock();
    stack->MarkChanged();
    return added;
}

int32_t CGUISongContainer::GetShownRowCount() {
    Lock();
    const auto count = static_cast<int32_t>(mDisplayedRows.size());
    Unlock();
    return count;
}

void CGUISongContainer::SetSortReversed(bool reversed) {
    if (mModel->IsSortReversed() != reversed) mModel->ToggleSortDirection();
}

void CGUISongContainer::RemoveSongFromList(CSongInfo* song) {
    if (!mSongList || !song) return;
    Lock();
    mSongList->RemoveSong(song, false);
    Unlock();
}

// --- Tips and colours --------------------------------------------------------------------------------

std::u16string CGUISongContainer::TrackTipText(CSongInfo* song) {
    if (!song) return {};
    if (song->IsMissing()) {
        std::u16string text = u"This track could not be found here: " + song->GetPath();
        if (text.size() > 2048) text.resize(2048);
        return text;
    }
    if (song->IsCorrupt() && song->GetCorruptReason()) return song->GetCorruptReason();
    if (song->IsReadOnly()) return u"This track is read only";
    if (song->IsGridLocked()) return u"This tracks Beatgrid is locked";
    return {};
}

void CGUISongContainer::ShowTrackTip() {
    if (!HitTest(mLastMouseX, mLastMouseY)) return;
    if (mLastMouseY < mRect.top + GetHeaderHeight()) return;
    CGUIEntryData* row = RowAtPoint(mLastMouseX, mLastMouseY);
    if (!row) return;
    const int32_t column = CellAtPoint(mLastMouseX, mLastMouseY);
    int32_t wanted = kFieldStatus;
    if (mLayoutMode == 2 || mLayoutMode == 3) wanted = mKind != kKindDatabase ? kFieldRowNumber : kFieldColour;
    if (column != wanted) return;
    const std::u16string text = TrackTipText(SongOfRow(row));
    if (!text.empty()) PostStatusTextForMs(true, text.c_str(), kTrackTipMs);
}

bool CGUISongContainer::OnColourColumnClick(int32_t x, int32_t y, uint16_t modifiers) {
    if (!mColourPicker) return false;
    CBigRect cell;
    if (CellAtPoint(x, y, nullptr, nullptr, &cell) != kFieldColour) return false;
    CGUIEntryData* row = RowAtPoint(x, y);
    if (!row || !SongOfRow(row)) return false;
    if (!row->IsSelected()) {
        const int32_t index = IndexAtPoint(x, y);
        SelectIndex(index);
    }
    const CBigRect& grid = mColourPicker->GetGridRect();
    const int32_t width = grid.right - grid.left;
    const int32_t height = grid.bottom - grid.top;
    int32_t left = cell.left;
    int32_t top = cell.top;
    if (top + height > mRect.bottom) top = mRect.bottom - height;
    if (left + width > mRect.right) left = mRect.right - width;
    mColourPicker->PlaceAt(left, top);
    mColourPicker->OnMouseDown(left, top, modifiers);
    return true;
}

bool CGUISongContainer::OnStatusColumnClick(int32_t x, int32_t y) {
    if (CellAtPoint(x, y) != kFieldStatus) return false;
    CGUIEntryData* row = RowAtPoint(x, y);
    if (row && !row->IsSelected()) SelectIndex(IndexAtPoint(x, y));
    return true;
}

bool CGUISongContainer::OnCellPress(int32_t x, int32_t y, uint16_t modifiers) {
    if (y < mRect.top + GetHeaderHeight()) return false;
    Lock();
    const bool taken = OnColourColumnClick(x, y, modifiers) || OnStatusColumnClick(x, y);
    Unlock();
    if (taken) SetRedrawFlag(true);
    return taken;
}

void CGUISongContainer::ApplyColourToSelection(bool commit, bool confirm) {
    if (!mColourPicker || !commit) return;
    if (confirm && mSelection.size() > 1) {
        char16_t texts[2 * CGUIConfirmationPopupWindow::kLineLength] = {};
        const std::string line = "Are you sure you want to edit " + std::to_string(mSelection.size()) + " tags?";
        for (size_t i = 0; i < line.size() && i + 1 < size_t(CGUIConfirmationPopupWindow::kLineLength); ++i)
            texts[i] = char16_t(line[i]);
        mColourConfirmPending = true;
        BroadcastMessage(kPopupLibraryEditConfirmation, reinterpret_cast<intptr_t>(texts),
                         reinterpret_cast<intptr_t>(this));
        return;
    }
    if (IsVisible()) {
        const auto colour = static_cast<int32_t>(mColourPicker->GetPickedColor());
        for (CGUIEntryData* row : mSelection) {
            CSongInfo* song = SongOfRow(row);
            if (!song) continue;
            if (IsSongIdle(song) && !song->mTagsRead) song->ReadInfo();
            if (song->mColour != colour) {
                song->SetTrackColour(colour);
                row->GetEntry()->SetFieldData(kFieldColour, &colour, false);
            }
            if (gSongWriterManager) AddToWriterQueue(gSongWriterManager->mTagsQueue, song);
        }
    }
    SetRedrawFlag(true);
}

bool CGUISongContainer::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    switch (id) {
        case kSongColorChanged:
            if (q == reinterpret_cast<intptr_t>(mColourPicker.get())) ApplyColourToSelection(true, true);
            return true;
        case kPopupLibraryEditConfirmationYes:
        case kPopupLibraryEditConfirmationNo:
            if (!mColourConfirmPending) return CGUIEntryDataTable::OnMessage(id, p, q);
            mColourConfirmPending = false;
            if (id == kPopupLibraryEditConfirmationYes) ApplyColourToSelection(true, false);
            return true;
        case kImportFinished:
            if (!mInitialSelection) {
                mInitialSelection = true;
                if (mKind == kKindDatabase && !mDisplayedRows.empty()) SelectIndex(0);
            }
            RequestColumnWidthUpdate();
            ApplyColumnMode();
            // The main list sorts its rows again once the import is done.
            if (GetMainTrackList() == this) mRowsAdded = true;
            // The rows drawn while their tags were being read show them now.
            SetRedrawFlag(true);
            return false;
        case kUpdateVisiblePlaylists:
            SetRedrawFlag(true);
            return false;
        case kAlbumArtReady:
            if (p) SetRedrawFlag(true);
            return false;
        case kChangedLibraryLayoutMode:
            SetLayoutMode(static_cast<int32_t>(p));
            return false;
        case kCustomCrateColumnsButton:
            if (q != reinterpret_cast<intptr_t>(this)) ApplyColumnMode();
            return false;
        case kArtDrop:
            // A cover dropped on the art display is for the selection of every list shown but the
            // Track Stack; the others hear it too.
            if (p && IsVisible() && !IsTrackStack())
                SetArtForSelection(*reinterpret_cast<const std::u16string*>(p), 0, 0, true);
            return false;
        case kGetDefaultColumns:
            if (!p || GetMainTrackList() != this) return false;
            AnswerDefaultColumns(*reinterpret_cast<std::vector<ColumnDescriptor>*>(p));
            return true;
        default:
            return CGUIEntryDataTable::OnMessage(id, p, q);
    }
}
