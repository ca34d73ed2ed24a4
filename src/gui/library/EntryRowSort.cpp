#include "gui/library/EntryRowSort.h"

#include "gui/library/GUIEntryData.h"
#include "library/FieldValueOrder.h"
#include "library/NaturalText.h"
#include "media/Entry.h"
#include "media/SongInfo.h"
#include "platform/Threads.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>

const std::vector<int32_t>& GetSortTieBreakChain(int32_t fieldId) {
    static const std::vector<int32_t> location{kFieldFileName, kFieldArtist, kFieldAlbum, kFieldTrackNumber, kFieldTitle};
    static const std::vector<int32_t> none;
    static const std::vector<int32_t> title{kFieldArtist, kFieldAlbum, kFieldTrackNumber, kFieldLocation, kFieldFileName};
    static const std::vector<int32_t> artist{kFieldAlbum, kFieldTrackNumber, kFieldTitle, kFieldLocation, kFieldFileName};
    static const std::vector<int32_t> album{kFieldTrackNumber, kFieldTitle, kFieldLocation, kFieldFileName};
    static const std::vector<int32_t> track{kFieldTitle, kFieldLocation, kFieldFileName};
    static const std::vector<int32_t> other{kFieldArtist,   kFieldAlbum,    kFieldTrackNumber,
                                            kFieldTitle,    kFieldLocation, kFieldFileName};
    switch (fieldId) {
        case kFieldLocation: return location;
        case kFieldFileName:
        case kFieldSongUniqueId: return none;
        case kFieldTitle: return title;
        case kFieldArtist: return artist;
        case kFieldAlbum: return album;
        case kFieldTrackNumber: return track;
        default: return other;
    }
}

// One row with its entry, the key of the field being ordered (a copy: the entry's own may be
// rewritten meanwhile), that key's rank (equal keys, equal ranks) and the row's index in the
// kept rank lists.
struct CEntryRowRanks::Item {
    CGUIEntryData* row;
    CEntry* entry;
    const void* key;
    uint32_t rank;
    uint32_t slot;
};

// A row's place in a sort: its rank by the field being ordered (equal keys, equal ranks) and the
// index of its item. The passes move these eight bytes alone; the items stay in the rows' order.
struct CEntryRowRanks::SortKey {
    uint32_t rank;
    uint32_t index;
};

// The working memory of a sort over all the rows, kept between sorts: a large table's lists are
// megabytes, and fresh memory costs its first touch in the frame that applies a click.
struct CEntryRowRanks::SortScratch {
    Items items;
    std::vector<SortKey> order;
    std::vector<uint32_t> slotOf;
    std::vector<SortKey> buffer;
    std::vector<uint32_t> starts;
    // Made and touched for `count` rows (the worker's, ahead of the first sort).
    void Touch(size_t count) {
        items.resize(count);
        items.clear();
        order.resize(count);
        slotOf.resize(count);
        buffer.resize(count);
    }
};

CEntryRowRanks::CEntryRowRanks() = default;

CEntryRowRanks::~CEntryRowRanks() = default;

void CEntryRowRanks::Clear() {
    ++mNumbering;
    mSlotCount = 0;
    mKeptAtKnownCount = false;
    mRows.clear();
    mSlots.clear();
    mSerials.clear();
    mEntries.clear();
    mNumberingPending = false;
    mPendingHold.reset();
    mRanks.clear();
}

// The numbering of rows whose entries are the hold's list in its order: slot i is entry i. Made by the
// ranking worker for rows that arrived, or by a sort whose job never ran.
static void NumberHeldEntries(const std::vector<CReferenceCounter*>& held, std::vector<uint32_t>& slots,
                              std::vector<CEntry*>& entries, std::vector<uint64_t>& serials) {
    slots.resize(held.size());
    std::iota(slots.begin(), slots.end(), 0u);
    entries.resize(held.size());
    serials.resize(held.size());
    for (size_t slot = 0; slot < held.size(); ++slot) {
        auto* entry = static_cast<CEntry*>(held[slot]);
        entries[slot] = entry;
        serials[slot] = entry->GetSerialNumber();
    }
}

void CEntryRowRanks::SettleFrom(const std::vector<CReferenceCounter*>& held) {
    NumberHeldEntries(held, mSlots, mEntries, mSerials);
    mNumberingPending = false;
    mPendingHold.reset();
}

bool CEntryRowRanks::Settle(const std::vector<CGUIEntryData*>& rows) {
    if (!mNumberingPending) return true;
    if (const CEntryHold::Share share = CEntryHold::Share::Join(mPendingHold)) {
        SettleFrom(share.Entries());
        return true;
    }
    if (KeptUnchanged(rows)) {
        // The rows show the entries they were numbered with, each row its slot's.
        std::vector<CReferenceCounter*> held;
        held.reserve(rows.size());
        for (CGUIEntryData* row : rows) held.push_back(row->GetEntry());
        SettleFrom(held);
        return true;
    }
    Clear();
    return false;
}

namespace {

using SortItem = CEntryRowRanks::Item;
using SortItems = CEntryRowRanks::Items;

// Runs of this many rows or more rank a text field's distinct keys first: a column holds few
// distinct titles or artists against many rows, so the natural text order runs over those alone
// and the rows then order by integers.
constexpr size_t kRankedRunSize = 64;

// Copies of texts, each ended by a NUL, that stay where they are while more are added: a few large
// blocks, so that a ranking reads its distinct texts from little memory. Also copies of values.
class TextCopies {
public:
    const char16_t* Copy(std::u16string_view text) {
        const size_t units = text.size() + 1;
        if (mBlocks.empty() || mBlocks.back().size - mUsed < units) {
            const size_t size = std::max(units, kBlockUnits);
            mBlocks.push_back({std::make_unique<char16_t[]>(size), size});
            mUsed = 0;
        }
        char16_t* copy = mBlocks.back().units.get() + mUsed;
        std::copy(text.begin(), text.end(), copy);
        copy[text.size()] = u'\0';
        mUsed += units;
        return copy;
    }
    // A copy of a value's word, which stays where it is while more are added.
    const void* CopyWord(uint64_t word) {
        if (mWordBlocks.empty() || mWordsUsed == kBlockWords) {
            mWordBlocks.push_back(std::make_unique<uint64_t[]>(kBlockWords));
            mWordsUsed = 0;
        }
        uint64_t* copy = mWordBlocks.back().get() + mWordsUsed++;
        *copy = word;
        return copy;
    }

private:
    static constexpr size_t kBlockUnits = 16384;
    struct Block {
        std::unique_ptr<char16_t[]> units;
        size_t size;
    };
    std::vector<Block> mBlocks;
    size_t mUsed = 0;
    static constexpr size_t kBlockWords = 1024;
    std::vector<std::unique_ptr<uint64_t[]>> mWordBlocks;
    size_t mWordsUsed = 0;
};

// The key a text not made into one yet would have (CEntry::ReadSortKey), made in `lower`, which the
// caller reuses: a key read for a sort is not kept by its song, which would hold it for good.
const char16_t* LowerForm(const char16_t* text, std::u16string& lower) {
    lower.clear();
    CSongInfo::AppendLowerCase(lower, text);
    return lower.c_str();
}

// Runs `work(n)` for each n below `count` at once: 0 on the calling thread, which waits for the
// others, each on a helper thread of its own.
void OnThreads(size_t count, const std::function<void(size_t)>& work) {
    std::vector<std::thread> helpers;
    for (size_t n = 1; n < count; ++n)
        helpers.emplace_back([&work, n] {
            platform::SetCurrentThreadName("velmar-ranks");
            work(n);
        });
    if (count > 0) work(0);
    for (std::thread& helper : helpers) helper.join();
}

// Fewer keys than this are ranked on one thread.
constexpr size_t kMinKeysPerRange = 4096;

// Ranks the distinct keys of one field as they come: each key added gets the index of its distinct
// value (but texts that prove nearly all distinct: each then gets an index of its own), and once all
// are in, every index gets its rank by the field's comparator (equal keys, and
// keys the comparator holds equal, share a rank; an absent key ranks as the comparator places null,
// after every text). A text is copied once per distinct value and a fixed-size value into a word of
// its own, so that the ranking reads one block of memory rather than every row's own. The texts are
// looked up by views into those copies, never into an entry's own text: another thread may rewrite
// (and free) that while the ranking runs, which would leave a key that points at nothing.
class KeyRanker {
public:
    // `width`: the bytes of a value that are not text.
    KeyRanker(EntryFieldComparator compare, size_t width)
        : mCompare(compare), mText(compare == CompareFieldText), mWidth(std::min(width, sizeof(uint64_t))) {}

