// Crate files: any bytes must be read without reading past them or sizing anything from a stored
// length, into a crate of its own; a file whose version this program does not read gives the crate
// nothing and is never taken for one that may be rewritten.
#include "library/Crate.h"
#include "library/CrateJournal.h"
#include "MemoryFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzzing::MemoryFile file("crate");
    if (!file.Hold(data, size)) return 0;
    CCrate crate(u"Fuzz");
    CCrateJournal journal(67, u"/fuzz/", &crate);
    journal.SetPath(file.Path());
    journal.Read();
    if (journal.IsForeignFile() && (journal.IsRewritable() || crate.GetCount() != 0 || !crate.GetColumns().empty()))
        __builtin_trap();
    return 0;
}
