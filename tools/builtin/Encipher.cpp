// velmar-encipher OUTPUT KIND FILE [KIND FILE]...: enciphers resource documents into a C++ source
// file holding the table kBuiltInBlobs that core/BuiltInData declares. KIND is "layout", "preset",
// "controller" or "help" and chooses the key; the blob's name is the file's name without folder and
// extension.
// Each document is stored as its text and one zero byte, enciphered as core/EmbeddedBlob does.
#include "core/BuiltInKeys.h"
#include "core/EmbeddedBlob.h"
#include "WriteWhole.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Document {
    BuiltInKind kind;
    std::string name;
    std::vector<uint8_t> stored;
};

bool KindFromText(std::string_view text, BuiltInKind& kind) {
    if (text == "layout")
        kind = BuiltInKind::kLayout;
    else if (text == "preset")
        kind = BuiltInKind::kMidiPreset;
    else if (text == "controller")
        kind = BuiltInKind::kControllerData;
    else if (text == "help")
        kind = BuiltInKind::kHelpText;
    else
        return false;
    return true;
}

const char* KindConstant(BuiltInKind kind) {
    switch (kind) {
        case BuiltInKind::kLayout:
            return "BuiltInKind::kLayout";
        case BuiltInKind::kMidiPreset:
            return "BuiltInKind::kMidiPreset";
        case BuiltInKind::kHelpText:
            return "BuiltInKind::kHelpText";
        case BuiltInKind::kControllerData:
            break;
    }
    return "BuiltInKind::kControllerData";
}

bool ReadFile(const char* path, std::vector<uint8_t>& bytes) {
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return false;
    uint8_t buffer[65536];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    const bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

std::string NameOf(std::string_view path) {
    const size_t slash = path.find_last_of('/');
    if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
    const size_t dot = path.find_last_of('.');
    if (dot != std::string_view::npos && dot > 0) path = path.substr(0, dot);
    return std::string(path);
}

// The name as a C++ string literal: anything but letters, digits, blank, "-", "_" and "." becomes
// an octal escape.
void AppendNameLiteral(std::string& out, std::string_view name) {
    char escape[8];
    out += '"';
    for (unsigned char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                           c == '-' || c == '_' || c == '.';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            std::snprintf(escape, sizeof escape, "\\%03o", c);
            out += escape;
        }
    }
    out += '"';
}

// The stored bytes as one string literal of three-digit octal escapes, 32 bytes a line.
void AppendBytesLiteral(std::string& out, const std::vector<uint8_t>& bytes) {
    char escape[8];
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i % 32 == 0) out += i == 0 ? "\n    \"" : "\"\n    \"";
        std::snprintf(escape, sizeof escape, "\\%03o", bytes[i]);
        out += escape;
    }
    out += bytes.empty() ? "\"\"" : "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || (argc - 2) % 2 != 0) {
        std::fprintf(stderr, "usage: velmar-encipher OUTPUT KIND FILE [KIND FILE]...  (KIND: layout, preset, controller, help)\n");
        return 2;
    }
    std::vector<Document> documents;
    bool hasLayout = false;
    for (int i = 2; i + 1 < argc; i += 2) {
        Document document;
        if (!KindFromText(argv[i], document.kind)) {
            std::fprintf(stderr, "velmar-encipher: unknown kind \"%s\"\n", argv[i]);
            return 2;
        }
        std::vector<uint8_t> text;
        if (!ReadFile(argv[i + 1], text)) {
            std::fprintf(stderr, "velmar-encipher: cannot read %s\n", argv[i + 1]);
            return 1;
        }
        for (uint8_t byte : text) {
            if (byte == 0) {
                std::fprintf(stderr, "velmar-encipher: %s holds a zero byte, which would end its text early\n", argv[i + 1]);
                return 1;
            }
        }
        text.push_back(0);
        document.name = NameOf(argv[i + 1]);
        document.stored = EncipherEmbeddedBlob(text.data(), text.size(), BuiltInBlobKey(document.kind));
        if (document.stored.empty()) {
            std::fprintf(stderr, "velmar-encipher: %s is too large for a blob\n", argv[i + 1]);
            return 1;
        }
        hasLayout = hasLayout || document.kind == BuiltInKind::kLayout;
        documents.push_back(std::move(document));
    }
    if (!hasLayout) {
        std::fprintf(stderr, "velmar-encipher: the layout description is missing\n");
        return 2;
    }

    std::string out =
        "// Generated at build time by velmar-encipher from the resources; do not edit.\n"
        "#include \"core/BuiltInData.h\"\n\nnamespace {\n";
    char line[128];
    for (size_t i = 0; i < documents.size(); ++i) {
        std::snprintf(line, sizeof line, "\nconst uint8_t kBlob%zu[%zu] =", i, documents[i].stored.size() + 1);
        out += line;
        AppendBytesLiteral(out, documents[i].stored);
        out += ";\n";
    }
    out += "\n}  // namespace\n\nconst CBuiltInBlob kBuiltInBlobs[] = {\n";
    for (size_t i = 0; i < documents.size(); ++i) {
        out += "    {";
        out += KindConstant(documents[i].kind);
        out += ", ";
        AppendNameLiteral(out, documents[i].name);
        std::snprintf(line, sizeof line, ", kBlob%zu, %zu},\n", i, documents[i].stored.size());
        out += line;
    }
    std::snprintf(line, sizeof line, "};\n\nconst size_t kBuiltInBlobCount = %zu;\n", documents.size());
    out += line;

    if (!WriteWhole(argv[1], out)) {
        std::fprintf(stderr, "velmar-encipher: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