    uint32_t Add(const void* key) {
        if (!key) {
            if (mAbsent == kNone) mAbsent = NewIndex(nullptr);
            return mAbsent;
        }
        if (mText) {
            const std::u16string_view view(static_cast<const char16_t*>(key));
            // Texts nearly all distinct (titles, file names) are looked up no more: hashing each
            // costs more than ranking the few repeated ones as keys of their own, which take one
            // rank all the same.
            if (mLookUp && ++mLookedUp == kLookUpProbe && mTexts.size() * 8 > kLookUpProbe * 7) {
                mLookUp = false;
                mTexts = {};
            }
            if (mLookUp) {
                if (const auto found = mTexts.find(view); found != mTexts.end()) return found->second;
            }
            const char16_t* copy = mCopies.Copy(view);
            const uint32_t index = NewIndex(copy);
            if (mLookUp) mTexts.emplace(std::u16string_view(copy, view.size()), index);
            return index;
        }
        uint64_t value = 0;
        std::memcpy(&value, key, mWidth);
        const auto [it, added] = mValues.try_emplace(value, static_cast<uint32_t>(mWords.size()));
        if (added) mWords.push_back(value);
        return it->second;
    }

    // A text key not made yet, the lower-case form of `text` (CEntry::ReadSortKey), made here into
    // a text the ranker reuses and kept by none.
    uint32_t AddUnmade(const char16_t* text) { return Add(LowerForm(text, mLower)); }

    // The rank of each index (equal keys, equal ranks).
    std::vector<uint32_t> Ranks() const { return std::move(RankTogether({this}).front()); }
    // The ranks of the indices of several rankers of the field over all their keys at once: a key
    // met by more than one of them takes one rank. The keys are ordered by their bytes
    // (RankFieldValues) rather than by a comparison of every pair a sort would meet. With several
    // threads and many keys, the keys are split into ranges of the order at keys picked from an
    // even sample of them, each range ranked on a thread of its own, and each range's ranks then
    // follow those of the ranges before it (equal keys always fall in one range).
    static std::vector<std::vector<uint32_t>> RankTogether(const std::vector<const KeyRanker*>& rankers,
                                                           size_t threads = 1) {
        std::vector<std::vector<uint32_t>> rankOf(rankers.size());
        if (rankers.empty()) return rankOf;
        const EntryFieldComparator compare = rankers.front()->mCompare;
        size_t total = 0;
        for (size_t r = 0; r < rankers.size(); ++r) {
            rankOf[r].resize(rankers[r]->KeyCount());
            total += rankOf[r].size();
        }
        // A range is numbered in a byte.
        const size_t ranges = std::max<size_t>(1, std::min({threads, total / kMinKeysPerRange, size_t{256}}));
        // The first key of each range but the first.
        std::vector<const void*> bounds;
        if (ranges > 1) {
            std::vector<const void*> sample;
            const size_t step = std::max<size_t>(1, total / (ranges * 256));
            for (const KeyRanker* ranker : rankers)
                for (uint32_t index = 0; index < ranker->KeyCount(); index += static_cast<uint32_t>(step))
                    sample.push_back(ranker->KeyAt(index));
            std::sort(sample.begin(), sample.end(), [compare](const void* a, const void* b) { return compare(a, b) < 0; });
            for (size_t n = 1; n < ranges; ++n) bounds.push_back(sample[sample.size() * n / ranges]);
        }
        // The range of each key, found on the thread of its ranker.
        std::vector<std::vector<uint8_t>> rangeOf(rankers.size());
        OnThreads(ranges > 1 ? rankers.size() : 0, [&](size_t r) {
            rangeOf[r].resize(rankOf[r].size());
            for (uint32_t index = 0; index < rankOf[r].size(); ++index) {
                const void* key = rankers[r]->KeyAt(index);
                rangeOf[r][index] = static_cast<uint8_t>(
                    std::upper_bound(bounds.begin(), bounds.end(), key,
                                     [compare](const void* a, const void* b) { return compare(a, b) < 0; }) -
                    bounds.begin());
            }
        });
        // Each range's keys ranked from 0 on, and how many ranks it took.
        std::vector<uint32_t> rankCount(ranges, 0);
        OnThreads(ranges, [&](size_t range) {
            std::vector<const void*> keys;
            std::vector<std::pair<uint32_t, uint32_t>> owner;
            for (uint32_t r = 0; r < rankers.size(); ++r)
                for (uint32_t index = 0; index < rankOf[r].size(); ++index)
                    if (ranges == 1 || rangeOf[r][index] == range) {
                        keys.push_back(rankers[r]->KeyAt(index));
                        owner.emplace_back(r, index);
                    }
            const std::vector<uint32_t> ranks = RankFieldValues(compare, keys);
            for (size_t i = 0; i < ranks.size(); ++i) {
                rankOf[owner[i].first][owner[i].second] = ranks[i];
                rankCount[range] = std::max(rankCount[range], ranks[i] + 1);
            }
        });
        if (ranges > 1) {
            std::vector<uint32_t> first(ranges, 0);
            for (size_t n = 1; n < ranges; ++n) first[n] = first[n - 1] + rankCount[n - 1];
            for (size_t r = 0; r < rankers.size(); ++r)
                for (size_t index = 0; index < rankOf[r].size(); ++index) rankOf[r][index] += first[rangeOf[r][index]];
        }
        return rankOf;
    }

private:
    static constexpr uint32_t kNone = UINT32_MAX;

