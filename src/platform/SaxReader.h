// A streaming XML reader: the file is fed to expat 64 KB at a time and each element start, element
// end and run of text reaches the handler as it is read, so a library of any size is read in
// bounded memory.
//
// The reader never loads anything the document names: external entities and the external DTD
// subset are refused, and expat's limits on entity amplification are set, so a document that
// expands a few bytes of entities into gigabytes ends with an error instead. What the handler was
// given before an error stays given: a caller that reads a truncated or broken file keeps what
// came before the fault.
//
// Texts reach the handler as UTF-8; a text may come in several pieces.
//
// Threads: any; one parse runs on the thread that calls it.
#pragma once

#include <string>
#include <string_view>

namespace platform {

class CSaxHandler {
public:
    virtual ~CSaxHandler() = default;
    virtual void StartElement(std::string_view name) = 0;
    virtual void EndElement(std::string_view name) = 0;
    virtual void Characters(std::string_view text) = 0;
};

enum class SaxResult {
    Complete,     // the whole document was read
    NotOpened,    // the file could not be opened: the handler saw nothing
    Malformed,    // a fault in the bytes (or a limit reached): the handler saw what came before it
};

// Chunk is the size of each read from a file.
inline constexpr size_t kSaxChunkBytes = 64 * 1024;

SaxResult ParseXmlFile(std::u16string_view path, CSaxHandler& handler);
SaxResult ParseXmlText(std::string_view bytes, CSaxHandler& handler);

}  // namespace platform
