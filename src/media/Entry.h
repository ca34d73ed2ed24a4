// CEntry: the reference-counted object behind every row of the program. It owns a field store and
// caches, per field, the display text, its pixel width and a lower-case sort key, so that tables
// redraw and sort without formatting every value again.
//
// The caches are filled and dropped under the field store's lock. A text pointer handed out stays
// valid until that field is set again, dropped or the entry dies; a caller that keeps it must not let
// another thread change the field meanwhile. Sort keys, which tables read from many entries that
// tag readers and edits rewrite on their threads, are read under the lock (ReadSortKey).
//
// Also here: the view an entry tells when it dies (a library row is one), and the text measure the
// window installs at start-up, by which entries measure their texts.
#pragma once

#include "core/ReferenceCounter.h"
#include "media/EntryData.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

class CSongInfo;

// A reference to what reads a sort key (CEntry::ReadSortKey): called with the key and whether it is
// the text of a key not made yet. Neither copies nor allocates (a hot path reads a key per row), and
// refers to the callable, so it lives only as long as the call it is passed to.
class SortKeyReader {
public:
    template <typename Read>
        requires(!std::is_same_v<std::remove_cvref_t<Read>, SortKeyReader> &&
                 std::is_invocable_v<Read&, const char16_t*, bool>)
    // Implicit, so that a lambda passes as it is.
    SortKeyReader(Read&& read)
        : mRead(const_cast<void*>(static_cast<const void*>(&read))), mCall(&Call<std::remove_reference_t<Read>>) {}
    void operator()(const char16_t* key, bool unmade) const { mCall(mRead, key, unmade); }

private:
    template <typename Read>
    static void Call(void* read, const char16_t* key, bool unmade) {
        (*static_cast<Read*>(read))(key, unmade);
    }
    void* mRead;
    void (*mCall)(void*, const char16_t*, bool);
};

// What shows an entry (a library row): the dying entry detaches itself from it. GUI thread.
class CEntryView {
public:
    virtual ~CEntryView() = default;
    // The entry goes: the view shows it no more.
    virtual void DetachEntry() = 0;
};

// The width in pixels of a text as the rows draw it; negative when it cannot be measured now.
using EntryTextMeasure = int32_t (*)(const char16_t* text);
// Installs the measure; without one every text measures 0.
void SetEntryTextMeasure(EntryTextMeasure measure);

// The widths of texts measured while it is in use on a thread, kept by text: a table measuring many
// rows shapes a text that many entries share (an artist, an album, a length) once. It holds for one
// measure and one font: whoever changes either clears it.
class CEntryTextWidthMemo {
public:
    // The memo the entries' measuring on this thread goes through for the scope; scopes nest.
    class Use {
    public:
        explicit Use(CEntryTextWidthMemo& memo);
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

    private:
        CEntryTextWidthMemo* mPrevious;
    };
    void Clear() { std::unordered_map<std::u16string, int32_t>().swap(mWidths); }
    size_t Size() const { return mWidths.size(); }
    // The text's width by the measure, measured once; a text that cannot be measured now is not kept.
    int32_t Measure(EntryTextMeasure measure, const char16_t* text);

private:
    std::unordered_map<std::u16string, int32_t> mWidths;
};

class CEntry : public CReferenceCounter {
public:
    CEntry();
    // Tells an attached view first, so that it stops showing the entry.
    ~CEntry() override;