    // A new index for a text (null for the absent key) or, for values, for the absent key.
    uint32_t NewIndex(const char16_t* text) {
        if (!mText) {
            mWords.push_back(0);
            return static_cast<uint32_t>(mWords.size() - 1);
        }
        mTextOf.push_back(text);
        return static_cast<uint32_t>(mTextOf.size() - 1);
    }
    size_t KeyCount() const { return mText ? mTextOf.size() : mWords.size(); }
    const void* KeyAt(uint32_t index) const {
        if (index == mAbsent) return nullptr;
        if (mText) return mTextOf[index];
        return &mWords[index];
    }

    // Texts added before the ranker decides whether to go on looking them up.
    static constexpr size_t kLookUpProbe = 2048;

    EntryFieldComparator mCompare;
    bool mText;
    // Whether each text is looked up among those added (else it is a key of its own), and how many
    // were added while they were.
    bool mLookUp = true;
    size_t mLookedUp = 0;
    size_t mWidth;
    uint32_t mAbsent = kNone;
    // The key of each index: a text among the copies, or a value's word.
    std::vector<const char16_t*> mTextOf;
    std::vector<uint64_t> mWords;
    TextCopies mCopies;
    std::unordered_map<std::u16string_view, uint32_t> mTexts;
    std::unordered_map<uint64_t, uint32_t> mValues;
    // The lower-case form of the last text whose key was not made.
    std::u16string mLower;
};

bool IsTextKey(int32_t fieldId) { return GetEntryFieldType(fieldId) == kEntryTypeWideText; }

// Adds the entry's key of the field, reading the text a key not made yet would be made from. A text
// is added while the entry holds it: the ranker copies what it keeps.
uint32_t AddKeyOf(KeyRanker& ranker, CEntry* entry, int32_t fieldId) {
    if (!IsTextKey(fieldId)) {
        uint64_t word = 0;
        return ranker.Add(entry->ReadFieldValue(fieldId, word) ? &word : nullptr);
    }
    uint32_t index = 0;
    entry->ReadSortKey(fieldId, true, [&ranker, &index](const char16_t* key, bool unmade) {
        index = unmade ? ranker.AddUnmade(key) : ranker.Add(key);
    });
    return index;
}

// The entry's key of the field as the field's comparator takes it: a text copied among `copies`
// (null when absent; one not made is made in `lower` and copied from there), a value as the store's
// bytes.
const void* CopyKeyOf(CEntry* entry, int32_t fieldId, TextCopies& copies, std::u16string& lower) {
    if (!IsTextKey(fieldId)) {
        uint64_t word = 0;
        return entry->ReadFieldValue(fieldId, word) ? copies.CopyWord(word) : nullptr;
    }
    const void* copy = nullptr;
    entry->ReadSortKey(fieldId, true, [&copies, &copy, &lower](const char16_t* key, bool unmade) {
        if (key) copy = copies.Copy(unmade ? LowerForm(key, lower) : key);
    });
    return copy;
}

// The comparison of the entry's key of the field with a key read before (its copy), as
// `compare(entry's key, key)`, made while the entry holds its key (one not made is made in `lower`).
int CompareKeyOf(CEntry* entry, int32_t fieldId, EntryFieldComparator compare, const void* key, std::u16string& lower) {
    if (!IsTextKey(fieldId)) {
        uint64_t word = 0;
        return compare(entry->ReadFieldValue(fieldId, word) ? &word : nullptr, key);
    }
    int result = 0;
    entry->ReadSortKey(fieldId, true, [compare, key, &result, &lower](const char16_t* own, bool unmade) {
        result = compare(own && unmade ? LowerForm(own, lower) : own, key);
    });
    return result;
}

using SortKey = CEntryRowRanks::SortKey;

// Ranks the text keys of the field of the keys' items (see KeyRanker).
void RankTextKeys(const SortItems& items, SortKey* first, SortKey* last, int32_t fieldId) {
    KeyRanker ranker(CompareFieldText, 0);
    // Each key holds the index of its distinct text in its rank until the ranks are known, so that
    // every text is looked up once.
    for (SortKey* key = first; key != last; ++key) key->rank = AddKeyOf(ranker, items[key->index].entry, fieldId);
    const std::vector<uint32_t> rankOf = ranker.Ranks();
    for (SortKey* key = first; key != last; ++key) key->rank = rankOf[key->rank];
}

// How many items a ranking reads between two looks at whether it is to stop.
constexpr size_t kItemsBetweenStopLooks = 512;

// Rows a ranking thread takes at least: fewer are ranked by one.
constexpr size_t kMinItemsPerSlice = 4096;

// One slice of the items read on its own: the distinct keys of each field met in it and each item's
// index among them.
struct RankedSlice {
    size_t begin = 0;
    size_t end = 0;
    // The first item not read yet, once the reading has begun.
    size_t next = 0;
    bool begun = false;
    std::vector<KeyRanker> rankers;
    std::vector<std::vector<uint32_t>> indices;
};

// Ranks every item by each of the fields on `threads` threads, each reading the keys of a slice of
// the items (the entries' memory, which costs most); the distinct keys of all slices are then ranked
// together on as many threads (equal keys of different slices take one rank), written at each item's
// slot of the field's list. The thread that calls waits for the others: it does a share itself. With
// `stop`, asked by each reader every few hundred items: false when it answered true (the lists are
// then not written). With `progress`, what the slices read is kept there when stopped, and a later
// call over the same items and fields goes on from where each slice stopped; emptied once done.
bool RankOverAllInSlices(const SortItems& items, const std::vector<int32_t>& fields,
                         const std::vector<std::vector<uint32_t>*>& lists, uint32_t slotCount, size_t sliceCount,
                         const std::function<bool()>* stop, std::vector<RankedSlice>* progress) {
    std::vector<RankedSlice> own;
    std::vector<RankedSlice>& slices = progress ? *progress : own;
    if (slices.size() != sliceCount) {
        slices.clear();
        slices.resize(sliceCount);
        for (size_t n = 0; n < sliceCount; ++n) {
            slices[n].begin = items.size() * n / sliceCount;
            slices[n].end = items.size() * (n + 1) / sliceCount;
        }
    }
    std::atomic<bool> stopped{false};
    const auto readSlice = [&items, &fields, stop, &stopped](RankedSlice& slice) {
        if (!slice.begun) {
            for (int32_t field : fields)
                slice.rankers.emplace_back(GetEntryFieldComparator(field),
                                           static_cast<size_t>(GetEntryFieldWidth(GetEntryFieldType(field))));
            slice.indices.assign(fields.size(), std::vector<uint32_t>(slice.end - slice.begin));
            slice.next = slice.begin;
            slice.begun = true;
        }
        for (size_t i = slice.next; i < slice.end; ++i) {
            if (stop && (i - slice.begin) % kItemsBetweenStopLooks == 0 &&
                (stopped.load(std::memory_order_relaxed) || (*stop)())) {
                stopped.store(true, std::memory_order_relaxed);
                slice.next = i;
                return;
            }
            for (size_t f = 0; f < fields.size(); ++f)
                slice.indices[f][i - slice.begin] = AddKeyOf(slice.rankers[f], items[i].entry, fields[f]);
        }
        slice.next = slice.end;
    };
    OnThreads(sliceCount, [&readSlice, &slices](size_t n) { readSlice(slices[n]); });
    if (stopped.load(std::memory_order_relaxed) || (stop && (*stop)())) return false;
    for (size_t f = 0; f < fields.size(); ++f) {
        std::vector<const KeyRanker*> rankers;
        for (const RankedSlice& slice : slices) rankers.push_back(&slice.rankers[f]);
        const std::vector<std::vector<uint32_t>> rankOf = KeyRanker::RankTogether(rankers, sliceCount);
        std::vector<uint32_t>& list = *lists[f];
        list.assign(slotCount, 0);
        for (size_t n = 0; n < sliceCount; ++n)
            for (size_t i = slices[n].begin; i < slices[n].end; ++i)
                list[items[i].slot] = rankOf[n][slices[n].indices[f][i - slices[n].begin]];
    }
    std::vector<RankedSlice>().swap(slices);
    return true;
}

// How many slices of the items `threads` threads read (RankOverAllInSlices): one when they are few.
size_t SliceCount(size_t items, unsigned threads) { return std::max<size_t>(1, std::min<size_t>(threads, items / kMinItemsPerSlice)); }

// Ranks every item by each of the fields, reading each entry's keys of all of them in one visit, and
// writes each item's rank at its slot of the field's list; with `threads` above one and many items,
// in slices on that many threads (RankOverAllInSlices, which keeps what was read in `progress` when
// stopped, if given). With `stop`, asked every few hundred items and before each field's keys are
// ordered: false when it answered true (the lists are then partly written).
bool RankOverAll(const SortItems& items, const std::vector<int32_t>& fields,
                 const std::vector<std::vector<uint32_t>*>& lists, uint32_t slotCount,
                 const std::function<bool()>* stop = nullptr, unsigned threads = 1,
                 std::vector<RankedSlice>* progress = nullptr) {
    if (const size_t slices = SliceCount(items.size(), threads); slices > 1)
        return RankOverAllInSlices(items, fields, lists, slotCount, slices, stop, progress);
    std::vector<KeyRanker> rankers;
    std::vector<std::vector<uint32_t>> indices(fields.size(), std::vector<uint32_t>(items.size()));
    for (int32_t field : fields)
        rankers.emplace_back(GetEntryFieldComparator(field),
                             static_cast<size_t>(GetEntryFieldWidth(GetEntryFieldType(field))));
    for (size_t i = 0; i < items.size(); ++i) {
        if (stop && i % kItemsBetweenStopLooks == 0 && (*stop)()) return false;
        for (size_t f = 0; f < fields.size(); ++f) indices[f][i] = AddKeyOf(rankers[f], items[i].entry, fields[f]);
    }
    for (size_t f = 0; f < fields.size(); ++f) {
        if (stop && (*stop)()) return false;
        const std::vector<uint32_t> rankOf = rankers[f].Ranks();
        std::vector<uint32_t>& list = *lists[f];
        list.assign(slotCount, 0);
        for (size_t i = 0; i < items.size(); ++i) list[items[i].slot] = rankOf[indices[f][i]];
    }
    return true;
}

// Orders keys by rank (falling when reversed), those of one rank in the order they had. A long run
// whose ranks span few more values than it has keys is placed by counting the keys of each rank,
// which costs a pass over them instead of a comparison sort's many.
void SortByRank(SortKey* first, SortKey* last, bool reverse, std::vector<SortKey>& buffer,
                std::vector<uint32_t>& starts) {
    const auto count = static_cast<size_t>(last - first);
    if (count >= kRankedRunSize) {
        uint32_t low = UINT32_MAX, high = 0;
        for (const SortKey* key = first; key != last; ++key) {
            low = std::min(low, key->rank);
            high = std::max(high, key->rank);
        }
        if (size_t(high - low) <= 2 * count) {
            const auto place = [low, high, reverse](const SortKey& key) {
                return reverse ? high - key.rank : key.rank - low;
            };
            starts.assign(size_t(high - low) + 2, 0);
            for (const SortKey* key = first; key != last; ++key) ++starts[place(*key) + 1];
            for (size_t n = 1; n < starts.size(); ++n) starts[n] += starts[n - 1];
            buffer.resize(count);
            for (const SortKey* key = first; key != last; ++key) buffer[starts[place(*key)]++] = *key;
            std::copy(buffer.begin(), buffer.end(), first);
            return;
        }
    }
    std::stable_sort(first, last, [reverse](const SortKey& a, const SortKey& b) {
        return reverse ? a.rank > b.rank : a.rank < b.rank;
    });
}

// More changes of a field than this are ranked again over all rows rather than mended one by one.
constexpr size_t kMaxMendedChanges = 64;

// The slot remembered for a row that had no entry.
constexpr uint32_t kNoSlot = UINT32_MAX;

// How many rows ahead a walk of the rows asks for the memory of the row it will read: the rows lie
// in the order they arrived, a sorted table reads them in another, and each read would wait for it.
constexpr size_t kRowsAhead = 16;

void PrefetchRowAhead(const std::vector<CGUIEntryData*>& rows, size_t at) {
    if (at + kRowsAhead < rows.size()) __builtin_prefetch(rows[at + kRowsAhead]);
}

}  // namespace

