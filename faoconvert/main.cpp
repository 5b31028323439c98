// faoconvert: converts one legacy machining document (.fao) into a drawing
// file. Usage: faoconvert INPUT.fao OUTPUT.zpn. Exit code 0 only when the
// drawing file was written whole.
#include "faoconvert/CommandLine.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    return RunFaoConvert(args, [](const std::string& message) {
        std::fprintf(stderr, "faoconvert: %s\n", message.c_str());
    });
}
