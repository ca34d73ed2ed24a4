// Smart crate files: any bytes must be read without reading past them or sizing anything from a
// stored length, into a smart crate of its own; every rule read must be one a crate can hold (a
// named condition that fits its field), and a file whose version this program does not read gives
// the crate nothing and is never taken for one that may be rewritten.
#include "library/SmartCrate.h"
#include "library/SmartCrateJournal.h"
#include "library/SmartCrateRule.h"
#include "media/EntryData.h"
#include "MemoryFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzzing::MemoryFile file("scrate");
    if (!file.Hold(data, size)) return 0;
    CSmartCrate crate(u"Fuzz");
    CSmartCrateJournal journal(67, u"/fuzz/", &crate);
    journal.SetPath(file.Path());
    journal.Read();
    bool sound = true;
    crate.ForEachRule([&sound](const CSmartCrateRule& rule) {
        const uint32_t field = rule.GetFieldId();
        const int32_t type = IsSmartCrateTextField(field)        ? kEntryTypeWideText
                             : field == kSmartCrateBpmField   ? kEntryTypeInt32
                             : field == kSmartCrateAddedField ? kEntryTypeDateTime
                                                              : -1;
        if (!GetSmartCrateConditionName(rule.GetCondition()) || !IsConditionValidForType(rule.GetCondition(), type)) sound = false;
    });
    if (!sound) __builtin_trap();
    if (journal.IsForeignFile() && (journal.IsRewritable() || crate.GetCount() != 0 || crate.GetRuleCount() != 0)) __builtin_trap();
    return 0;
}