bool CEntryRowRanks::HasField(int32_t fieldId) const {
    const auto found = mRanks.find(fieldId);
    return found != mRanks.end() && found->second.changeCount == CEntry::GetFieldChangeCount(fieldId);
}

const std::vector<uint32_t>* CEntryRowRanks::Current(int32_t fieldId) {
    const auto found = mRanks.find(fieldId);
    if (found == mRanks.end()) return nullptr;
    // Stale ranks stay until they are mended or made again.
    FieldRanks& kept = found->second;
    if (kept.changeCount != CEntry::GetFieldChangeCount(fieldId)) return nullptr;
    // No entry changed the field up to now: the changes of other fields since need not be looked
    // through when a later change of this one is mended (the log of changes keeps only the last few).
    // A change made while the mark is read shows as a count the changes found do not add up to.
    if (const CEntry::FieldChangeMark now = CEntry::GetFieldChangeMark(fieldId); now.count == kept.changeCount)
        kept.mark = now;
    return &kept.ranks;
}

void CEntryRowRanks::Rank(const SortItems& items, const std::vector<int32_t>& fields) {
    std::vector<std::vector<uint32_t>*> lists;
    for (int32_t field : fields) {
        FieldRanks& kept = mRanks[field];
        // Counted before any value is read: a change made meanwhile leaves these ranks stale, and the
        // next sort sees its count.
        kept.mark = CEntry::GetFieldChangeMark(field);
        kept.changeCount = kept.mark.count;
        lists.push_back(&kept.ranks);
    }
    // The thread that sorts waits for the ranks: they are made on as many threads as a worker's.
    const unsigned threads = CEntryRankJob::RankingThreads(CEntryRankJob::kMaxRankingThreads);
    RankOverAll(items, fields, lists, mSlotCount, nullptr, threads);
    mFieldRankings += fields.size();
}

