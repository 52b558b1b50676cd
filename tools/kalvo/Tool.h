#pragma once

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace kalvo::tool
{

/** Runs one command line (without the program name); returns the exit code:
    0 done, 1 a file or processing error, 2 a usage error. */
int runTool (const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

/** For tests: called as a many-file check starts each file, on the thread
    that checks it, with the file's place in the list and how many files are
    then in flight, this one included (an empty function: none). */
void setFileStartHook (std::function<void (size_t file, size_t inFlight)> hook);

} // namespace kalvo::tool
