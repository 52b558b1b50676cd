#include "Options.h"

#include "processor/Programs.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace kalvo::tool
{
namespace
{
    std::string lower (std::string s)
    {
        std::transform (s.begin(), s.end(), s.begin(), [] (unsigned char c)
                        { return static_cast<char> (std::tolower (c)); });
        return s;
    }

    /** A whole-string decimal number, or nullopt. */
    std::optional<float> number (const std::string& text)
    {
        if (text.empty())
            return std::nullopt;
        char* end = nullptr;
        const float v = std::strtof (text.c_str(), &end);
        if (end != text.c_str() + text.size() || ! std::isfinite (v))
            return std::nullopt;
        return v;
    }

    /** True when the output's name ends the way the format chosen by it is
        written: .flac for FLAC, .wav (or none) for WAV, and not, say, .aiff. */
    bool writtenByItsName (const std::string& path)
    {
        const auto name = path.substr (path.find_last_of ('/') + 1);
        const auto dot = name.find_last_of ('.');
        if (dot == std::string::npos || dot == 0)
            return true;
        const auto extension = lower (name.substr (dot + 1));
        return extension == "wav" || extension == "wave" || extension == "bwf" || extension == "rf64" || extension == "flac";
    }
} // namespace

int defaultJobs()
{
    return static_cast<int> (std::max (1u, std::thread::hardware_concurrency()));
}

std::optional<int> programByName (const std::string& name)
{
    const auto wanted = lower (name);
    for (int i = 0; i < kt07::numPrograms; ++i)
        if (lower (kt07::programValues (i).name) == wanted)
            return i;
    return std::nullopt;
}

std::string usageText()
{
    return "usage:\n"
           "  kalvo render IN -o OUT [options]   finish a mix and write it\n"
           "  kalvo check IN... [options]        measure mixes, write no audio; IN may be several\n"
           "                                     files and folders (their audio files in name order)\n"
           "  both print the panel, the loudness of the input and the finished output, and what\n"
           "  each streaming service does with the output\n"
           "  kalvo demo DIR                     make a demo mix, finish it, show the panel\n"
           "\n"
           "options (each wins over the same value in a --state file):\n"
           "  -o, --output FILE   the file render writes\n"
           "  --finish N          0 to 10 (default 5)\n"
           "  --balance N         -5 (weight) to +5 (shine) (default 0)\n"
           "  --for streaming|mastering\n"
           "  --saturate on|off\n"
           "  --trim DB           a fixed input trim for this run, -12 to 0; the automatic trim\n"
           "                      leaves it alone (without --trim, a mix hotter than -2 dBFS is\n"
           "                      trimmed down while its level is learned)\n"
           "  --program NAME      Default, Gentle, Pop, Rock, Hip-Hop, Electronic, Acoustic, \"To Mastering\";\n"
           "                      its values apply even when the state has it selected already\n"
           "  --state FILE        load a saved state (the bytes a host saves); a bypass saved\n"
           "                      in it is switched off, the run finishes the mix\n"
           "  --save-state FILE   save the state with the values this run used (one input only)\n"
           "  --json FILE         write the report and the verdicts as JSON (an array when\n"
           "                      several files or a folder are checked; stopped by a signal,\n"
           "                      an object: interrupted, signal and the files finished)\n"
           "  --report PLACE      draw the run as a picture: a .png file, or a folder (an\n"
           "                      existing one, or a name ending in /) that gets one\n"
           "                      picture per file, named after it, and album.png\n"
           "  --reference FILE    compare the mix with a reference track, both measured alike:\n"
           "                      loudness, true peak, PLR, tone, spectrum and low end side by\n"
           "                      side, the reference's matched in loudness (render compares\n"
           "                      the finished mix, check the mix as it is)\n"
           "  --block N           block size, 32 to 8192 (default 512)\n"
           "  --no-learn-pass     bounce straight away, without playing the file first\n"
           "  --format wav24|float|flac   output format (default: by OUT's extension,\n"
           "                      .flac for FLAC, .wav for 24-bit WAV)\n"
           "  --force             replace existing output files\n"
           "  -j, --jobs N        with many files, check N side by side, each in its own\n"
           "                      processor (default: one per core); the table, the JSON and\n"
           "                      the pictures are the same as one at a time, and at a\n"
           "                      terminal one line counts the files in place of their bars\n"
           "  --quiet             no progress bar\n"
           "  --                  the arguments after it are files, even if they start with '-'\n"
           "\n"
           "  kalvo --version     the version\n"
           "  kalvo help          this help (also --help or -h, after a command too)\n"
           "\n"
           "exit codes: 0 done, 1 a file or processing error (with many files: any failed),\n"
           "            2 a usage error, 130/143/129 stopped by Ctrl-C, SIGTERM or SIGHUP\n";
}

ParseResult parseArguments (const std::vector<std::string>& args)
{
    ParseResult r;
    auto& o = r.options;
    const auto fail = [&r] (std::string message)
    {
        r.error = std::move (message);
        return r;
    };

    if (args.empty())
        return fail ("no command given");

    const auto& command = args[0];
    if (command == "render")
        o.command = Command::render;
    else if (command == "check")
        o.command = Command::check;
    else if (command == "demo")
        o.command = Command::demo;
    else if (command == "help" || command == "--help" || command == "-h")
        return r;
    else if (command == "--version")
    {
        o.command = Command::version;
        return r;
    }
    else
        return fail ("unknown command '" + command + "'");

    std::vector<std::string> positional;
    bool optionsEnded = false; // after "--" every argument is a file
    for (size_t i = 1; i < args.size(); ++i)
    {
        const auto& a = args[i];
        if (optionsEnded || a == "--")
        {
            if (optionsEnded)
                positional.push_back (a);
            optionsEnded = true;
            continue;
        }
        if (a == "--help" || a == "-h")
        {
            // "kalvo render --help": the help, whatever else the line holds.
            o = Options {};
            return r;
        }
        const auto value = [&]() -> std::optional<std::string>
        {
            if (i + 1 >= args.size())
                return std::nullopt;
            return args[++i];
        };
        const auto ranged = [&] (const char* what, float lo, float hi, const char* range, std::optional<float>& into) -> bool
        {
            const auto v = value();
            const auto n = v ? number (*v) : std::nullopt;
            if (! n || *n < lo || *n > hi)
            {
                r.error = std::string (what) + " needs a number from " + range;
                return false;
            }
            into = *n;
            return true;
        };

        if (a == "--finish")
        {
            if (! ranged ("--finish", 0.0f, 10.0f, "0 to 10", o.finish))
                return r;
        }
        else if (a == "--balance")
        {
            if (! ranged ("--balance", -5.0f, 5.0f, "-5 to 5", o.balance))
                return r;
        }
        else if (a == "--trim")
        {
            if (! ranged ("--trim", -12.0f, 0.0f, "-12 to 0", o.trim))
                return r;
        }
        else if (a == "--for")
        {
            const auto v = value();
            if (v && lower (*v) == "streaming")
                o.mastering = false;
            else if (v && lower (*v) == "mastering")
                o.mastering = true;
            else
                return fail ("--for needs streaming or mastering");
        }
        else if (a == "--saturate")
        {
            const auto v = value();
            if (v && (lower (*v) == "on" || *v == "1"))
                o.saturate = true;
            else if (v && (lower (*v) == "off" || *v == "0"))
                o.saturate = false;
            else
                return fail ("--saturate needs on or off");
        }
        else if (a == "--program")
        {
            const auto v = value();
            o.program = v ? programByName (*v) : std::nullopt;
            if (! o.program)
                return fail ("--program needs one of Default, Gentle, Pop, Rock, Hip-Hop, Electronic, Acoustic, \"To Mastering\"");
        }
        else if (a == "--block")
        {
            std::optional<float> b;
            if (! ranged ("--block", 32.0f, 8192.0f, "32 to 8192", b))
                return r;
            if (*b != std::floor (*b))
                return fail ("--block needs a whole number from 32 to 8192");
            o.blockSize = static_cast<int> (*b);
        }
        else if (a == "--format")
        {
            const auto v = value();
            if (v && lower (*v) == "wav24")
                o.format = OutputFormat::wav24;
            else if (v && lower (*v) == "float")
                o.format = OutputFormat::wavFloat;
            else if (v && lower (*v) == "flac")
                o.format = OutputFormat::flac;
            else
                return fail ("--format needs wav24, float or flac");
        }
        else if (a == "-o" || a == "--output" || a == "--state" || a == "--save-state" || a == "--json" || a == "--report" || a == "--reference")
        {
            // An option in its place means the name was left out ("-o --force").
            const auto v = value();
            if (! v || v->empty() || v->rfind ("--", 0) == 0)
                return fail (a + " needs a file name");
            if (*v == "-")
                return fail (a + " needs a file name ('-', standard input or output, is not one)");
            if (a == "--state")
                o.stateFile = *v;
            else if (a == "--save-state")
                o.saveStateFile = *v;
            else if (a == "--json")
                o.jsonFile = *v;
            else if (a == "--report")
                o.reportPlace = *v;
            else if (a == "--reference")
                o.referenceFile = *v;
            else
                o.output = *v;
        }
        else if (a == "-j" || a == "--jobs")
        {
            // A whole number, digits only: "2.0", "+2" and "0x2" are not one.
            const auto v = value();
            const bool digits = v && ! v->empty() && v->size() <= 9 && std::all_of (v->begin(), v->end(), [] (unsigned char c)
                                                                                    { return std::isdigit (c) != 0; });
            if (! digits || std::stoi (*v) < 1)
                return fail (a + " needs a whole number of files at once, 1 or more");
            o.jobs = std::stoi (*v);
        }
        else if (a == "--no-learn-pass")
            o.learnPass = false;
        else if (a == "--force")
            o.force = true;
        else if (a == "--quiet")
            o.quiet = true;
        else if (a.size() > 1 && a[0] == '-')
            return fail ("unknown option '" + a + "'" + (a[1] != '-' ? " (a file whose name starts with '-': put -- before it)" : ""));
        else
            positional.push_back (a);
    }

    for (const auto& name : positional)
        if (name.empty())
            return fail ("an input file name is empty");

    switch (o.command)
    {
        case Command::render:
            if (positional.size() != 1)
                return fail ("render needs one input file");
            if (o.output.empty())
                return fail ("render needs an output file: -o OUT");
            if (o.format == OutputFormat::automatic && ! writtenByItsName (o.output))
                return fail ("-o " + o.output + ": the output is WAV or FLAC; name it .wav or .flac, or choose with --format");
            o.inputs = positional;
            break;
        case Command::check:
            if (positional.empty())
                return fail ("check needs at least one input file or folder");
            if (! o.output.empty())
                return fail ("check writes no audio: -o is for render");
            if (positional.size() > 1 && ! o.saveStateFile.empty())
                return fail ("--save-state needs a single input file");
            o.inputs = positional;
            break;
        case Command::demo:
            if (positional.size() != 1)
                return fail ("demo needs a directory");
            o.output = positional[0];
            break;
        case Command::help:
        case Command::version:
            break;
    }
    return r;
}

} // namespace kalvo::tool
