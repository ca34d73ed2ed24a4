#include "platform/SaxReader.h"

#include "platform/FileNames.h"

// Debian builds expat with DTD support, whose amplification limits are declared only under XML_DTD.
#ifndef XML_DTD
#define XML_DTD
#endif
#include <expat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace platform {

namespace {

// A document may expand its entities to at most this many times its own size, counted from the
// first 1 MB of expansion on.
constexpr float kMaximumAmplification = 100.0f;
constexpr unsigned long long kAmplificationThreshold = 1024 * 1024;

struct ParserDeleter {
    void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};
using Parser = std::unique_ptr<XML_ParserStruct, ParserDeleter>;

void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char**) {
    static_cast<CSaxHandler*>(data)->StartElement(name);
}
void XMLCALL OnEnd(void* data, const XML_Char* name) { static_cast<CSaxHandler*>(data)->EndElement(name); }
void XMLCALL OnText(void* data, const XML_Char* text, int length) {
    static_cast<CSaxHandler*>(data)->Characters(std::string_view(text, static_cast<size_t>(length)));
}
// Nothing outside the document is ever read.
int XMLCALL OnExternalEntity(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
    return XML_STATUS_ERROR;
}

Parser MakeParser(CSaxHandler& handler) {
    Parser parser(XML_ParserCreate("UTF-8"));
    if (!parser) return parser;
    XML_SetUserData(parser.get(), &handler);
    XML_SetElementHandler(parser.get(), OnStart, OnEnd);
    XML_SetCharacterDataHandler(parser.get(), OnText);
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetExternalEntityRefHandler(parser.get(), OnExternalEntity);
    XML_SetBillionLaughsAttackProtectionMaximumAmplification(parser.get(), kMaximumAmplification);
    XML_SetBillionLaughsAttackProtectionActivationThreshold(parser.get(), kAmplificationThreshold);
    return parser;
}

}  // namespace

SaxResult ParseXmlFile(std::u16string_view path, CSaxHandler& handler) {
    std::FILE* file = OpenFile(path, "rb");
    if (!file) return SaxResult::NotOpened;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, std::fclose);
    Parser parser = MakeParser(handler);
    if (!parser) return SaxResult::Malformed;
    for (;;) {
        void* buffer = XML_GetBuffer(parser.get(), static_cast<int>(kSaxChunkBytes));
        if (!buffer) return SaxResult::Malformed;
        const size_t got = std::fread(buffer, 1, kSaxChunkBytes, file);
        const bool last = got < kSaxChunkBytes;
        if (last && std::ferror(file)) return SaxResult::Malformed;
        if (XML_ParseBuffer(parser.get(), static_cast<int>(got), last) != XML_STATUS_OK) return SaxResult::Malformed;
        if (last) return SaxResult::Complete;
    }
}

SaxResult ParseXmlText(std::string_view bytes, CSaxHandler& handler) {
    Parser parser = MakeParser(handler);
    if (!parser) return SaxResult::Malformed;
    // Fed in the same slices as a file, so both paths meet the same chunk edges.
    size_t at = 0;
    do {
        const size_t n = std::min(kSaxChunkBytes, bytes.size() - at);
        const bool last = at + n == bytes.size();
        if (XML_Parse(parser.get(), bytes.data() + at, static_cast<int>(n), last) != XML_STATUS_OK)
            return SaxResult::Malformed;
        at += n;
    } while (at < bytes.size());
    return SaxResult::Complete;
}

}  // namespace platform
