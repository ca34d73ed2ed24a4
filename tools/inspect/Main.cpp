// velmar-inspect COMMAND ARGUMENTS...: a developer tool that runs the program's real code on one
// file. A new subcommand is one entry in the table below and one Run function. Every command fails
// at once (exit status 1, a message on standard error) on a file that is missing, not a regular
// file or unreadable, and prints file names with their control characters escaped.
#include "Commands.h"
#include "InspectSong.h"

#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

const InspectCommand kCommands[] = {
    {"decode", "FILE OUT.wav", "decodes FILE through its song's buffer reader into a 32-bit float stereo WAV", 2,
     RunDecodeCommand},
    {"tags", "FILE", "prints every field the song's info read took from FILE, one \"name: value\" line each", 1,
     RunTagsCommand},
    {"analyse", "FILE", "runs the background analysis over FILE as a deck load does, without writing the file, and "
     "prints the overview's completeness, the automatic gain, the BPM and the first grid marker", 1,
     RunAnalyseCommand},
};

int Usage() {
    std::fprintf(stderr, "usage: velmar-inspect COMMAND ARGUMENTS\n");
    for (const InspectCommand& command : kCommands)
        std::fprintf(stderr, "  %s %s\n      %s\n", command.name, command.arguments, command.summary);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    for (const InspectCommand& command : kCommands) {
        if (std::strcmp(argv[1], command.name) != 0) continue;
        const InspectArguments arguments(argv + 2, argv + argc);
        if (arguments.size() != command.argumentCount) {
            std::fprintf(stderr, "usage: velmar-inspect %s %s\n", command.name, command.arguments);
            return 2;
        }
        return command.run(arguments);
    }
    std::fprintf(stderr, "velmar-inspect: unknown command \"%s\"\n", PrintableText(argv[1]).c_str());
    return Usage();
}