    // The display text of a field, cached; null for a bad id, an absent field or a type without
    // text. A wide-text field's text is the store's own bytes.
    virtual const char16_t* GetFieldText(int32_t id);
    // The store's bytes of the field, or null.
    virtual const void* GetFieldData(int32_t id);
    // A field of a value type (at most 8 bytes) copied under the field store's lock into `value`
    // (zero-filled past the value's bytes); false, leaving `value` alone, when the field is absent.
    // What reads values of many entries that other threads may rewrite (a sort) reads them so.
    virtual bool ReadFieldValue(int32_t id, uint64_t& value);
    // Stores bytes whose length follows from the field's type (null removes the field) and drops
    // the cached text and width; with `notify`, OnFieldChanged follows.
    virtual bool SetFieldData(int32_t id, const void* bytes, bool notify);
    // SetFieldData of a field the entry keeps itself, without the notification, for an entry that no
    // other thread can reach yet (one being made): the store never waits on another thread. When another thread holds the log of
    // field changes, the change is counted but not logged, and the changes since an earlier mark
    // are then not all known (GetFieldChangesSince).
    bool SetUnsharedFieldData(int32_t id, const void* bytes);
    // Parses the text by the field's type and stores it, as SetFieldData.
    virtual bool SetFieldText(int32_t id, const char16_t* text, bool notify);
    // Calls `read` once with the field's text in the sort-key store (made on first use, cached; null
    // when it has none), while the entry's field lock is held: the next set of the field, by any
    // thread, frees those bytes. So `read` copies what it keeps, and takes no other entry's lock.
    // With `allowUnmade`, a key not made yet that would be the lower-case form of the field's text
    // (CSongInfo::LowerCase) is not made: `read` gets that text and `unmade`, so that many entries are
    // ranked without each making and keeping a key.
    virtual void ReadSortKey(int32_t id, bool allowUnmade, SortKeyReader read);
    // ReadSortKey's key, handed out after the lock is let go: only for an entry that no other thread
    // writes (one not shared yet, or a test's).
    const char16_t* GetSortKey(int32_t id);
    virtual void SetSortKey(int32_t id, const char16_t* text);
    // The pixel width of the display text by the installed measure, cached; 0 for an empty field.
    // Without a measure, or while it cannot measure, the width is 0 and nothing is cached: a text
    // measured later gets its real width.
    virtual int32_t GetFieldTextWidth(int32_t id);
    virtual bool Serialize(uint8_t* buffer, uint32_t& size, bool bigEndian);
    // Takes every non-empty field of the other entry.
    virtual void CopyFrom(CEntry* other);
    // Nothing for a null buffer or a size of 0.
    virtual bool Deserialize(const uint8_t* buffer, uint32_t size, bool bigEndian);
    // Field 1, or -1 when absent.
    virtual int32_t GetUniqueId();
    virtual int32_t InvalidateFieldWidth(int32_t id);
    // Called after a set with notification; the play-history classes write themselves here.
    virtual void OnFieldChanged() {}
    virtual void SetAttachedView(CEntryView* view) { mAttachedView = view; }
    virtual CEntryView* GetAttachedView() { return mAttachedView; }
    virtual CSongInfo* GetSongInfo() { return nullptr; }
    // Frees an owned cached text; a wide-text cache is only forgotten.
    virtual void DropFieldText(int32_t id);
    virtual void DropSortKey(int32_t id);

    CEntryData& GetFieldStore() { return mFields; }
    // Counts every change of any entry's fields or sort keys and every entry's end, so that what is
    // derived from many entries' values (a search index) knows when to derive it again. Any thread.
    static uint64_t GetChangeCount();
    // Counts the changes of one field (its value or its sort key) in any entry, and every change of
    // an entry's fields as a whole, so that what is derived from that field of many entries (the
    // ranks a table's sorts keep) outlives changes of other fields. Read it before the values: a
    // change made meanwhile shows in the next reading. 0 for an id that is no field. Any thread.
    static uint64_t GetFieldChangeCount(int32_t id);
    // Where the counts of one field stood at one moment: its count and the number of single-field
    // changes ever made.
    struct FieldChangeMark {
        uint64_t count = 0;
        uint64_t position = 0;
    };
    static FieldChangeMark GetFieldChangeMark(int32_t id);
    // An entry a change was made in, by its address and serial number (the address alone may be a
    // newer entry's).
    struct ChangedEntry {
        const CEntry* entry;
        uint64_t serialNumber;
    };
    // The entries whose field changed since the mark, one per change, so that what is derived from
    // that field of many entries may be mended for those few. False when they are not all known: the
    // last few hundred changes are kept, and a change of a whole field store names no field.
    static bool GetFieldChangesSince(int32_t id, FieldChangeMark mark, std::vector<ChangedEntry>& entries);
    // Holds the log of field changes as a changing thread does while it logs, so that a test can
    // show what waits for it and what does not.
    static std::unique_lock<std::mutex> HoldFieldChangeLog();
    // The entry whose own store holds the field and whose changes of it are counted: the entry itself,
    // or the song a song list's row forwards the field to.
    virtual const CEntry* GetFieldOwner(int32_t) const { return this; }
    // A number no other entry of this run has had, so that an entry made where a dead one was is
    // not taken for it.
    uint64_t GetSerialNumber() const { return mSerialNumber; }
    bool HasSortKeyStore() const { return mHasSortKeyStore; }

protected:
    // The cache of one field's text: either the store's own bytes (wide text) or an owned text.
    struct CachedText {
        const char16_t* text = nullptr;
        std::u16string owned;
    };