bool CEntryRowRanks::Mend(const SortItems& items, int32_t fieldId) {
    const auto found = mRanks.find(fieldId);
    const EntryFieldComparator compare = GetEntryFieldComparator(fieldId);
    if (found == mRanks.end() || !compare) return false;
    FieldRanks& kept = found->second;
    // Read before any value, as for a ranking.
    const CEntry::FieldChangeMark now = CEntry::GetFieldChangeMark(fieldId);
    std::vector<CEntry::ChangedEntry> changed;
    if (!CEntry::GetFieldChangesSince(fieldId, kept.mark, changed) || changed.size() > kMaxMendedChanges) return false;

    // The items whose field changed are placed again; the others keep their ranks, which still order
    // them. An item is found by the entry that owns the field (a song for a song row).
    std::vector<bool> moved(items.size(), false);
    std::vector<size_t> toPlace;
    if (!changed.empty()) {
        for (size_t i = 0; i < items.size(); ++i) {
            const CEntry* owner = items[i].entry->GetFieldOwner(fieldId);
            for (const CEntry::ChangedEntry& change : changed) {
                if (change.entry != owner || change.serialNumber != owner->GetSerialNumber()) continue;
                moved[i] = true;
                toPlace.push_back(i);
                break;
            }
        }
    }
    std::vector<uint32_t>& list = kept.ranks;
    if (!toPlace.empty()) {
        // One item of each rank among those that stay, in rank order.
        uint32_t top = 0;
        for (size_t i = 0; i < items.size(); ++i)
            if (!moved[i]) top = std::max(top, list[items[i].slot]);
        if (top >= UINT32_MAX - toPlace.size() - 1) return false;
        struct Placed {
            uint32_t rank;
            CEntry* entry;
        };
        std::vector<CEntry*> ofRank(size_t(top) + 1, nullptr);
        for (size_t i = 0; i < items.size(); ++i)
            if (!moved[i]) ofRank[list[items[i].slot]] = items[i].entry;
        std::vector<Placed> placed;
        for (uint32_t rank = 0; rank <= top; ++rank)
            if (ofRank[rank]) placed.push_back({rank, ofRank[rank]});
        // Each changed item takes the rank of its equals, or a rank of its own between its neighbours',
        // making room when they are next to each other, as a ranking of all of them would order it.
        // Its key is a copy, so that each comparison holds one entry's key alone.
        TextCopies copies;
        std::u16string lower;
        for (size_t i : toPlace) {
            const void* key = CopyKeyOf(items[i].entry, fieldId, copies, lower);
            size_t low = 0, high = placed.size();
            while (low < high) {
                const size_t middle = (low + high) / 2;
                if (CompareKeyOf(placed[middle].entry, fieldId, compare, key, lower) < 0)
                    low = middle + 1;
                else
                    high = middle;
            }
            uint32_t rank;
            if (low < placed.size() && CompareKeyOf(placed[low].entry, fieldId, compare, key, lower) == 0) {
                rank = placed[low].rank;
            } else {
                if (low == placed.size()) {
                    rank = placed.empty() ? 0 : placed.back().rank + 1;
                } else if (placed[low].rank > (low == 0 ? 0 : placed[low - 1].rank + 1)) {
                    rank = placed[low].rank - 1;
                } else {
                    rank = placed[low].rank;
                    for (uint32_t& other : list)
                        if (other >= rank) ++other;
                    for (size_t after = low; after < placed.size(); ++after) ++placed[after].rank;
                }
                placed.insert(placed.begin() + static_cast<std::ptrdiff_t>(low), Placed{rank, items[i].entry});
            }
            list[items[i].slot] = rank;
        }
    }
    kept.changeCount = now.count;
    kept.mark = now;
    ++mFieldRankings;
    ++mMendings;
    return true;
}

bool CEntryRowRanks::KeptUnchanged(const std::vector<CGUIEntryData*>& rows) const {
    return mKeptAtKnownCount && mRowChanges && mKeptAtRowChanges == mRowChanges() && rows == mRows;
}

void CEntryRowRanks::Collect(const std::vector<CGUIEntryData*>& rows, SortItems& items,
                             std::vector<CGUIEntryData*>& detached) {
    Settle(rows);
    items.reserve(rows.size());
    if (KeptUnchanged(rows)) {
        // Each row shows the entry its slot was numbered with, or none as it had none.
        for (size_t at = 0; at < rows.size(); ++at) {
            if (mSlots[at] == kNoSlot)
                detached.push_back(rows[at]);
            else
                items.push_back({rows[at], mEntries[mSlots[at]], nullptr, 0, mSlots[at]});
        }
        return;
    }
    // The rows kept are still held when these are they, or they with some taken out, in the same
    // order and with the same entries (or none): the ranks of the rows left still order them, by
    // every field that changed in no entry since.
    bool keep = rows.size() <= mRows.size();
    size_t kept = 0;
    // The items' serial numbers, read with their rows, for a new numbering.
    std::vector<uint64_t> serials;
    serials.reserve(rows.size());
    for (size_t at = 0; at < rows.size(); ++at) {
        PrefetchRowAhead(rows, at);
        CGUIEntryData* row = rows[at];
        CEntry* entry = row ? row->GetEntry() : nullptr;
        const uint64_t serial = entry ? row->GetEntrySerialNumber() : 0;
        if (keep) {
            while (kept < mRows.size() && mRows[kept] != row) ++kept;
            keep = kept < mRows.size() && (!entry || (mSlots[kept] != kNoSlot && mSerials[mSlots[kept]] == serial));
        }
        if (entry) {
            items.push_back({row, entry, nullptr, 0, keep ? mSlots[kept] : 0});
            serials.push_back(serial);
        } else {
            detached.push_back(row);
        }
        if (keep) ++kept;
    }
    if (keep) return;
    Clear();
    mSlotCount = static_cast<uint32_t>(items.size());
    mSerials = std::move(serials);
    mEntries.resize(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        items[i].slot = static_cast<uint32_t>(i);
        mEntries[i] = items[i].entry;
    }
}

