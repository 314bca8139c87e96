// Saves the two save-loop documents in turn into the file named by its argument, forever. It writes "ready"
// to stdout once the first document is saved.
#include <cstdio>
#include <filesystem>

#include "configuration/Configuration.h"
#include "configuration/SaveLoopDocuments.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <configuration file>\n", argv[0]);
        return 64;
    }
    const Halvorn::String::JSON documents[] = {saveLoopDocument(0), saveLoopDocument(1)};
    Trelmar::Configuration::Configuration configuration(std::filesystem::path(argv[1]), documents[0]);
    std::printf("ready\n");
    std::fflush(stdout);
    for (unsigned long count = 1;; ++count) {
        configuration.setConfiguration(documents[count % 2]);
    }
}
