#pragma once

// A program and its arguments in the form the exec and spawn calls take: texts that end with a null entry.

#include <string>
#include <vector>

namespace TestSupport {

class CommandLine {
public:
    CommandLine(std::string program, const std::vector<std::string>& arguments) : texts{std::move(program)} {
        texts.insert(texts.end(), arguments.begin(), arguments.end());
        for (std::string& text : texts) pointers.push_back(text.data());
        pointers.push_back(nullptr);
    }
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    const char* program() const { return texts.front().c_str(); }
    char* const* argv() const { return pointers.data(); }

private:
    std::vector<std::string> texts;
    std::vector<char*> pointers;
};

}  // namespace TestSupport