void CEntryRowRanks::Remember(const std::vector<CGUIEntryData*>& rows, const SortItems& items) {
    mKeptAtKnownCount = static_cast<bool>(mRowChanges);
    mKeptAtRowChanges = mRowChanges ? mRowChanges() : 0;
    mRows = rows;
    mSlots.assign(rows.size(), kNoSlot);
    // The items are the rows with an entry, in the rows' order; each keeps its slot, and with it the
    // serial number its slot was numbered with.
    size_t next = 0;
    for (size_t at = 0; at < rows.size() && next < items.size(); ++at) {
        if (rows[at] != items[next].row) continue;
        mSlots[at] = items[next].slot;
        ++next;
    }
}

void CEntryRowRanks::RememberSorted(const std::vector<CGUIEntryData*>& rows, const std::vector<SortKey>& sorted) {
    mKeptAtKnownCount = static_cast<bool>(mRowChanges);
    mKeptAtRowChanges = mRowChanges ? mRowChanges() : 0;
    mRows = rows;
    mSlots.assign(rows.size(), kNoSlot);
    for (size_t at = 0; at < sorted.size(); ++at) mSlots[at] = sorted[at].rank;
}

bool CEntryRowRanks::Remembers(const std::vector<CGUIEntryData*>& rows) {
    if (KeptUnchanged(rows)) return true;
    if (rows != mRows || !Settle(rows)) return false;
    // A row that lost its entry since is never compared; one made anew where a row that went was
    // has another entry.
    for (size_t at = 0; at < rows.size(); ++at) {
        PrefetchRowAhead(rows, at);
        if (rows[at] && rows[at]->GetEntry() &&
            (mSlots[at] == kNoSlot || mSerials[mSlots[at]] != rows[at]->GetEntrySerialNumber()))
            return false;
    }
    return true;
}

std::vector<int32_t> GetSortFields(int32_t fieldId) {
    std::vector<int32_t> fields{fieldId};
    const std::vector<int32_t>& chain = GetSortTieBreakChain(fieldId);
    fields.insert(fields.end(), chain.begin(), chain.end());
    return fields;
}

std::vector<int32_t> CEntryRowRanks::Missing(const SortItems& items, const std::vector<int32_t>& fields) {
    std::vector<int32_t> missing;
    for (int32_t field : fields)
        if (GetEntryFieldComparator(field) && !Current(field) &&
            std::find(missing.begin(), missing.end(), field) == missing.end() && !Mend(items, field))
            missing.push_back(field);
    return missing;
}

void RankEntryRows(const std::vector<CGUIEntryData*>& rows, const std::vector<int32_t>& fields, CEntryRowRanks& ranks) {
    SortItems items;
    std::vector<CGUIEntryData*> detached;
    ranks.Collect(rows, items, detached);
    const std::vector<int32_t> missing = ranks.Missing(items, fields);
    if (!missing.empty()) ranks.Rank(items, missing);
    ranks.Remember(rows, items);
}

// --- Ranking on a worker ----------------------------------------------------------------------------

// The ranks by one field that a job made, as the ranks kept hold them.
struct CEntryRankJob::Result {
    CEntryRowRanks::FieldRanks ranks;
    // Set by the worker once `ranks` is whole; it touches them no more after.
    std::atomic<bool> made{false};
    // Set by the GUI thread when the table holds current ranks by the field (a sort made them): the
    // worker does not rank it then, if it has not begun.
    std::atomic<bool> unwanted{false};
    // Set by the GUI thread when a sort waits for the field: the worker takes it next.
    std::atomic<bool> urgent{false};
    // Set by the worker's thread that takes the field.
    std::atomic<bool> claimed{false};
    // The worker's: what its slices read before the field was set aside (RankOverAllInSlices).
    std::vector<RankedSlice> readSoFar;
    // GUI thread: installed or dropped.
    bool taken = false;
};

CEntryRankJob::CEntryRankJob() = default;

CEntryRankJob::~CEntryRankJob() = default;

void CEntryRankJob::LetGoOfItems() {
    mItems = {};
    mHold.LetGoOnWorker();
}

std::unique_ptr<CEntryRankJob> CEntryRankJob::Prepare(const std::vector<CGUIEntryData*>& rows,
                                                      const std::vector<int32_t>& fields, CEntryRowRanks& ranks,
                                                      const std::function<CEntryHold::Share()>& hold,
                                                      unsigned threads) {
    const auto makeJob = [&](std::vector<int32_t>&& missing) {
        std::unique_ptr<CEntryRankJob> job(new CEntryRankJob);
        job->mNumbering = ranks.mNumbering;
        job->mSlotCount = ranks.mSlotCount;
        job->mThreads = threads ? std::min<unsigned>(threads, static_cast<unsigned>(missing.size()))
                                : RankingThreads(missing.size());
        job->mFields = std::move(missing);
        job->mResults = std::make_unique<Result[]>(job->mFields.size());
        return job;
    };
    CEntryHold::Share share;
    // More rows than those kept are numbered anew (as Collect would): when the hold's list holds
    // the rows' entries in their order, the slots are the rows' places, and the run makes the
    // items, the entries and their serial numbers from it rather than this thread.
    if (!rows.empty() && rows.size() > ranks.mRows.size() && !ranks.KeptUnchanged(rows)) {
        share = hold();
        const std::vector<CReferenceCounter*>& held = share.Entries();
        bool inOrder = held.size() == rows.size();
        for (size_t at = 0; at < rows.size() && inOrder; ++at) {
            PrefetchRowAhead(rows, at);
            inOrder = held[at] == rows[at]->GetEntry();
        }
        if (inOrder) {
            ranks.Clear();
            ranks.mSlotCount = static_cast<uint32_t>(rows.size());
            std::vector<int32_t> missing = ranks.Missing(SortItems{}, fields);
            ranks.mKeptAtKnownCount = static_cast<bool>(ranks.mRowChanges);
            ranks.mKeptAtRowChanges = ranks.mRowChanges ? ranks.mRowChanges() : 0;
            // Each row's slot is its place (mSlots), made with the entries.
            platform::ReserveFaultedIn(ranks.mRows, rows.size());
            ranks.mRows = rows;
            // With no field to rank the numbering is made here, as no job runs.
            if (missing.empty()) {
                ranks.SettleFrom(held);
                return nullptr;
            }
            std::unique_ptr<CEntryRankJob> job = makeJob(std::move(missing));
            ranks.mNumberingPending = true;
            ranks.mPendingHold = share.Watch();
            job->mMakesNumbering = true;
            job->mHold = std::move(share);
            return job;
        }
    }
    SortItems items;
    std::vector<CGUIEntryData*> detached;
    ranks.Collect(rows, items, detached);
    std::vector<int32_t> missing = ranks.Missing(items, fields);
    ranks.Remember(rows, items);
    if (missing.empty() || items.empty()) return nullptr;
    std::unique_ptr<CEntryRankJob> job = makeJob(std::move(missing));
    job->mItems = std::move(items);
    for (SortItem& item : job->mItems) item.row = nullptr;
    job->mHold = share ? std::move(share) : hold();
    return job;
}

