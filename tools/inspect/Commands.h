// The subcommands of velmar-inspect. Each gets the arguments after its name and returns the
// process's exit status (0 on success); it reports problems on standard error itself.
#pragma once

#include <string>
#include <vector>

using InspectArguments = std::vector<std::string>;

struct InspectCommand {
    const char* name;
    // The arguments after the name, for the usage text.
    const char* arguments;
    const char* summary;
    // How many arguments it takes.
    size_t argumentCount;
    int (*run)(const InspectArguments& arguments);
};

// decode FILE OUT.wav
int RunDecodeCommand(const InspectArguments& arguments);
// tags FILE
int RunTagsCommand(const InspectArguments& arguments);
// analyse FILE
int RunAnalyseCommand(const InspectArguments& arguments);