    // The cached texts of every field, made when the first text is asked for: most entries (the
    // songs of a loaded library) are never shown, and a library of 100 000 songs would otherwise
    // carry 140 empty caches for each song and for each of its entries.
    using TextCaches = std::array<CachedText, kEntryFieldCount>;

    static bool IsFieldId(int32_t id) { return id >= 0 && id < kEntryFieldCount; }
    static CachedText& CacheOf(std::unique_ptr<TextCaches>& caches, int32_t id);
    static void DropCacheOf(const std::unique_ptr<TextCaches>& caches, int32_t id);
    // Fills a cache from a store: points at a wide text, formats anything else.
    static const char16_t* FillCache(CachedText& cache, const CEntryData& store, int32_t id);
    static void DropCache(CachedText& cache);
    // SetFieldData's store of `length` bytes (0: the length follows from the type), without the
    // notification.
    // `shared`: other threads may reach the entry (SetUnsharedFieldData stores without).
    bool SetFieldBytes(int32_t id, const void* bytes, uint32_t length, bool shared = true);
    // The field as a view of a wide text of `units` units that the entry itself keeps unchanged while
    // the field holds it (CEntryData::StoreBorrowedText); null removes the field. The caller holds
    // the store's lock.
    void StoreBorrowedField(int32_t id, const char16_t* text, size_t units);
    // What follows every store of one field: its cached text and width dropped, the change counted.
    // The caller holds the store's lock. Without `shared`, the entry is one no other thread reaches
    // yet, whose change is not logged while another thread holds the log.
    void NoteFieldStored(int32_t id, bool shared = true);
    // Forgets every cached text, key and width (after the store changed wholesale).
    void DropAllCaches();
    // Forgets the measured width of one field; the caller holds the store's lock.
    void DropWidth(int32_t id);
    // The sort-key store, made on first use; the caller holds the field store's lock.
    CEntryData& SortKeyStore() {
        std::unique_ptr<CEntryData>& keys = MakeCaches().sortKeys;
        if (!keys) {
            keys = std::make_unique<CEntryData>();
            mHasSortKeyStore = true;
        }
        return *keys;
    }

    // The measured widths (-1 not measured), made when the first width is kept: only the rows a
    // table shows are ever measured.
    using Widths = std::array<int32_t, kEntryFieldCount>;
    // What an entry derives from its fields and keeps: its texts, widths and sort keys. Each part is
    // made when first needed, and the parts together behind one pointer, made with the first of
    // them: most entries of a loaded library (its songs and their rows) never make any.
    struct Caches {
        std::unique_ptr<TextCaches> fieldTexts;
        std::unique_ptr<Widths> widths;
        std::unique_ptr<CEntryData> sortKeys;
        std::unique_ptr<TextCaches> sortKeyTexts;
    };
    // Both under the field store's lock.
    Caches& MakeCaches() {
        if (!mCaches) mCaches = std::make_unique<Caches>();
        return *mCaches;
    }
    const CEntryData* FindSortKeyStore() const { return mCaches ? mCaches->sortKeys.get() : nullptr; }

    bool mHasSortKeyStore = false;
    const uint64_t mSerialNumber;
    CEntryData mFields;
    std::unique_ptr<Caches> mCaches;
    CEntryView* mAttachedView = nullptr;
};