void CEntryRankJob::MakeNumbering() {
    NumberHeldEntries(mHold.Entries(), mNumberedSlots, mNumberedEntries, mNumberedSerials);
    mItems.reserve(mNumberedEntries.size());
    for (size_t slot = 0; slot < mNumberedEntries.size(); ++slot)
        mItems.push_back({nullptr, mNumberedEntries[slot], nullptr, 0, static_cast<uint32_t>(slot)});
    mNumberingMade.store(true, std::memory_order_release);
    { std::lock_guard<std::mutex> lock(mMadeLock); }
    mMade.notify_all();
}

void CEntryRankJob::TakeNumbering(CEntryRowRanks& ranks, bool wait) {
    if (!mMakesNumbering || mNumberingTaken || !ranks.mNumberingPending || ranks.mNumbering != mNumbering) return;
    if (wait && mRunBegun.load(std::memory_order_acquire)) {
        std::unique_lock<std::mutex> lock(mMadeLock);
        mMade.wait(lock, [&] { return mRunEnded || mNumberingMade.load(std::memory_order_acquire); });
    }
    if (!mNumberingMade.load(std::memory_order_acquire)) return;
    mNumberingTaken = true;
    ranks.mSlots = std::move(mNumberedSlots);
    ranks.mEntries = std::move(mNumberedEntries);
    ranks.mSerials = std::move(mNumberedSerials);
    ranks.mNumberingPending = false;
    ranks.mPendingHold.reset();
}

void CEntryRankJob::TakeScratch(CEntryRowRanks& ranks) {
    if (ranks.mScratch || !mScratchMade.load(std::memory_order_acquire)) return;
    ranks.mScratch = std::move(mNumberedScratch);
}

unsigned CEntryRankJob::RankingThreads(size_t fields) {
    const unsigned cores = std::clamp(std::thread::hardware_concurrency() / 2, 1u, kMaxRankingThreads);
    return static_cast<unsigned>(std::min<size_t>(cores, std::max<size_t>(fields, 1)));
}

size_t CEntryRankJob::ClaimNext() {
    // A field a sort waits for goes first.
    for (size_t f = 0; f < mFields.size(); ++f)
        if (mResults[f].urgent.load(std::memory_order_acquire) && !mResults[f].claimed.exchange(true)) return f;
    for (size_t f = 0; f < mFields.size(); ++f)
        if (!mResults[f].claimed.load(std::memory_order_relaxed) && !mResults[f].claimed.exchange(true)) return f;
    return SIZE_MAX;
}

bool CEntryRankJob::AwaitedBeside(size_t f) const {
    for (size_t other = 0; other < mFields.size(); ++other)
        if (other != f && mResults[other].urgent.load(std::memory_order_acquire) &&
            !mResults[other].claimed.load(std::memory_order_acquire))
            return true;
    return false;
}

bool CEntryRankJob::Run(const std::function<bool()>& stop) {
    mRunBegun.store(true, std::memory_order_release);
    if (mMakesNumbering) MakeNumbering();
    // Counted before any value is read, as for a ranking on the GUI thread; published once made.
    // With `yield`, a field that a sort waits for and no thread has taken puts the one in hand
    // aside: false then too, with that field unclaimed again, to be taken up after the awaited one.
    // A field set aside goes on from what its slices had read, its count the one read at its start.
    const auto rankField = [this, &stop](size_t f, unsigned threads, bool yield) {
        Result& result = mResults[f];
        if (result.unwanted.load(std::memory_order_acquire)) return true;
        CEntryRowRanks::FieldRanks& made = result.ranks;
        if (result.readSoFar.empty()) {
            made.mark = CEntry::GetFieldChangeMark(mFields[f]);
            made.changeCount = made.mark.count;
        }
        const std::function<bool()> stopOrYield = [this, &stop, f] { return stop() || AwaitedBeside(f); };
        if (!RankOverAll(mItems, {mFields[f]}, {&made.ranks}, mSlotCount, yield ? &stopOrYield : &stop, threads,
                         yield ? &result.readSoFar : nullptr)) {
            if (yield && !stop()) result.claimed.store(false, std::memory_order_release);
            return false;
        }
        result.made.store(true, std::memory_order_release);
        // Through the lock a waiting sort checks `made` under, so that its wake is not lost.
        { std::lock_guard<std::mutex> lock(mMadeLock); }
        mMade.notify_all();
        return true;
    };
    // Many rows: one field after the other, each read in slices by all the threads, so that the
    // first fields (a sort needs its own fields alone, which come first) are published soonest. A
    // click waits for its own fields alone: the field in hand is set aside for one it waits for
    // (taken next) and goes on after it from where it was.
    if (SliceCount(mItems.size(), mThreads) > 1) {
        mFinished = true;
        for (size_t f = ClaimNext(); f != SIZE_MAX; f = ClaimNext())
            if (!rankField(f, mThreads, true) && stop()) {
                mFinished = false;
                break;
            }
    } else {
        // Few rows: each thread takes the next field not taken, in the order given, so that several
        // fields are ranked at once and a click soon after the rows came finds them.
        std::atomic<bool> stopped{false};
        const auto rank = [&] {
            for (size_t f = ClaimNext(); f != SIZE_MAX; f = ClaimNext())
                if (!rankField(f, 1, false)) {
                    stopped.store(true, std::memory_order_relaxed);
                    return;
                }
        };
        // The helpers read the job's entries, which its references hold: they end before Run returns.
        OnThreads(mThreads, [&rank](size_t) { rank(); });
        mFinished = !stopped.load(std::memory_order_relaxed);
    }
    // The first sort of the rows that arrived finds its working memory touched, made once every field
    // is published: made before, it would hold back a click that waits for the numbering or a field.
    if (mMakesNumbering && !stop()) {
        mNumberedScratch = std::make_unique<CEntryRowRanks::SortScratch>();
        mNumberedScratch->Touch(mItems.size());
        mScratchMade.store(true, std::memory_order_release);
    }
    LetGoOfItems();
    {
        std::lock_guard<std::mutex> lock(mMadeLock);
        mRunEnded = true;
    }
    mMade.notify_all();
    return mFinished;
}

bool CEntryRankJob::Await(int32_t fieldId, CEntryRowRanks& ranks) {
    // Ranks of other rows than these would be dropped once made: nothing to wait for. Nor is a run
    // that has not begun (the worker may still be stopping the job before it) waited for.
    const auto at = std::find(mFields.begin(), mFields.end(), fieldId);
    if (at == mFields.end() || ranks.mNumbering != mNumbering || ranks.mSlotCount != mSlotCount ||
        !mRunBegun.load(std::memory_order_acquire))
        return false;
    Result& result = mResults[at - mFields.begin()];
    // A field the table held when a sort last looked may be left out by the worker (DropHeld).
    if (result.taken || result.unwanted.load(std::memory_order_relaxed)) return false;
    result.urgent.store(true, std::memory_order_release);
    {
        std::unique_lock<std::mutex> lock(mMadeLock);
        mMade.wait(lock, [&] { return mRunEnded || result.made.load(std::memory_order_acquire); });
    }
    if (!result.made.load(std::memory_order_acquire)) return false;
    return TakeResult(result, fieldId, ranks);
}

