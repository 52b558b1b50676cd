#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kalvo::tool
{

enum class Command
{
    render,
    check,
    demo,
    help,
    version
};

enum class OutputFormat
{
    automatic, // by the output's extension: .flac is FLAC, .wav (or none) 24-bit WAV; others are refused
    wav24,
    wavFloat,
    flac
};

/** One file at a time for each core the machine has, at least one. */
int defaultJobs();

/** Everything the command line asks for, parsed and range-checked. */
struct Options
{
    Command command = Command::help;
    std::vector<std::string> inputs; // render: one file; check: files and folders
    std::string output; // render: -o; demo: the directory
    std::optional<float> finish, balance, trim;
    std::optional<bool> mastering, saturate;
    std::optional<int> program;
    std::string stateFile, saveStateFile, jsonFile;
    std::string reportPlace; // --report: a .png file, or a folder for one picture per file
    std::string referenceFile; // --reference: a track the mix is compared with
    bool measureLoudness = true; // the input's and output's loudness beside the report (off only to measure its cost)
    int blockSize = 512;
    bool learnPass = true;
    bool force = false;
    bool quiet = false;
    bool progressStays = true; // false while many files are checked: each file's line takes its bars' place
    int jobs = defaultJobs(); // many files: how many are checked side by side
    OutputFormat format = OutputFormat::automatic;
};

struct ParseResult
{
    Options options;
    std::string error; // empty when the command line is valid
};

/** Parses the arguments after the program name. */
ParseResult parseArguments (const std::vector<std::string>& args);

/** The index of a program by name (case-insensitive), or nullopt. */
std::optional<int> programByName (const std::string& name);

std::string usageText();

} // namespace kalvo::tool