bool CEntryRankJob::TakeResult(Result& result, int32_t fieldId, CEntryRowRanks& ranks) {
    result.taken = true;
    // The ranks number the rows as at the job's start (no row arrived or took another entry), and
    // the field changed in no entry since its values were read.
    if (ranks.mNumbering != mNumbering || ranks.mSlotCount != mSlotCount || ranks.HasField(fieldId) ||
        result.ranks.changeCount != CEntry::GetFieldChangeCount(fieldId))
        return false;
    ranks.mRanks[fieldId] = std::move(result.ranks);
    ++ranks.mFieldRankings;
    ++ranks.mInstalledRankings;
    return true;
}

void CEntryRankJob::DropHeld(const CEntryRowRanks& ranks) {
    for (size_t f = 0; f < mFields.size(); ++f)
        if (ranks.HasField(mFields[f])) mResults[f].unwanted.store(true, std::memory_order_release);
}

size_t CEntryRankJob::Install(const std::vector<CGUIEntryData*>& rows, CEntryRowRanks& ranks) {
    TakeNumbering(ranks, false);
    TakeScratch(ranks);
    bool any = false;
    for (size_t f = 0; f < mFields.size() && !any; ++f)
        any = !mResults[f].taken && mResults[f].made.load(std::memory_order_acquire);
    if (!any) return 0;
    // Rows as the ranks kept remember them (the usual case: nothing came or went since the job was
    // prepared) need no new numbering: a walk that compares them is all, with nothing made.
    if (!ranks.Remembers(rows)) {
        SortItems items;
        std::vector<CGUIEntryData*> detached;
        ranks.Collect(rows, items, detached);
        ranks.Remember(rows, items);
    }
    return TakePublished(ranks);
}

size_t CEntryRankJob::TakePublished(CEntryRowRanks& ranks) {
    size_t installed = 0;
    for (size_t f = 0; f < mFields.size(); ++f) {
        Result& result = mResults[f];
        if (!result.taken && result.made.load(std::memory_order_acquire) && TakeResult(result, mFields[f], ranks))
            ++installed;
    }
    return installed;
}

void SortEntryRows(std::vector<CGUIEntryData*>& rows, int32_t fieldId, bool reverse, CEntryRowRanks* ranks,
                   CEntryRankJob* job) {
    const std::vector<int32_t> fields = GetSortFields(fieldId);

    // Rows without an entry (whose entry died) go last in their order, so that the sort never sees
    // a row equal to all others.
    if (ranks && job) {
        job->TakeNumbering(*ranks, true);
        job->TakeScratch(*ranks);
    }
    std::unique_ptr<CEntryRowRanks::SortScratch> scratch =
        ranks && ranks->mScratch ? std::move(ranks->mScratch) : std::make_unique<CEntryRowRanks::SortScratch>();
    SortItems& items = scratch->items;
    items.clear();
    std::vector<CGUIEntryData*> detached;
    if (ranks) {
        ranks->Collect(rows, items, detached);
    } else {
        CEntryRowRanks none;
        none.Collect(rows, items, detached);
    }
    // What the worker published since fits the rows as collected (Install without its walk of them).
    if (ranks && job) job->TakePublished(*ranks);

    // The passes order compact keys, each naming its item: the items (and the rows, which lie in
    // memory in the order they arrived) are read again only for fields that are not ranked.
    std::vector<SortKey>& order = scratch->order;
    std::vector<uint32_t>& slotOf = scratch->slotOf;
    order.resize(items.size());
    slotOf.resize(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        order[i] = {0, static_cast<uint32_t>(i)};
        slotOf[i] = items[i].slot;
    }

    // The order by the sort field and then by each tie-break is the order by the sort field whose
    // runs of equal rows are each ordered by the next field, and so on: a field's keys are read only
    // for rows that every earlier field left tied. Each pass is stable, so rows equal in every field
    // keep their order, in either direction.
    std::vector<std::pair<size_t, size_t>> runs;
    if (items.size() > 1) runs.emplace_back(0, items.size());
    // The text keys of short runs, which the comparisons read after the entries let go of them.
    TextCopies copies;
    std::u16string lower;
    std::vector<SortKey>& buffer = scratch->buffer;
    std::vector<uint32_t>& starts = scratch->starts;
    for (int32_t field : fields) {
        if (runs.empty()) break;
        const EntryFieldComparator compare = GetEntryFieldComparator(field);
        if (!compare) continue;
        const std::vector<uint32_t>* kept = ranks ? ranks->Current(field) : nullptr;
        size_t tied = 0;
        for (const auto& [begin, end] : runs) tied += end - begin;
        if (ranks && !kept && tied * 2 >= items.size()) {
            // Most rows need this field: the worker's ranking of it is awaited, or it is ranked over
            // all of them once and kept, or its ranks are mended where a few entries changed it.
            if (!(job && job->Await(field, *ranks)) && !ranks->Mend(items, field)) ranks->Rank(items, {field});
            kept = ranks->Current(field);
        }
        std::vector<std::pair<size_t, size_t>> stillTied;
        for (const auto& [begin, end] : runs) {
            SortKey* first = order.data() + begin;
            SortKey* last = order.data() + end;
            bool ranked = kept != nullptr;
            if (kept) {
                const uint32_t* rankOf = kept->data();
                for (SortKey* key = first; key != last; ++key) key->rank = rankOf[slotOf[key->index]];
            } else if (compare == CompareFieldText && end - begin >= kRankedRunSize) {
                RankTextKeys(items, first, last, field);
                ranked = true;
            } else {
                for (SortKey* key = first; key != last; ++key)
                    items[key->index].key = CopyKeyOf(items[key->index].entry, field, copies, lower);
            }
            if (ranked) {
                SortByRank(first, last, reverse, buffer, starts);
            } else {
                std::stable_sort(first, last, [&items, compare, reverse](const SortKey& a, const SortKey& b) {
                    const int result = compare(items[a.index].key, items[b.index].key);
                    return reverse ? result > 0 : result < 0;
                });
            }
            const auto equal = [&](const SortKey& a, const SortKey& b) {
                return ranked ? a.rank == b.rank : compare(items[a.index].key, items[b.index].key) == 0;
            };
            for (size_t at = begin; at < end;) {
                size_t next = at + 1;
                while (next < end && equal(order[at], order[next])) ++next;
                if (next - at > 1) stillTied.emplace_back(at, next);
                at = next;
            }
        }
        runs = std::move(stillTied);
    }
    size_t at = 0;
    for (const SortKey& key : order) rows[at++] = items[key.index].row;
    for (CGUIEntryData* row : detached) rows[at++] = row;
    if (ranks) {
        for (size_t n = 0; n < order.size(); ++n) order[n].rank = slotOf[order[n].index];
        ranks->RememberSorted(rows, order);
        ranks->mScratch = std::move(scratch);
    }
}
