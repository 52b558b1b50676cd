#include "Tool.h"
#include "AudioFiles.h"
#include "Interrupt.h"
#include "Options.h"
#include "ReportPicture.h"
#include "ReportText.h"
#include "StreamingServices.h"

#include "processor/Programs.h"
#include "support/ProcessorHelpers.h"
#include "support/Signals.h"
#include "ui/Palette.h"
#include "ui/UiTestSupport.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <pty.h>
#include <regex>
#include <set>
#include <sndfile.h>
#include <spawn.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace kalvo::tool;

TEST (ToolOptions, ValidCommandLines)
{
    {
        const auto r = parseArguments ({ "render", "in.wav", "-o", "out.flac", "--finish", "7.5", "--balance", "-2", "--for", "mastering", "--saturate", "on", "--trim", "-3", "--program", "to mastering", "--block", "256", "--no-learn-pass", "--force", "--format", "float", "--json", "r.json" });
        ASSERT_EQ (r.error, "");
        const auto& o = r.options;
        EXPECT_EQ (o.command, Command::render);
        EXPECT_EQ (o.inputs, std::vector<std::string> { "in.wav" });
        EXPECT_EQ (o.output, "out.flac");
        EXPECT_FLOAT_EQ (*o.finish, 7.5f);
        EXPECT_FLOAT_EQ (*o.balance, -2.0f);
        EXPECT_TRUE (*o.mastering);
        EXPECT_TRUE (*o.saturate);
        EXPECT_FLOAT_EQ (*o.trim, -3.0f);
        EXPECT_EQ (*o.program, 7);
        EXPECT_EQ (o.blockSize, 256);
        EXPECT_FALSE (o.learnPass);
        EXPECT_TRUE (o.force);
        EXPECT_EQ (o.format, OutputFormat::wavFloat);
        EXPECT_EQ (o.jsonFile, "r.json");
    }
    {
        const auto r = parseArguments ({ "check", "song.flac" });
        ASSERT_EQ (r.error, "");
        EXPECT_EQ (r.options.command, Command::check);
        EXPECT_TRUE (r.options.learnPass);
        EXPECT_EQ (r.options.blockSize, 512);
        EXPECT_FALSE (r.options.finish.has_value());
        EXPECT_FALSE (r.options.trim.has_value());
    }
    {
        const auto r = parseArguments ({ "check", "a.wav", "album", "b.flac", "--json", "all.json" });
        ASSERT_EQ (r.error, "");
        EXPECT_EQ (r.options.inputs, (std::vector<std::string> { "a.wav", "album", "b.flac" }));
    }
    {
        // After "--" a name that starts with '-' is a file; an output named for
        // another format is written as asked.
        const auto r = parseArguments ({ "render", "-o", "out.aiff", "--format", "wav24", "--", "-take 2.wav" });
        ASSERT_EQ (r.error, "");
        EXPECT_EQ (r.options.inputs, (std::vector<std::string> { "-take 2.wav" }));
        EXPECT_EQ (r.options.output, "out.aiff");
        EXPECT_EQ (parseArguments ({ "check", "a.wav", "--", "--b.wav", "--quiet" }).options.inputs, (std::vector<std::string> { "a.wav", "--b.wav", "--quiet" }));
    }
    // How many files are checked side by side: one per core unless told.
    {
        const auto cores = static_cast<int> (std::max (1u, std::thread::hardware_concurrency()));
        const std::pair<std::vector<std::string>, int> jobs[] = {
            { { "check", "album" }, cores },
            { { "check", "a.wav", "b.wav", "--jobs", "3" }, 3 },
            { { "check", "album", "-j", "1" }, 1 },
            { { "check", "-j", "16", "album" }, 16 },
            { { "check", "a.wav", "--jobs", "4" }, 4 }, // one file: accepted, and it changes nothing
        };
        for (const auto& [line, expected] : jobs)
        {
            const auto r = parseArguments (line);
            EXPECT_EQ (r.error, "") << line.back();
            EXPECT_EQ (r.options.jobs, expected) << line.back();
        }
        EXPECT_EQ (parseArguments ({ "check", "album", "-j", "2" }).options.inputs, std::vector<std::string> { "album" });
    }
    EXPECT_EQ (parseArguments ({ "render", "in.wav", "-o", "-take 3.wav" }).options.output, "-take 3.wav");
    EXPECT_EQ (parseArguments ({ "render", "in.wav", "-o", "OUT.FLAC" }).error, "");
    EXPECT_EQ (programByName ("Hip-Hop"), 4);
    EXPECT_EQ (programByName ("DEFAULT"), 0);
    EXPECT_FALSE (programByName ("Jazz").has_value());
    EXPECT_NE (usageText().find ("the automatic trim\n                      leaves it alone"), std::string::npos);

    // Asking for help after a command shows the help, unless "--" made it a file.
    for (const auto& line : std::vector<std::vector<std::string>> { { "render", "in.wav", "--help" }, { "check", "-h", "--finish", "eleven" } })
    {
        const auto r = parseArguments (line);
        EXPECT_EQ (r.error, "") << line[0];
        EXPECT_EQ (r.options.command, Command::help) << line[0];
    }
    EXPECT_EQ (parseArguments ({ "check", "--", "-h" }).options.inputs, std::vector<std::string> { "-h" });
    EXPECT_NE (usageText().find ("exit codes: 0 done, 1 a file or processing error"), std::string::npos);
}

TEST (ToolOptions, BadCommandLinesAreRefusedWithAReason)
{
    const std::vector<std::vector<std::string>> bad = {
        {},
        { "bounce", "in.wav" },
        { "render", "in.wav" },
        { "render", "-o", "out.wav" },
        { "render", "a.wav", "b.wav", "-o", "out.wav" },
        { "check" },
        { "check", "in.wav", "-o", "out.wav" },
        { "check", "a.wav", "b.wav", "--save-state", "s.state" },
        { "check", "in.wav", "--finish", "11" },
        { "check", "in.wav", "--finish", "five" },
        { "check", "in.wav", "--finish" },
        { "check", "in.wav", "--balance", "-5.5" },
        { "check", "in.wav", "--trim", "3" },
        { "check", "in.wav", "--for", "radio" },
        { "check", "in.wav", "--saturate", "maybe" },
        { "check", "in.wav", "--program", "Jazz" },
        { "check", "in.wav", "--block", "16" },
        { "check", "in.wav", "--block", "100.5" },
        { "check", "in.wav", "--format", "mp3" },
        { "check", "in.wav", "--louder" },
        { "check", "-take 2.wav" },
        { "check", "" },
        { "check", "in.wav", "--json", "--quiet" },
        { "check", "album", "--jobs", "0" },
        { "check", "album", "--jobs", "two" },
        { "check", "album", "--jobs", "-2" },
        { "check", "album", "--jobs", "2.5" },
        { "check", "album", "--jobs", "+2" },
        { "check", "album", "--jobs", "" },
        { "check", "album", "-j" },
        { "check", "album", "-j", "99999999999" },
        { "render", "in.wav", "-o", "--force" },
        { "render", "in.wav", "-o", "-" },
        { "render", "in.wav", "-o", "out.aiff" },
        { "render", "in.wav", "-o", "out.mp3" },
        { "demo" },
    };
    for (const auto& args : bad)
    {
        const auto r = parseArguments (args);
        std::string line;
        for (const auto& a : args)
            line += a + " ";
        EXPECT_NE (r.error, "") << line;
    }
}

// The many-file table: each file's six states, READY count, true peak, PLR and
// streamed peak stand under their titles, whatever the name's characters.
namespace
{
/** The options a text names: words that start with one or two dashes and a letter. */
std::set<std::string> optionsNamed (const std::string& text)
{
    static const std::regex option (R"((^|[\s\[|,"(])(--?[a-z][a-z-]*))");
    std::set<std::string> found;
    for (std::sregex_iterator i (text.begin(), text.end(), option), end; i != end; ++i)
        found.insert ((*i)[2]);
    return found;
}

/** The whole numbers in a text. */
std::set<std::string> numbersIn (const std::string& text)
{
    static const std::regex number (R"(\b[0-9]+\b)");
    std::set<std::string> found;
    for (std::sregex_iterator i (text.begin(), text.end(), number), end; i != end; ++i)
        found.insert (i->str());
    return found;
}
} // namespace

// The manual page is written by hand: it must keep naming what `kalvo help` names.
TEST (ToolManual, NamesTheCommandsOptionsAndExitCodesTheHelpNames)
{
    std::ifstream file (KALVO_MAN_PAGE);
    ASSERT_TRUE (file.good()) << KALVO_MAN_PAGE;
    std::ostringstream text;
    text << file.rdbuf();
    auto page = text.str();
    // Plain text of the page: roff's dashes are \-, its font changes \fB, \fI, \fR, \fP.
    page = std::regex_replace (page, std::regex (R"(\\-)"), "-");
    page = std::regex_replace (page, std::regex (R"(\\f[BIRP])"), "");
    const auto help = usageText();

    const auto inHelp = optionsNamed (help);
    EXPECT_EQ (optionsNamed (page), inHelp);
    for (const char* option : { "-o", "--output", "--finish", "--state", "--json", "--version", "--help", "-h" })
        EXPECT_EQ (inHelp.count (option), 1u) << option;

    for (const char* command : { "render", "check", "demo", "help" })
    {
        EXPECT_NE (help.find (std::string ("  kalvo ") + command + " "), std::string::npos) << command;
        EXPECT_NE (page.find (std::string ("\n.B kalvo ") + command + "\n"), std::string::npos) << command;
    }

    const auto codesInHelp = numbersIn (help.substr (help.find ("exit codes:")));
    const auto section = page.substr (page.find (".SH EXIT STATUS"));
    std::string codeLines;
    std::istringstream lines (section.substr (0, section.find (".SH", 1)));
    for (std::string line; std::getline (lines, line);)
        if (line.rfind (".B ", 0) == 0 || line.rfind (".BR ", 0) == 0)
            codeLines += line + "\n";
    EXPECT_EQ (numbersIn (codeLines), codesInHelp);
    EXPECT_EQ (codesInHelp, (std::set<std::string> { "0", "1", "2", "129", "130", "143" }));
    EXPECT_NE (page.find (".SH EXAMPLES"), std::string::npos);
}

TEST (ToolReport, SummaryLineHoldsEachFigureUnderItsTitle)
{
    kt07ui::ReadyInputs in;
    in.report.truePeakDb = -1.04f;
    in.report.plrDb = 8.26f;
    in.report.streamedPeakDb = 0.32f;
    kt07ui::ReadyVerdicts v;
    for (const auto state : { kt07ui::Row::ok, kt07ui::Row::check, kt07ui::Row::listening, kt07ui::Row::ok, kt07ui::Row::ok, kt07ui::Row::check })
        v.rows.push_back ({ "title", "message", state, kt07ui::Row::hearNone });

    const std::string name = "Ünïcode ß.wav";
    const auto width = textWidth (name);
    EXPECT_EQ (width, 13u);
    const auto header = juce::String::fromUTF8 (summaryHeader (width).c_str());
    const auto line = juce::String::fromUTF8 (summaryLine (name, width, in, v, -12.04).c_str());
    EXPECT_TRUE (juce::String::fromUTF8 (summaryLine (name, width, in, v).c_str()).endsWith (" none\n")) << "no loudness measured";
    EXPECT_TRUE (line.startsWith (juce::String::fromUTF8 (name.c_str()) + "  ")) << line;
    EXPECT_TRUE (line.endsWith ("\n") && header.endsWith ("\n"));

    const std::pair<const char*, const char*> columns[] = {
        { "PEAKS", "OK " },
        { "LOW END", "CHECK " },
        { "TONE", "LISTENING " },
        { "HARSHNESS", "OK " },
        { "DYNAMICS", "OK " },
        { "AFTER STREAMING", "CHECK " },
        { "READY", "3/6 " },
        { "TRUE PEAK", "\xe2\x88\x92"
                       "1.0 dBTP " },
        { "PLR", "8.3 dB " },
        { "STREAMED PEAK", "0.3 dBTP " },
        { "LOUDNESS", "\xe2\x88\x92"
                      "12.0 LUFS\n" },
    };
    for (const auto& [title, shown] : columns)
    {
        const int at = header.indexOf (title);
        ASSERT_GT (at, 0) << title;
        EXPECT_TRUE (line.substring (at).startsWith (juce::String::fromUTF8 (shown))) << title << " | " << line;
    }
}

namespace
{
/** A whole file, read the plain way, to compare the tool's output with. */
struct WholeFile
{
    juce::AudioBuffer<float> audio;
    double rate = 0.0;
    bool ok = false;
};

WholeFile readWhole (const juce::File& f)
{
    WholeFile w;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> r (formats.createReaderFor (f));
    if (r == nullptr)
        return w;
    w.audio.setSize (static_cast<int> (r->numChannels), static_cast<int> (r->lengthInSamples));
    r->read (&w.audio, 0, w.audio.getNumSamples(), 0, true, true);
    w.rate = r->sampleRate;
    w.ok = true;
    return w;
}

/** A scratch folder with a few generated mixes. */
struct ToolFixture : ::testing::Test
{
    juce::TemporaryFile scratch;
    juce::File dir;

    void SetUp() override
    {
        dir = scratch.getFile();
        ASSERT_TRUE (dir.createDirectory());
    }
    void TearDown() override { dir.deleteRecursively(); }

    juce::File writeMix (const juce::String& name, int channels, double fs, double seconds, float peak = 0.5f, juce::AudioFormat* format = nullptr, int bits = 32)
    {
        std::vector<float> l, r;
        kalvo::test::musicLike (l, r, fs, seconds, peak);
        juce::AudioBuffer<float> b (channels, static_cast<int> (l.size()));
        b.copyFrom (0, 0, l.data(), b.getNumSamples());
        if (channels > 1)
            b.copyFrom (1, 0, r.data(), b.getNumSamples());
        for (int ch = 2; ch < channels; ++ch)
            b.copyFrom (ch, 0, l.data(), b.getNumSamples());
        const auto f = dir.getChildFile (name);
        juce::WavAudioFormat wav;
        auto out = f.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> w ((format != nullptr ? format : &wav)->createWriterFor (out.release(), fs, static_cast<unsigned> (channels), bits, {}, 0));
        w->writeFromAudioSampleBuffer (b, 0, b.getNumSamples());
        return f;
    }

    int run (std::vector<std::string> args, std::string* printed = nullptr, std::string* errors = nullptr)
    {
        args.push_back ("--quiet");
        std::ostringstream out, err;
        const int code = runTool (args, out, err);
        if (printed != nullptr)
            *printed = out.str();
        if (errors != nullptr)
            *errors = err.str();
        return code;
    }

    std::string path (const juce::String& name) { return dir.getChildFile (name).getFullPathName().toStdString(); }

    /** Nothing but the listed files is left in the folder (no partial output). */
    void expectOnly (std::initializer_list<const char*> names)
    {
        const auto files = dir.findChildFiles (juce::File::findFilesAndDirectories, false, "*");
        juce::StringArray found;
        for (const auto& f : files)
            found.add (f.getFileName());
        found.sort (false);
        juce::StringArray expected;
        for (auto* n : names)
            expected.add (n);
        expected.sort (false);
        EXPECT_EQ (found.joinIntoString (","), expected.joinIntoString (","));
    }

    /** The file's bytes with a change made to them. */
    template <typename Change>
    juce::File rewrite (const juce::File& source, const juce::String& name, Change change)
    {
        juce::MemoryBlock bytes;
        source.loadFileAsData (bytes);
        change (bytes);
        const auto f = dir.getChildFile (name);
        f.replaceWithData (bytes.getData(), bytes.getSize());
        return f;
    }
};

/** Where a WAV file's "data" chunk header starts. */
size_t dataChunkAt (const juce::MemoryBlock& wav)
{
    const auto* b = static_cast<const char*> (wav.getData());
    for (size_t i = 12; i + 8 <= wav.getSize(); ++i)
        if (std::memcmp (b + i, "data", 4) == 0)
            return i;
    return 0;
}

void putLittleEndian32 (juce::MemoryBlock& bytes, size_t at, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        bytes[at + static_cast<size_t> (k)] = static_cast<char> ((v >> (8 * k)) & 0xff);
}
} // namespace

TEST_F (ToolFixture, RenderKeepsLengthRateChannelsAndAlignment)
{
    // Mono with blocks shorter than the latency, stereo with the default blocks;
    // neither length is a whole number of blocks.
    for (int channels : { 1, 2 })
    {
        SCOPED_TRACE (channels);
        const double fs = 48000.0;
        const auto in = writeMix ("in" + juce::String (channels) + ".wav", channels, fs, 2.0, 0.3f);
        const auto outName = "out" + juce::String (channels) + ".wav";
        ASSERT_EQ (run ({ "render", in.getFullPathName().toStdString(), "-o", path (outName), "--finish", "0", "--format", "float", "--block", channels == 1 ? "32" : "512" }), 0);

        const auto original = readWhole (in);
        const auto rendered = readWhole (dir.getChildFile (outName));
        ASSERT_TRUE (rendered.ok);
        EXPECT_EQ (rendered.rate, fs);
        EXPECT_EQ (rendered.audio.getNumChannels(), channels);
        EXPECT_EQ (rendered.audio.getNumSamples(), original.audio.getNumSamples());

        // At finish 0 on a quiet mix the bounce is the mix itself: the best lag is 0.
        int bestLag = 99;
        double best = -1.0;
        for (int lag = -8; lag <= 8; ++lag)
        {
            double sum = 0.0;
            for (int i = 1000; i < original.audio.getNumSamples() - 1000; ++i)
                sum += double (original.audio.getSample (0, i)) * rendered.audio.getSample (0, i + lag);
            if (sum > best)
            {
                best = sum;
                bestLag = lag;
            }
        }
        EXPECT_EQ (bestLag, 0);
        // The end is the mix's own end, not the flushed latency's silence.
        EXPECT_GT (rendered.audio.getMagnitude (0, rendered.audio.getNumSamples() - 64, 64), 0.01f);
    }
}

TEST_F (ToolFixture, LearnPassJsonAndStateRoundTrip)
{
    const auto in = writeMix ("song.wav", 2, 48000.0, 4.0, 0.99f);

    // With the learn pass the level is learned before the bounce.
    std::string printed;
    ASSERT_EQ (run ({ "check", in.getFullPathName().toStdString(), "--finish", "8", "--json", path ("a.json"), "--save-state", path ("a.state") }, &printed), 0);
    const auto json = juce::JSON::parse (dir.getChildFile ("a.json").loadFileAsString());
    ASSERT_TRUE (json.isObject()) << "well-formed JSON";
    EXPECT_FALSE (static_cast<bool> (json["learnedInBounce"]));
    EXPECT_NEAR (static_cast<double> (json["report"]["seconds"]), 4.0, 0.01);

    // The rows in the JSON are the rows printed.
    const auto* rows = json["rows"].getArray();
    ASSERT_NE (rows, nullptr);
    ASSERT_EQ (rows->size(), 6);
    for (const auto& row : *rows)
    {
        EXPECT_TRUE (juce::String (printed).contains (row["message"].toString())) << row["message"].toString();
        EXPECT_TRUE (juce::String (printed).contains (row["title"].toString())) << row["title"].toString();
    }
    EXPECT_TRUE (juce::String (printed).contains (json["statusLine"].toString()));
    EXPECT_TRUE (juce::String (printed).contains ("bounce pass: 4.0 s of audio"));
    EXPECT_TRUE (juce::String (printed).contains ("total: 4.0 s of audio"));

    // The hot mix moved the trim, and the saved state says so and loads anywhere.
    juce::MemoryBlock state;
    ASSERT_TRUE (dir.getChildFile ("a.state").loadFileAsData (state));
    KT07AudioProcessor p;
    p.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    EXPECT_NEAR (kalvo::test::getParam (p, "finish"), 8.0f, 1e-4f);
    EXPECT_NEAR (kalvo::test::getParam (p, "inTrim"), -1.9f, 0.051f);
    EXPECT_EQ (p.learnState.load(), 2);

    // Without a learn pass the level is learned in the bounce, and the bounce keeps
    // the trim it started with: the state saved is the one that was used.
    ASSERT_EQ (run ({ "check", in.getFullPathName().toStdString(), "--no-learn-pass", "--json", path ("b.json"), "--save-state", path ("b.state") }), 0);
    EXPECT_TRUE (static_cast<bool> (juce::JSON::parse (dir.getChildFile ("b.json").loadFileAsString())["learnedInBounce"]));
    juce::MemoryBlock bState;
    ASSERT_TRUE (dir.getChildFile ("b.state").loadFileAsData (bState));
    KT07AudioProcessor b;
    b.setStateInformation (bState.getData(), static_cast<int> (bState.getSize()));
    EXPECT_FLOAT_EQ (kalvo::test::getParam (b, "inTrim"), 0.0f);

    // A state with a learned level needs no play-through.
    ASSERT_EQ (run ({ "check", in.getFullPathName().toStdString(), "--state", path ("a.state"), "--save-state", path ("c.state") }, &printed), 0);
    EXPECT_TRUE (juce::String (printed).contains ("learn pass: skipped, the state holds a learned level\nbounce pass: 4.0 s"));
    juce::MemoryBlock again;
    ASSERT_TRUE (dir.getChildFile ("c.state").loadFileAsData (again));
    KT07AudioProcessor q;
    q.setStateInformation (again.getData(), static_cast<int> (again.getSize()));
    EXPECT_NEAR (kalvo::test::getParam (q, "finish"), 8.0f, 1e-4f);
    EXPECT_NEAR (kalvo::test::getParam (q, "inTrim"), -1.9f, 0.051f);
}

TEST_F (ToolFixture, OptionsWinOverTheStateAndTheSavedStateHoldsWhatWasUsed)
{
    // A hot mix, so that the automatic trim has something to do (it moves IN to
    // -1.9 dB when nothing fixes it).
    const auto song = writeMix ("hot.wav", 2, 48000.0, 1.0, 0.99f).getFullPathName().toStdString();

    // A session saved with Rock selected and every knob moved away from it, the
    // level learned, IN at -6 dB.
    {
        KT07AudioProcessor p;
        p.setCurrentProgram (3);
        kalvo::test::setParam (p, "finish", 2.0f);
        kalvo::test::setParam (p, "balance", 4.0f);
        kalvo::test::setParam (p, "bounceFor", 1.0f);
        kalvo::test::setParam (p, "saturate", 1.0f);
        kalvo::test::setParam (p, "inTrim", -6.0f);
        juce::MemoryBlock bytes;
        p.getStateInformation (bytes);
        auto xml = juce::AudioProcessor::getXmlFromBinary (bytes.getData(), static_cast<int> (bytes.getSize()));
        ASSERT_NE (xml, nullptr);
        xml->setAttribute ("calTrimDb", -4.0);
        xml->setAttribute ("calSongLufs", -14.0);
        juce::AudioProcessor::copyXmlToBinary (*xml, bytes);
        ASSERT_TRUE (dir.getChildFile ("rock.state").replaceWithData (bytes.getData(), bytes.getSize()));
    }

    struct Values
    {
        float finish, balance, bounceFor, saturate, inTrim;
        int program;
    };
    struct Case
    {
        std::vector<std::string> options;
        Values fresh; // without --state
        Values overState; // with the Rock state above
    };
    const Values defaults { 5.0f, 0.0f, 0.0f, 0.0f, -1.9f, 0 };
    const Values rock { 2.0f, 4.0f, 1.0f, 1.0f, -6.0f, 3 };
    const auto with = [] (Values v, auto change)
    {
        change (v);
        return v;
    };
    const Case cases[] = {
        { {}, defaults, rock },
        { { "--finish", "7.5" }, with (defaults, [] (Values& v)
                                       { v.finish = 7.5f; }),
          with (rock, [] (Values& v)
                { v.finish = 7.5f; }) },
        { { "--balance", "-2.5" }, with (defaults, [] (Values& v)
                                         { v.balance = -2.5f; }),
          with (rock, [] (Values& v)
                { v.balance = -2.5f; }) },
        { { "--for", "mastering" }, with (defaults, [] (Values& v)
                                          { v.bounceFor = 1.0f; }),
          rock },
        { { "--for", "streaming" }, defaults, with (rock, [] (Values& v)
                                                    { v.bounceFor = 0.0f; }) },
        { { "--saturate", "off" }, defaults, with (rock, [] (Values& v)
                                                   { v.saturate = 0.0f; }) },
        { { "--saturate", "on" }, with (defaults, [] (Values& v)
                                        { v.saturate = 1.0f; }),
          rock },
        // A fixed trim: the automatic trim does not move it, the state does not either.
        { { "--trim", "-3" }, with (defaults, [] (Values& v)
                                    { v.inTrim = -3.0f; }),
          with (rock, [] (Values& v)
                { v.inTrim = -3.0f; }) },
        { { "--trim", "0" }, with (defaults, [] (Values& v)
                                   { v.inTrim = 0.0f; }),
          with (rock, [] (Values& v)
                { v.inTrim = 0.0f; }) },
        // Rock is already selected in the state: its values apply all the same.
        { { "--program", "rock" }, { 5.0f, -2.0f, 0.0f, 0.0f, -1.9f, 3 }, { 5.0f, -2.0f, 0.0f, 1.0f, -6.0f, 3 } },
        { { "--program", "To Mastering", "--finish", "9", "--for", "streaming" }, { 9.0f, 0.0f, 0.0f, 0.0f, -1.9f, 7 }, { 9.0f, 0.0f, 0.0f, 1.0f, -6.0f, 7 } },
    };

    int n = 0;
    for (const auto& c : cases)
        for (const bool overState : { false, true })
        {
            std::string line = overState ? "--state rock.state" : "(no state)";
            for (const auto& o : c.options)
                line += " " + o;
            SCOPED_TRACE (line);

            const auto saved = path ("saved" + juce::String (n++) + ".state");
            std::vector<std::string> args { "check", song, "--save-state", saved };
            if (overState)
                args.insert (args.end(), { "--state", path ("rock.state") });
            args.insert (args.end(), c.options.begin(), c.options.end());
            std::string errors;
            ASSERT_EQ (run (args, nullptr, &errors), 0) << errors;

            juce::MemoryBlock bytes;
            ASSERT_TRUE (juce::File (saved).loadFileAsData (bytes));
            KT07AudioProcessor p;
            p.setStateInformation (bytes.getData(), static_cast<int> (bytes.getSize()));
            const auto& want = overState ? c.overState : c.fresh;
            EXPECT_NEAR (kalvo::test::getParam (p, "finish"), want.finish, 1e-4f);
            EXPECT_NEAR (kalvo::test::getParam (p, "balance"), want.balance, 1e-4f);
            EXPECT_EQ (kalvo::test::getParam (p, "bounceFor"), want.bounceFor);
            EXPECT_EQ (kalvo::test::getParam (p, "saturate"), want.saturate);
            EXPECT_NEAR (kalvo::test::getParam (p, "inTrim"), want.inTrim, 0.051f);
            EXPECT_EQ (p.getCurrentProgram(), want.program);
        }
}

// A session saved while the plug-in was bypassed: the run still finishes the mix
// and reports on it, rather than writing the dry mix and showing the report from
// before the render; the state saved says what the run used.
TEST_F (ToolFixture, ABypassSavedInTheStateDoesNotLeaveTheMixUnfinished)
{
    const auto in = writeMix ("mix.wav", 2, 48000.0, 1.0, 0.5f);
    {
        KT07AudioProcessor p;
        kalvo::test::setParam (p, "bypass", 1.0f);
        juce::MemoryBlock bytes;
        p.getStateInformation (bytes);
        ASSERT_TRUE (dir.getChildFile ("bypassed.state").replaceWithData (bytes.getData(), bytes.getSize()));
    }

    ASSERT_EQ (run ({ "render", in.getFullPathName().toStdString(), "-o", path ("out.wav"), "--format", "float", "--finish", "10", "--state", path ("bypassed.state"), "--json", path ("r.json"), "--save-state", path ("used.state") }), 0);

    const auto json = juce::JSON::parse (dir.getChildFile ("r.json").loadFileAsString());
    EXPECT_NEAR (static_cast<double> (json["report"]["seconds"]), 1.0, 0.01);
    EXPECT_GT (static_cast<double> (json["report"]["truePeakDb"]), -20.0);

    const auto original = readWhole (in);
    const auto rendered = readWhole (dir.getChildFile ("out.wav"));
    ASSERT_EQ (rendered.audio.getNumSamples(), original.audio.getNumSamples());
    float largestChange = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < original.audio.getNumSamples(); ++i)
            largestChange = std::max (largestChange, std::abs (rendered.audio.getSample (ch, i) - original.audio.getSample (ch, i)));
    EXPECT_GT (largestChange, 0.01f) << "the mix was finished, not passed through";

    juce::MemoryBlock used;
    ASSERT_TRUE (dir.getChildFile ("used.state").loadFileAsData (used));
    KT07AudioProcessor q;
    q.setStateInformation (used.getData(), static_cast<int> (used.getSize()));
    EXPECT_EQ (kalvo::test::getParam (q, "bypass"), 0.0f);
    EXPECT_NEAR (kalvo::test::getParam (q, "finish"), 10.0f, 1e-4f);
}

TEST_F (ToolFixture, BadInputGetsOneLineAndNoPartialOutput)
{
    const auto good = writeMix ("good.wav", 2, 48000.0, 0.5);
    writeMix ("three.wav", 3, 44100.0, 0.5);
    writeMix ("slow.wav", 2, 16000.0, 0.5);
    dir.getChildFile ("text.wav").replaceWithText ("not audio at all");
    dir.getChildFile ("zero.wav").create();
    dir.getChildFile ("folder").createDirectory();
    dir.getChildFile ("exists.wav").replaceWithText ("keep me");
    {
        juce::WavAudioFormat wav;
        auto out = dir.getChildFile ("empty.wav").createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> w (wav.createWriterFor (out.release(), 44100.0, 2, 24, {}, 0));
    }
    const auto link = dir.getChildFile ("link.wav");
    ASSERT_TRUE (good.createSymbolicLink (link, false));
    ASSERT_TRUE (dir.createSymbolicLink (dir.getChildFile ("linked"), false));
    const auto pipe = dir.getChildFile ("pipe").getFullPathName().toStdString();
    ASSERT_EQ (::mkfifo (pipe.c_str(), 0644), 0);
    const bool asRoot = geteuid() == 0; // permissions do not stop root
    const auto locked = writeMix ("locked.wav", 2, 44100.0, 0.5);
    locked.setReadOnly (true);
    ::chmod (locked.getFullPathName().toRawUTF8(), 0);

    struct Case
    {
        std::vector<std::string> args;
        const char* mentions;
        int code;
    };
    const auto g = good.getFullPathName().toStdString();
    const auto out = path ("out.wav");
    std::vector<Case> cases = {
        { { "render", path ("missing.wav"), "-o", out }, "missing.wav: no such file", 1 },
        { { "render", path ("folder"), "-o", out }, "folder: is a directory", 1 },
        { { "render", path ("text.wav"), "-o", out }, "text.wav: not an audio file", 1 },
        { { "render", path ("zero.wav"), "-o", out }, "zero.wav: is empty (0 bytes)", 1 },
        { { "render", path ("empty.wav"), "-o", out }, "empty.wav: holds no samples", 1 },
        { { "render", path ("three.wav"), "-o", out }, "three.wav: has 3 channels", 1 },
        { { "render", path ("slow.wav"), "-o", out }, "slow.wav: has a sample rate of 16000 Hz", 1 },
        { { "render", g, "-o", path ("nowhere/out.wav") }, "out.wav: cannot be written", 1 },
        { { "render", g, "-o", path ("exists.wav") }, "exists.wav: already exists", 1 },
        { { "render", g, "-o", path ("folder") }, "folder: is a directory", 1 },
        { { "render", g, "-o", g }, "is the input file", 1 },
        { { "check", g, "--json", path ("folder") }, "folder: is a directory", 1 },
        { { "check", g, "--state", path ("missing.state") }, "missing.state: cannot be read", 1 },
        // Bytes that are not a state are refused, not ignored (once for many files).
        { { "check", g, "--state", path ("text.wav") }, "text.wav: is not a saved state", 1 },
        { { "check", g, g, "--state", path ("text.wav") }, "text.wav: is not a saved state", 1 },
        // An extra file never replaces the input or the output, even with --force,
        // nor does the output replace the input through a link.
        { { "check", g, "--save-state", g, "--force" }, "good.wav: is an input file", 1 },
        { { "render", g, "-o", out, "--json", out, "--force" }, "out.wav: is the output file", 1 },
        { { "check", g, "--state", path ("exists.wav"), "--json", path ("exists.wav"), "--force" }, "exists.wav: is the --state file", 1 },
        { { "render", link.getFullPathName().toStdString(), "-o", g, "--force" }, "good.wav: is the input file", 1 },
        // The same new name through a linked folder is the same file.
        { { "render", g, "-o", path ("new.wav"), "--json", path ("linked/new.wav") }, "new.wav: is the output file", 1 },
        // A pipe (or a device) is neither read nor replaced by a plain file.
        { { "render", pipe, "-o", out }, "pipe: is a pipe or a device, not a file", 1 },
        { { "render", g, "-o", pipe, "--force" }, "pipe: is a pipe or a device, not a file", 1 },
        { { "check", g, "--json", pipe, "--force" }, "pipe: is a pipe or a device, not a file", 1 },
        { { "check", g, "--state", pipe }, "pipe: cannot be read as a saved state", 1 },
        // A place that takes no file is found before the work, not after it.
        { { "check", g, "--json", "/proc/kalvo-nowhere.json" }, "kalvo-nowhere.json: cannot be written (", 1 },
        { { "check", g, "--frobnicate" }, "unknown option '--frobnicate'", 2 },
        { { "check", g, "--finish", "12" }, "--finish needs a number from 0 to 10", 2 },
        { { "check", g, g, "--jobs", "0" }, "--jobs needs a whole number of files at once, 1 or more", 2 },
        { { "check", g, g, "-j", "many" }, "-j needs a whole number of files at once, 1 or more", 2 },
    };
    if (! asRoot)
        cases.push_back ({ { "render", locked.getFullPathName().toStdString(), "-o", out }, "locked.wav: cannot be read (", 1 });

    for (const auto& c : cases)
    {
        std::string printed, errors;
        EXPECT_EQ (run (c.args, &printed, &errors), c.code) << c.mentions;
        EXPECT_EQ (printed, "") << c.mentions;
        EXPECT_TRUE (juce::String (errors).contains (c.mentions)) << errors;
        EXPECT_TRUE (juce::String (errors).startsWith ("kalvo: ")) << errors;
        if (c.code == 1)
        {
            EXPECT_EQ (juce::StringArray::fromLines (juce::String (errors).trimEnd()).size(), 1) << errors;
        }
    }

    ::chmod (locked.getFullPathName().toRawUTF8(), 0644);
    expectOnly ({ "good.wav", "link.wav", "linked", "pipe", "three.wav", "slow.wav", "text.wav", "zero.wav", "folder", "exists.wav", "empty.wav", "locked.wav" });
    EXPECT_EQ (readWhole (good).audio.getNumSamples(), 24000);
    struct stat pipeStat = {};
    EXPECT_TRUE (::stat (pipe.c_str(), &pipeStat) == 0 && S_ISFIFO (pipeStat.st_mode));
    EXPECT_EQ (dir.getChildFile ("exists.wav").loadFileAsString(), "keep me");

    // --force replaces an existing output, which keeps its permissions.
    const auto exists = dir.getChildFile ("exists.wav").getFullPathName();
    ::chmod (exists.toRawUTF8(), 0640);
    EXPECT_EQ (run ({ "render", g, "-o", path ("exists.wav"), "--force" }), 0);
    EXPECT_TRUE (readWhole (dir.getChildFile ("exists.wav")).ok);
    struct stat mode = {};
    ASSERT_EQ (::stat (exists.toRawUTF8(), &mode), 0);
    EXPECT_EQ (mode.st_mode & 0777, 0640u);
}

TEST_F (ToolFixture, AFileIsReadToItsTrueEndAndNeverPadded)
{
    // One second of 24-bit stereo: 48000 frames of 6 bytes.
    const auto whole = writeMix ("whole.wav", 2, 48000.0, 1.0, 0.5f, nullptr, 24);
    const auto cut = rewrite (whole, "cut.wav", [] (juce::MemoryBlock& b)
                              { b.setSize (b.getSize() - 1000 * 6 - 2); });
    const auto piped = rewrite (whole, "piped.wav", [] (juce::MemoryBlock& b)
                                {
                                    putLittleEndian32 (b, 4, 0xffffffffu);
                                    putLittleEndian32 (b, dataChunkAt (b) + 4, 0xffffffffu); });

    juce::AiffAudioFormat aiff;
    const auto aiffCut = rewrite (writeMix ("whole.aiff", 2, 48000.0, 1.0, 0.5f, &aiff, 24), "cut.aiff", [] (juce::MemoryBlock& b)
                                  { b.setSize (b.getSize() - 1000 * 6 - 2); });

    // A FLAC file cut inside its last frame (blocks of 4096 frames: 11 whole ones).
    juce::FlacAudioFormat flac;
    const auto flacWhole = writeMix ("whole.flac", 2, 48000.0, 1.0, 0.5f, &flac, 24);
    const auto flacCut = rewrite (flacWhole, "cut.flac", [] (juce::MemoryBlock& b)
                                  { b.setSize (b.getSize() - 100); });

    struct Case
    {
        juce::File input;
        const char* mentions;
        int frames;
    };
    const Case cases[] = {
        { cut, "cut.wav: its header claims 48000 frames (1.0 s) but the file ends earlier; read to its true end: 46999 frames (0.98 s)", 46999 },
        { piped, "piped.wav: its header gives no length (a file written to a pipe?); read to its true end: 48000 frames (1.00 s)", 48000 },
        { aiffCut, "cut.aiff: its header claims 48000 frames (1.0 s) but the file ends earlier; read to its true end: 46999 frames (0.98 s)", 46999 },
        { flacCut, "cut.flac: its header claims 48000 frames (1.0 s) but the file ends earlier; read to its true end: 45056 frames (0.94 s)", 45056 },
        { flacWhole, nullptr, 48000 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.input.getFileName());
        const auto out = path ("out-" + c.input.getFileName() + ".wav");
        std::string printed, errors;
        ASSERT_EQ (run ({ "render", c.input.getFullPathName().toStdString(), "-o", out, "--json", out + ".json" }, &printed, &errors), 0) << errors;
        if (c.mentions != nullptr)
        {
            EXPECT_EQ (errors, std::string ("kalvo: ") + dir.getFullPathName().toStdString() + "/" + c.mentions + "\n");
            EXPECT_NE (juce::JSON::parse (juce::File (out + ".json").loadFileAsString())["note"].toString(), "");
        }
        else
        {
            EXPECT_EQ (errors, "");
        }

        const auto rendered = readWhole (juce::File (out));
        EXPECT_EQ (rendered.audio.getNumSamples(), c.frames);
        const auto json = juce::JSON::parse (juce::File (out + ".json").loadFileAsString());
        EXPECT_NEAR (static_cast<double> (json["passes"][1]["audioSeconds"]), c.frames / 48000.0, 1e-6);
    }
    expectOnly ({ "whole.wav", "cut.wav", "piped.wav", "whole.aiff", "cut.aiff", "out-cut.aiff.wav", "out-cut.aiff.wav.json", "whole.flac", "cut.flac", "out-cut.wav.wav", "out-piped.wav.wav", "out-cut.flac.wav", "out-whole.flac.wav", "out-cut.wav.wav.json", "out-piped.wav.wav.json", "out-cut.flac.wav.json", "out-whole.flac.wav.json" });
}

TEST_F (ToolFixture, ManyFilesOneLineEachAndABadOneDoesNotStopTheOthers)
{
    // A folder in name order (numbers count as numbers), with a broken file in the
    // middle, a name in capitals that is checked all the same, and a hidden file
    // and a text file that are not audio files to check.
    const auto album = dir.getChildFile ("album");
    album.createDirectory();
    {
        writeMix ("a.wav", 2, 48000.0, 1.0).moveFileTo (album.getChildFile ("1 first.wav"));
        writeMix ("b.wav", 1, 48000.0, 1.0).moveFileTo (album.getChildFile ("10 last.wav"));
        writeMix ("c.wav", 2, 44100.0, 1.0).moveFileTo (album.getChildFile ("3 LOUD.WAV"));
    }
    album.getChildFile ("2 broken.wav").replaceWithText ("RIFF but not really");
    album.getChildFile (".hidden.wav").replaceWithText ("never looked at");
    album.getChildFile ("notes.txt").replaceWithText ("mix notes");
    const auto single = writeMix ("single.wav", 2, 48000.0, 1.0);

    std::string printed, errors;
    EXPECT_EQ (run ({ "check", path ("album"), path ("missing.wav"), single.getFullPathName().toStdString(), "--json", path ("all.json") }, &printed, &errors), 1);

    const auto lines = juce::StringArray::fromLines (juce::String (printed));
    ASSERT_GE (lines.size(), 7) << printed;
    EXPECT_TRUE (lines[0].startsWith ("FILE")) << printed;
    EXPECT_TRUE (lines[0].contains ("PEAKS") && lines[0].contains ("AFTER STREAMING") && lines[0].contains ("READY") && lines[0].contains ("STREAMED PEAK"));
    EXPECT_TRUE (lines[1].startsWith (path ("album/1 first.wav"))) << printed;
    EXPECT_TRUE (lines[2].startsWith (path ("album/3 LOUD.WAV"))) << printed;
    EXPECT_TRUE (lines[3].startsWith (path ("album/10 last.wav"))) << printed;
    EXPECT_TRUE (lines[4].startsWith (single.getFullPathName())) << printed;
    for (int i = 1; i <= 4; ++i)
    {
        EXPECT_TRUE (lines[i].contains ("/6 ")) << lines[i];
        EXPECT_TRUE (lines[i].contains (" dBTP")) << lines[i];
    }
    EXPECT_TRUE (printed.find ("6 files: 4 checked, 2 failed\n") != std::string::npos) << printed;

    const auto errorLines = juce::StringArray::fromLines (juce::String (errors).trimEnd());
    ASSERT_EQ (errorLines.size(), 2) << errors;
    EXPECT_TRUE (errorLines[0].contains ("2 broken.wav: not an audio file")) << errors;
    EXPECT_TRUE (errorLines[1].contains ("missing.wav: no such file")) << errors;

    // The JSON is an array in the same order, the failed files with their reason.
    const auto json = juce::JSON::parse (dir.getChildFile ("all.json").loadFileAsString());
    ASSERT_TRUE (json.isArray());
    ASSERT_EQ (json.size(), 6);
    EXPECT_TRUE (json[0]["input"].toString().endsWith ("1 first.wav"));
    EXPECT_TRUE (json[1]["error"].toString().contains ("not an audio file"));
    EXPECT_TRUE (json[2]["input"].toString().endsWith ("3 LOUD.WAV"));
    EXPECT_TRUE (json[3]["input"].toString().endsWith ("10 last.wav"));
    EXPECT_EQ (json[3]["rows"].size(), 6);
    EXPECT_TRUE (json[4]["error"].toString().contains ("no such file"));
    EXPECT_TRUE (json[5]["input"].toString().endsWith ("single.wav"));

    // Nothing failed: exit 0.
    EXPECT_EQ (run ({ "check", single.getFullPathName().toStdString(), single.getFullPathName().toStdString() }, &printed), 0);
    EXPECT_TRUE (printed.find ("2 files: 2 checked, 0 failed\n") != std::string::npos) << printed;
}

namespace
{
/** The built tool, beside this test program in the build tree. */
juce::File toolBinary()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getParentDirectory().getChildFile ("tools/kalvo");
}

/** Starts the built tool as a child process, its files set up by `actions`;
    -1 when it could not start. */
pid_t spawnTool (const std::vector<std::string>& args, const posix_spawn_file_actions_t& actions)
{
    std::vector<std::string> all { toolBinary().getFullPathName().toStdString() };
    all.insert (all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back (a.data());
    argv.push_back (nullptr);

    pid_t pid = -1;
    if (posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

/** Starts the tool as a child process with its stderr going to a file. */
pid_t startTool (const std::vector<std::string>& args, const juce::File& errors)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 2, errors.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const auto pid = spawnTool (args, actions);
    posix_spawn_file_actions_destroy (&actions);
    return pid;
}
} // namespace

namespace
{
/** Runs the tool with its stdout and stderr on a terminal of its own, as a user
    at a prompt does, and returns the lines the terminal shows at the end: a
    carriage return starts its line again, later text covers the earlier.
    Nothing when this system gives no terminal. */
std::optional<std::vector<std::string>> onATerminal (const std::vector<std::string>& args, std::string& raw)
{
    int controller = -1, terminal = -1;
    if (::openpty (&controller, &terminal, nullptr, nullptr, nullptr) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, terminal, 1);
    posix_spawn_file_actions_adddup2 (&actions, terminal, 2);
    posix_spawn_file_actions_addclose (&actions, controller);
    const pid_t pid = spawnTool (args, actions);
    const bool started = pid > 0;
    posix_spawn_file_actions_destroy (&actions);
    ::close (terminal);

    // Read as it comes (the terminal holds only a few kilobytes), until the
    // tool has closed its side.
    char chunk[4096];
    for (ssize_t n; started && (n = ::read (controller, chunk, sizeof chunk)) > 0;)
        raw.append (chunk, static_cast<size_t> (n));
    ::close (controller);
    int status = 0;
    if (started)
        ::waitpid (pid, &status, 0);

    std::vector<std::string> screen { "" };
    size_t column = 0;
    for (const char c : raw)
    {
        if (c == '\r')
            column = 0;
        else if (c == '\n')
        {
            screen.emplace_back();
            column = 0;
        }
        else
        {
            auto& line = screen.back();
            if (column < line.size())
                line[column] = c;
            else
                line.push_back (c);
            ++column;
        }
    }
    for (auto& line : screen)
        line.erase (line.find_last_not_of (' ') + 1);
    return screen;
}

} // namespace

// Checked at a terminal, many files still give one line each: a pass's progress
// bar, shown while it runs, is gone from the screen once the file's line comes;
// checked side by side, the one line that counts the files is gone as well.
TEST_F (ToolFixture, ManyFilesAtATerminalKeepOneLineEach)
{
    ASSERT_TRUE (toolBinary().existsAsFile()) << toolBinary().getFullPathName();
    const auto a = writeMix ("a.wav", 2, 44100.0, 1.0).getFullPathName().toStdString();
    const auto b = writeMix ("b.wav", 1, 48000.0, 1.0).getFullPathName().toStdString();
    dir.getChildFile ("bad.wav").replaceWithText ("not audio");

    struct Row
    {
        const char* jobs;
        const char* shownWhileItRuns;
        const char* neverShown;
    };
    for (const auto& row : { Row { "1", "Bouncing", "Checking" }, Row { "3", "Checking 0/3", "Bouncing" } })
    {
        SCOPED_TRACE (std::string ("--jobs ") + row.jobs);
        std::string raw;
        const auto shownAtTerminal = onATerminal ({ "check", a, path ("bad.wav"), b, "--jobs", row.jobs }, raw);
        if (! shownAtTerminal)
            GTEST_SKIP() << "no pseudo-terminal here";
        const auto& screen = *shownAtTerminal;
        std::string shown;
        for (const auto& line : screen)
            shown += line + "\n";
        EXPECT_NE (raw.find (row.shownWhileItRuns), std::string::npos) << raw;
        EXPECT_EQ (raw.find (row.neverShown), std::string::npos) << raw;
        ASSERT_GE (screen.size(), 7u) << shown;
        EXPECT_EQ (screen[0].rfind ("FILE", 0), 0u) << shown;
        EXPECT_EQ (screen[1].rfind (a, 0), 0u) << shown;
        EXPECT_EQ (screen[2], "kalvo: " + path ("bad.wav") + ": not an audio file this tool can read (WAV, RF64, W64, AIFF, CAF, FLAC, Ogg Vorbis, Opus or MP3)") << shown;
        EXPECT_EQ (screen[3].rfind (b, 0), 0u) << shown;
        EXPECT_EQ (screen[4], "") << shown;
        EXPECT_EQ (screen[5], "3 files: 2 checked, 1 failed") << shown;
    }
}

TEST_F (ToolFixture, ASignalDuringARenderRemovesTheUnfinishedOutput)
{
    ASSERT_TRUE (toolBinary().existsAsFile()) << toolBinary().getFullPathName();
    const auto in = writeMix ("long.wav", 1, 22050.0, 30.0).getFullPathName().toStdString();
    const auto logs = juce::File::createTempFile (".log");

    // Sent once, or twice at once as `timeout` and a process group do: the second
    // ends the program straight away, with the same line and no file left. A
    // signal ignored when the tool starts (nohup) stays ignored.
    struct Row
    {
        int sig, copies;
        bool ignored;
    };
    for (const auto& row : { Row { SIGINT, 1, false }, Row { SIGTERM, 1, false }, Row { SIGHUP, 1, false }, Row { SIGINT, 2, false }, Row { SIGTERM, 2, false }, Row { SIGHUP, 1, true } })
    {
        const int sig = row.sig;
        SCOPED_TRACE (std::to_string (sig) + " x" + std::to_string (row.copies) + (row.ignored ? " ignored" : ""));
        const auto previous = std::signal (sig, row.ignored ? SIG_IGN : SIG_DFL);
        const pid_t pid = startTool ({ "render", in, "-o", path ("out.wav"), "--no-learn-pass", "--quiet" }, logs);
        std::signal (sig, previous);
        ASSERT_GT (pid, 0);

        // Wait until the bounce is being written (the file grows past its
        // header), then stop it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
        bool writing = false;
        while (! writing && std::chrono::steady_clock::now() < deadline)
        {
            const auto partial = dir.findChildFiles (juce::File::findFiles, false, "out.wav.kalvo-partial*");
            writing = partial.size() == 1 && partial[0].getSize() > 65536;
            if (! writing)
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        EXPECT_TRUE (writing);
        for (int i = 0; i < row.copies; ++i)
            kill (pid, sig);
        int status = 0;
        ASSERT_EQ (waitpid (pid, &status, 0), pid);

        ASSERT_TRUE (WIFEXITED (status)) << "the tool ends by itself, with its own code";
        if (row.ignored)
        {
            EXPECT_EQ (WEXITSTATUS (status), 0);
            expectOnly ({ "long.wav", "out.wav" });
            dir.getChildFile ("out.wav").deleteFile();
            continue;
        }
        EXPECT_EQ (WEXITSTATUS (status), 128 + sig);
        const auto said = logs.loadFileAsString();
        EXPECT_EQ (said, juce::String ("kalvo: stopped by ") + (sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM"
                                                                                                          : "SIGHUP")
                             + "; the unfinished output was removed\n");
        expectOnly ({ "long.wav" });
    }
    logs.deleteFile();
}

// Audio beyond 4 GiB, read and written (RF64) by the tool's own file classes. It
// needs about 9 GB of disk and some minutes, so it runs by hand:
//   kalvo_tests --gtest_also_run_disabled_tests --gtest_filter='*BeyondFourGiB*'
TEST_F (ToolFixture, DISABLED_AudioBeyondFourGiBIsReadAndWrittenWhole)
{
    // Stereo 32-bit float: 8 bytes a frame; a million frames past 4 GiB.
    const juce::int64 frames = (juce::int64 (1) << 32) / 8 + 1000000;
    const int blockSize = 65536;
    const auto marker = [] (juce::int64 frame, int channel)
    {
        const auto v = static_cast<float> (frame % 65521) / 65536.0f; // exact in a float
        return channel == 0 ? v : -v;
    };
    const auto big = dir.getChildFile ("big.wav");
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> w (wav.createWriterFor (big.createOutputStream().release(), 48000.0, 2, 32, {}, 0));
        ASSERT_NE (w, nullptr);
        juce::AudioBuffer<float> block (2, blockSize);
        for (juce::int64 pos = 0; pos < frames; pos += blockSize)
        {
            const int n = static_cast<int> (std::min<juce::int64> (blockSize, frames - pos));
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    block.setSample (ch, i, marker (pos + i, ch));
            ASSERT_TRUE (w->writeFromAudioSampleBuffer (block, 0, n));
        }
    }
    ASSERT_GT (big.getSize(), juce::int64 (1) << 32);

    /** Reads a file through the tool's reader, optionally copying it, and checks every frame. */
    const auto readAll = [&] (const juce::File& f, AudioOutput* copy)
    {
        AudioInput in;
        EXPECT_EQ (in.open (f), "");
        EXPECT_EQ (in.getExpectedFrames(), frames);
        juce::AudioBuffer<float> block (2, blockSize);
        juce::int64 total = 0, wrong = 0;
        while (const int n = in.read (block, 0, blockSize))
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    wrong += block.getSample (ch, i) != marker (total + i, ch) ? 1 : 0;
            if (copy != nullptr)
            {
                EXPECT_TRUE (copy->write (block, 0, n));
            }
            total += n;
        }
        EXPECT_EQ (total, frames);
        EXPECT_EQ (wrong, 0);
        EXPECT_EQ (in.getShortfallNote(), "");
    };

    const auto copied = dir.getChildFile ("copy.wav");
    {
        AudioOutput out;
        ASSERT_EQ (out.open (copied, 48000.0, 2, OutputFormat::wavFloat), "");
        readAll (big, &out);
        ASSERT_EQ (out.commit(), "");
    }
    big.deleteFile();
    juce::MemoryBlock head;
    copied.createInputStream()->readIntoMemoryBlock (head, 4);
    EXPECT_EQ (head.toString(), "RF64");
    readAll (copied, nullptr);
}

TEST_F (ToolFixture, EveryReadableFormatIsAccepted)
{
    const auto wav = readWhole (writeMix ("src.wav", 2, 48000.0, 1.0, 0.5f));
    ASSERT_TRUE (wav.ok);

    juce::FlacAudioFormat flac;
    juce::AiffAudioFormat aiff;
    juce::OggVorbisAudioFormat ogg;
    for (juce::AudioFormat* format : std::initializer_list<juce::AudioFormat*> { &flac, &aiff, &ogg })
    {
        const auto f = dir.getChildFile ("src" + format->getFileExtensions()[0]);
        {
            auto out = f.createOutputStream();
            const int bits = format == &ogg ? 16 : 24;
            std::unique_ptr<juce::AudioFormatWriter> w (format->createWriterFor (out.release(), 48000.0, 2, bits, {}, format == &ogg ? 5 : 0));
            ASSERT_NE (w, nullptr) << format->getFormatName();
            w->writeFromAudioSampleBuffer (wav.audio, 0, wav.audio.getNumSamples());
        }
        std::string errors;
        EXPECT_EQ (run ({ "check", f.getFullPathName().toStdString() }, nullptr, &errors), 0) << format->getFormatName();
        EXPECT_EQ (errors, "") << format->getFormatName();
    }
}

// The output is written on its own thread: a write the disk refuses part-way
// (here a file-size limit stands in for a full disk) still ends the run with one
// line and leaves neither the output nor a hidden partial file behind, for WAV
// and FLAC, and the file-size limit's signal does not end the process.
TEST_F (ToolFixture, AWriteTheDiskRefusesGivesOneLineAndNoFile)
{
    const auto mix = writeMix ("mix.wav", 2, 44100.0, 3.0);

    struct rlimit before
    {
    };
    ASSERT_EQ (getrlimit (RLIMIT_FSIZE, &before), 0);
    const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    struct rlimit limited = before;
    limited.rlim_cur = 200 * 1024; // the input (about 1 MB) is written already
    ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &limited), 0);

    for (const char* name : { "out.wav", "out.flac" })
    {
        std::string errors;
        const int code = run ({ "render", mix.getFullPathName().toStdString(), "-o", path (name) }, nullptr, &errors);
        EXPECT_EQ (code, 1) << name;
        EXPECT_NE (errors.find (std::string (name) + ": cannot be written"), std::string::npos) << errors;
        EXPECT_EQ (std::count (errors.begin(), errors.end(), '\n'), 1) << errors;
    }

    setrlimit (RLIMIT_FSIZE, &before);
    std::signal (SIGXFSZ, previousHandler);
    expectOnly ({ "mix.wav" });
}

// The signals' own thread, in a child process (fork, so the child works in this
// test's folder): the process sends itself each signal and waits until it is
// taken, as the tool's loops would.
namespace
{
void stopSelf (int sig)
{
    const bool first = kalvo::tool::interruptSignal() == 0;
    ::kill (::getpid(), sig);
    if (! first) // a second signal changes nothing that can be seen from here
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    for (int i = 0; i < 5000 && first && kalvo::tool::interruptSignal() == 0; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
}

struct ForkedDeathTests
{
    std::string previous = GTEST_FLAG_GET (death_test_style);
    ForkedDeathTests() { GTEST_FLAG_SET (death_test_style, "fast"); }
    ~ForkedDeathTests() { GTEST_FLAG_SET (death_test_style, previous); }
};
} // namespace

TEST_F (ToolFixture, AStopWhileTheOutputIsFlushedOrASecondSignalLeavesNoFile)
{
    using namespace kalvo::tool;
    const ForkedDeathTests forked;
    const auto target = dir.getChildFile ("out.wav");
    const auto startWriting = [&target] (AudioOutput& output)
    {
        juce::AudioBuffer<float> block (2, 4096);
        block.clear();
        return output.open (target, 44100.0, 2, OutputFormat::wav24).empty() && output.write (block, 0, block.getNumSamples());
    };

    // A stop asked for while the finished file is flushed to the disk (seconds
    // for a long file) removes it instead of renaming it.
    EXPECT_EXIT (
        {
            installInterruptHandlers();
            startRun (true);
            AudioOutput output;
            bool ok = startWriting (output);
            stopSelf (SIGINT);
            ok = ok && output.commit().empty() && output.wasStopped() && ! target.exists();
            std::_Exit (ok ? 0 : 1);
        },
        ::testing::ExitedWithCode (0),
        "");
    expectOnly ({});

    // A second signal ends the program at once: the unfinished file goes, the one
    // line is said, the code is the first signal's.
    EXPECT_EXIT (
        {
            installInterruptHandlers();
            startRun (true);
            AudioOutput output;
            startWriting (output);
            stopSelf (SIGTERM);
            stopSelf (SIGINT);
            std::this_thread::sleep_for (std::chrono::seconds (5));
            std::_Exit (1);
        },
        ::testing::ExitedWithCode (128 + SIGTERM),
        "^kalvo: stopped by SIGTERM; the unfinished output was removed\n$");
    expectOnly ({});

    // Once the run's output has its name, a second signal no longer stops it:
    // what is left (the report, the state) completes.
    EXPECT_EXIT (
        {
            installInterruptHandlers();
            startRun (true);
            AudioOutput output;
            bool ok = startWriting (output) && output.commit().empty();
            stopSelf (SIGINT);
            stopSelf (SIGINT);
            ok = ok && writeBytes (dir.getChildFile ("report.json"), "{}", 2, false).empty();
            std::_Exit (ok ? 0 : 1);
        },
        ::testing::ExitedWithCode (0),
        "");
    expectOnly ({ "out.wav", "report.json" });
}

namespace
{
/** libebur128's figures for a whole file: the independent meter the tool's
    loudness is held to. The maxima are polled every 100 ms once each window
    is full. */
struct EbuFigures
{
    double integrated = -120.0, range = 0.0, maxMomentary = -120.0, maxShortTerm = -120.0;
};

EbuFigures ebuFigures (const juce::AudioBuffer<float>& audio, double rate)
{
    const auto channels = static_cast<unsigned> (audio.getNumChannels());
    ebur128_state* st = ebur128_init (channels, static_cast<unsigned long> (rate), EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_M | EBUR128_MODE_S);
    const int hop = static_cast<int> (std::lround (rate / 10.0));
    std::vector<float> interleaved (static_cast<size_t> (hop) * channels);
    EbuFigures f;
    for (int start = 0, hops = 1; start < audio.getNumSamples(); start += hop, ++hops)
    {
        const int n = std::min (hop, audio.getNumSamples() - start);
        for (int i = 0; i < n; ++i)
            for (unsigned ch = 0; ch < channels; ++ch)
                interleaved[static_cast<size_t> (i) * channels + ch] = audio.getSample (static_cast<int> (ch), start + i);
        ebur128_add_frames_float (st, interleaved.data(), static_cast<size_t> (n));
        double v = 0.0;
        if (n == hop && hops >= 4 && ebur128_loudness_momentary (st, &v) == EBUR128_SUCCESS && std::isfinite (v))
            f.maxMomentary = std::max (f.maxMomentary, v);
        if (n == hop && hops >= 30 && ebur128_loudness_shortterm (st, &v) == EBUR128_SUCCESS && std::isfinite (v))
            f.maxShortTerm = std::max (f.maxShortTerm, v);
    }
    ebur128_loudness_global (st, &f.integrated);
    ebur128_loudness_range (st, &f.range);
    ebur128_destroy (&st);
    return f;
}

/** The loudness members of the tool's JSON against libebur128 on the same audio. */
void expectLoudnessLike (const juce::var& json, const EbuFigures& e, const juce::String& what)
{
    EXPECT_NEAR (static_cast<double> (json["integratedLufs"]), e.integrated, 0.1) << what;
    EXPECT_NEAR (static_cast<double> (json["rangeLu"]), e.range, 0.5) << what;
    EXPECT_NEAR (static_cast<double> (json["maxMomentaryLufs"]), e.maxMomentary, 0.1) << what;
    EXPECT_NEAR (static_cast<double> (json["maxShortTermLufs"]), e.maxShortTerm, 0.1) << what;
}

/** A section of a picture holds at least `count` pixels near `colour`. */
int pixelsNear (const juce::Image& image, juce::Rectangle<float> area, juce::Colour colour, int tolerance)
{
    int n = 0;
    const auto a = area.toNearestInt().getIntersection (image.getBounds());
    for (int y = a.getY(); y < a.getBottom(); ++y)
        for (int x = a.getX(); x < a.getRight(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            n += std::max ({ std::abs (p.getRed() - colour.getRed()), std::abs (p.getGreen() - colour.getGreen()), std::abs (p.getBlue() - colour.getBlue()) }) <= tolerance ? 1 : 0;
        }
    return n;
}

} // namespace

// The loudness of the input and of the finished output, in the text and the
// JSON, agree with libebur128 on the same files, at 44.1 and 48 kHz, stereo
// and mono; each service's playback follows from the output's figures.
TEST_F (ToolFixture, LoudnessOfInputAndOutputAgreeWithAnIndependentMeter)
{
    struct Case
    {
        double rate;
        int channels;
        float peak;
    };
    for (const auto c : { Case { 44100.0, 2, 0.9f }, Case { 48000.0, 2, 0.3f }, Case { 48000.0, 1, 0.6f } })
    {
        const juce::String tag = juce::String (static_cast<int> (c.rate)) + "-" + juce::String (c.channels);
        const auto mix = writeMix ("mix-" + tag + ".wav", c.channels, c.rate, 12.0, c.peak);
        std::string printed;
        ASSERT_EQ (run ({ "render", mix.getFullPathName().toStdString(), "-o", path ("out-" + tag + ".wav"), "--format", "float", "--json", path ("r-" + tag + ".json") }, &printed), 0);
        const auto json = juce::JSON::parse (dir.getChildFile ("r-" + tag + ".json").loadFileAsString());
        ASSERT_TRUE (json.isObject());

        const auto in = readWhole (mix);
        const auto out = readWhole (dir.getChildFile ("out-" + tag + ".wav"));
        ASSERT_TRUE (in.ok && out.ok);
        const auto ebuIn = ebuFigures (in.audio, c.rate);
        const auto ebuOut = ebuFigures (out.audio, c.rate);
        expectLoudnessLike (json["loudness"]["input"], ebuIn, "input " + tag);
        expectLoudnessLike (json["loudness"]["output"], ebuOut, "output " + tag);
        if (c.peak < 0.5f)
        {
            EXPECT_GT (ebuOut.integrated, ebuIn.integrated + 1.0) << "a quiet mix comes out louder: input and output are not swapped " << tag;
        }

        // Every existing member keeps its place beside the new ones.
        EXPECT_TRUE (json["report"]["truePeakDb"].isDouble() || json["report"]["truePeakDb"].isInt());
        EXPECT_EQ (json["rows"].size(), 6);

        const auto* services = json["services"].getArray();
        ASSERT_NE (services, nullptr);
        ASSERT_EQ (services->size(), 6);
        const double outputLufs = static_cast<double> (json["loudness"]["output"]["integratedLufs"]);
        for (const auto& s : *services)
        {
            const auto expected = playbackOn (streamingServices()[static_cast<size_t> (services->indexOf (s))], outputLufs, static_cast<double> (json["report"]["truePeakDb"]));
            EXPECT_EQ (s["name"].toString().toStdString(), expected.name);
            EXPECT_EQ (static_cast<double> (s["referenceLufs"]), expected.referenceLufs);
            EXPECT_NEAR (static_cast<double> (s["gainDb"]), expected.gainDb, 1e-6);
            EXPECT_EQ (s["sentence"].toString().toStdString(), expected.sentence);
            EXPECT_TRUE (juce::String (printed).contains (s["sentence"].toString())) << "the text says it too";
        }
        EXPECT_TRUE (juce::String (printed).contains ("loudness:")) << printed;
        EXPECT_TRUE (juce::String::fromUTF8 (printed.c_str()).contains (juce::String::fromUTF8 (kt07ui::dbStr (static_cast<float> (outputLufs)).c_str()) + " LUFS"));
    }
}

// --report draws the run: the panel's rows, both plots with their frames and
// curves, the tone bands and the tables, on a 1600 px picture, headless.
TEST_F (ToolFixture, ReportPictureOfACheckAndARender)
{
    const auto mix = writeMix ("song.wav", 2, 44100.0, 34.0, 0.9f);
    const auto shots = kalvo::uitest::screenshotDir();
    std::string printed;
    const auto picture = shots.getChildFile ("report-check.png");
    ASSERT_EQ (run ({ "check", mix.getFullPathName().toStdString(), "--report", picture.getFullPathName().toStdString(), "--force" }, &printed), 0);
    EXPECT_TRUE (juce::String (printed).contains ("picture: " + picture.getFullPathName()));
    const auto image = juce::ImageFileFormat::loadFrom (picture);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), picture::width);
    EXPECT_EQ (image.getHeight(), picture::height);

    // The panel: state lights in the panel's teal or amber, and its glass.
    const auto panel = picture::panel();
    EXPECT_GT (pixelsNear (image, panel, kt07ui::colours::teal, 12) + pixelsNear (image, panel, kt07ui::colours::amber, 12), 60);
    EXPECT_GT (pixelsNear (image, panel, ck::col::glass2, 2), 100000);
    // Each plot's frame: its outline runs along all four sides.
    for (const auto box : { picture::loudnessPlot(), picture::peakPlot() })
    {
        const auto frame = picture::frameOf (box);
        const juce::Rectangle<float> sides[] { frame.withHeight (1.0f), frame.withY (frame.getBottom() - 1.0f).withHeight (1.0f), frame.withWidth (1.0f), frame.withX (frame.getRight() - 1.0f).withWidth (1.0f) };
        for (const auto& side : sides)
            EXPECT_GT (pixelsNear (image, side, kt07ui::colours::line, 8), static_cast<int> (std::max (side.getWidth(), side.getHeight())) / 2) << side.toString();
    }
    // The output's curve crosses the loudness plot from left to right.
    const auto frame = picture::frameOf (picture::loudnessPlot());
    int columnsWithCurve = 0;
    for (float x = frame.getX() + 2.0f; x < frame.getRight() - 2.0f; x += 10.0f)
        columnsWithCurve += pixelsNear (image, { x, frame.getY(), 10.0f, frame.getHeight() }, ck::col::vfd, 40) > 0 ? 1 : 0;
    EXPECT_GT (columnsWithCurve, static_cast<int> (frame.getWidth() / 10.0f * 0.85f)) << "from 3 s to the end of 34 s";
    // The true peak of the output, under the ceiling's dashed line.
    EXPECT_GT (pixelsNear (image, picture::frameOf (picture::peakPlot()), ck::col::vfd, 40), 500);
    EXPECT_GT (pixelsNear (image, picture::frameOf (picture::peakPlot()), ck::col::hot, 90), 100) << "the ceiling, dashed and smoothed over two rows";

    // A render writes its picture too, and a folder takes it under the file's name.
    ASSERT_EQ (run ({ "render", mix.getFullPathName().toStdString(), "-o", path ("out.wav"), "--report", path ("pictures") + "/" }), 0);
    EXPECT_TRUE (dir.getChildFile ("pictures/song.png").existsAsFile());
}

// Several files and a folder for --report: a picture per file, named after it,
// and the album sheet; a file that fails is a row with its error.
TEST_F (ToolFixture, ReportFolderHoldsAPicturePerFileAndTheAlbumSheet)
{
    ASSERT_TRUE (dir.getChildFile ("album").createDirectory());
    writeMix ("album/01 intro.wav", 2, 44100.0, 6.0, 0.2f);
    writeMix ("album/02 loud.wav", 2, 44100.0, 6.0, 0.9f);
    dir.getChildFile ("album/03 broken.wav").replaceWithText ("not audio");
    const auto shots = kalvo::uitest::screenshotDir().getChildFile ("report-album");
    shots.deleteRecursively();
    std::string printed;
    EXPECT_EQ (run ({ "check", path ("album"), "--report", shots.getFullPathName().toStdString() + "/" }, &printed), 1) << "one file failed";
    EXPECT_TRUE (shots.getChildFile ("01 intro.png").existsAsFile());
    EXPECT_TRUE (shots.getChildFile ("02 loud.png").existsAsFile());
    EXPECT_FALSE (shots.getChildFile ("03 broken.png").existsAsFile());
    const auto sheet = juce::ImageFileFormat::loadFrom (shots.getChildFile ("album.png"));
    ASSERT_TRUE (sheet.isValid());
    EXPECT_EQ (sheet.getWidth(), picture::width);
    EXPECT_EQ (sheet.getHeight(), picture::albumHeight (3));
    // Two bars of integrated loudness and the failed file's error in amber.
    EXPECT_GT (pixelsNear (sheet, sheet.getBounds().toFloat(), ck::col::vfd, 10), 400);
    EXPECT_GT (pixelsNear (sheet, sheet.getBounds().toFloat(), kt07ui::colours::amber, 40), 100);
}

TEST_F (ToolFixture, AReportPlaceThatCannotTakeThePictureIsRefusedFirst)
{
    const auto mix = writeMix ("mix.wav", 2, 44100.0, 2.0).getFullPathName().toStdString();
    dir.getChildFile ("taken.png").replaceWithText ("x");
    struct Case
    {
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        { { "check", mix, "--report", path ("no/such/folder.png") }, "its folder does not exist" },
        { { "check", mix, "--report", path ("picture.jpg") }, "name it .png" },
        { { "check", mix, "--report", path ("taken.png") }, "already exists" },
        { { "check", mix, "--report", "/dev/null" }, "pipe or a device" },
        { { "check", mix, mix, "--report", path ("one.png") }, "needs a folder" },
        { { "check", mix, "--json", path ("r.png"), "--report", path ("r.png") }, "named twice" },
        { { "check", mix, "--report", mix }, "name it .png" },
        // A folder made for the pictures goes again when the run is refused.
        { { "check", mix, "--report", path ("made") + "/", "--json", path ("no/such/r.json") }, "its folder does not exist" },
    };
    for (const auto& c : cases)
    {
        std::string printed, errors;
        EXPECT_EQ (run (c.args, &printed, &errors), 1) << c.args.back();
        EXPECT_EQ (printed, "") << "refused before any work: " << c.args.back();
        EXPECT_NE (errors.find (c.says), std::string::npos) << errors;
        EXPECT_EQ (std::count (errors.begin(), errors.end(), '\n'), 1) << errors;
    }
    expectOnly ({ "mix.wav", "taken.png" });

    std::string errors;
    EXPECT_EQ (run ({ "check", mix, "--report", "-" }, nullptr, &errors), 2);
    EXPECT_NE (errors.find ("'-'"), std::string::npos) << errors;
}

// A many-file check stopped by a signal keeps what it finished: the JSON holds
// the files checked so far, marked as stopped and by what, and the exit code
// is the signal's as before.
TEST_F (ToolFixture, AStoppedManyFileCheckWritesTheFilesItFinished)
{
    ASSERT_TRUE (toolBinary().existsAsFile());
    const auto a = writeMix ("a.wav", 2, 22050.0, 2.0).getFullPathName().toStdString();
    const auto b = writeMix ("b.wav", 1, 22050.0, 60.0).getFullPathName().toStdString();
    const auto c = writeMix ("c.wav", 2, 22050.0, 2.0).getFullPathName().toStdString();
    for (const int sig : { SIGINT, SIGTERM })
    {
        const auto printed = dir.getChildFile ("printed.txt");
        const auto said = dir.getChildFile ("said.txt");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 1, printed.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen (&actions, 2, said.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const pid_t pid = spawnTool ({ "check", a, b, c, "--json", path ("many.json"), "--force", "--quiet" }, actions);
        posix_spawn_file_actions_destroy (&actions);
        ASSERT_GT (pid, 0);

        // Stop it once the first file's line is out, while the second is checked.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
        while (! printed.loadFileAsString().contains ("a.wav") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        kill (pid, sig);
        int status = 0;
        ASSERT_EQ (waitpid (pid, &status, 0), pid);
        ASSERT_TRUE (WIFEXITED (status));
        EXPECT_EQ (WEXITSTATUS (status), 128 + sig);
        EXPECT_TRUE (said.loadFileAsString().startsWith ("kalvo: stopped by SIG")) << said.loadFileAsString();

        const auto json = juce::JSON::parse (dir.getChildFile ("many.json").loadFileAsString());
        ASSERT_TRUE (json.isObject()) << dir.getChildFile ("many.json").loadFileAsString();
        EXPECT_TRUE (static_cast<bool> (json["interrupted"]));
        EXPECT_EQ (json["signal"].toString(), sig == SIGINT ? "SIGINT" : "SIGTERM");
        const auto* done = json["files"].getArray();
        ASSERT_NE (done, nullptr);
        ASSERT_EQ (done->size(), 1) << "a.wav, finished; b.wav was stopped";
        EXPECT_EQ ((*done)[0]["input"].toString().toStdString(), a);
        EXPECT_TRUE ((*done)[0]["loudness"]["output"].isObject());
        expectOnly ({ "a.wav", "b.wav", "c.wav", "many.json", "printed.txt", "said.txt" });
    }
}

namespace
{
/** What a run printed and wrote with its times taken out: the wall-clock
    figures of the total line and the JSON's, the report's time stamp and the
    clock's time at the end of the status line. */
std::string withoutTimes (const std::string& text)
{
    static const std::regex total (R"re((s of audio in )[0-9.]+ s \([0-9.]+x realtime\))re");
    static const std::regex members (R"re(("(time|wallSeconds|realtimeFactor)": )[-+0-9.eE]+)re");
    static const std::regex clock (R"re([0-9]+:[0-9]{2}[AP]M")re");
    return std::regex_replace (std::regex_replace (std::regex_replace (text, total, "$1T"), members, "$1T"), clock, "T\"");
}

/** Two pictures are the same byte for byte, or differ only in the panel's
    status line, which ends with the clock's time. */
bool samePictureButTheClock (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    if (a == b)
        return true;
    const auto first = juce::ImageFileFormat::loadFrom (a.getData(), a.getSize());
    const auto second = juce::ImageFileFormat::loadFrom (b.getData(), b.getSize());
    if (! first.isValid() || first.getBounds() != second.getBounds())
        return false;
    const auto panel = picture::panel();
    const auto statusLine = juce::Rectangle<float> (panel.getX(), panel.getBottom() - 44.0f, panel.getWidth(), 32.0f).toNearestInt();
    for (int y = 0; y < first.getHeight(); ++y)
        for (int x = 0; x < first.getWidth(); ++x)
            if (! statusLine.contains (x, y) && first.getPixelAt (x, y) != second.getPixelAt (x, y))
                return false;
    return true;
}

/** The folder the side-by-side checks share: files that pass, fail and warn,
    of several lengths, rates, channel counts and formats. */
void writeMixedAlbum (ToolFixture& t, const juce::File& album)
{
    ASSERT_TRUE (album.createDirectory());
    t.writeMix ("a.wav", 2, 48000.0, 2.0).moveFileTo (album.getChildFile ("1 first.wav"));
    album.getChildFile ("2 broken.wav").replaceWithText ("not audio at all");
    t.writeMix ("b.wav", 1, 44100.0, 1.5, 0.9f).moveFileTo (album.getChildFile ("3 mono.wav"));
    t.writeMix ("c.wav", 3, 48000.0, 0.5).moveFileTo (album.getChildFile ("4 three.wav"));
    const auto whole = t.writeMix ("d.wav", 2, 44100.0, 1.0, 0.3f, nullptr, 24);
    t.rewrite (whole, "cut.wav", [] (juce::MemoryBlock& b)
               { b.setSize (b.getSize() - 1000 * 6); })
        .moveFileTo (album.getChildFile ("5 cut.wav"));
    whole.deleteFile();

    std::vector<float> l, r, both;
    kalvo::test::musicLike (l, r, 44100.0, 2.0, 0.7f);
    for (size_t i = 0; i < l.size(); ++i)
        both.insert (both.end(), { l[i], r[i] });
    SF_INFO info {};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    SNDFILE* mp3 = sf_open (album.getChildFile ("6 song.mp3").getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    ASSERT_NE (mp3, nullptr) << sf_strerror (nullptr);
    sf_writef_float (mp3, both.data(), static_cast<sf_count_t> (l.size()));
    sf_close (mp3);
}

/** The built tool run to its end with stdout and stderr in files; its exit code. */
int runBuiltTool (const std::vector<std::string>& args, const juce::File& printed, const juce::File& said)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, printed.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen (&actions, 2, said.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const pid_t pid = spawnTool (args, actions);
    posix_spawn_file_actions_destroy (&actions);
    int status = 0;
    if (pid <= 0 || ::waitpid (pid, &status, 0) != pid || ! WIFEXITED (status))
        return -1;
    return WEXITSTATUS (status);
}
} // namespace

// Many files checked side by side give what one at a time gives, byte for byte
// but for the times (the clock's among them, in the status line): the table and
// its closing lines, each file's error and note on stderr, the lines against
// the reference, the JSON and every picture.
// No more files are in flight than asked for, and as many as asked for are.
TEST_F (ToolFixture, ManyFilesSideBySideGiveWhatOneAtATimeGives)
{
    ASSERT_TRUE (toolBinary().existsAsFile());
    writeMixedAlbum (*this, dir.getChildFile ("album"));
    writeMix ("reference.wav", 2, 44100.0, 2.0, 0.8f);
    const std::vector<std::string> args { "check", path ("album"), path ("missing.wav"), "--reference", path ("reference.wav"), "--json", path ("all.json"), "--report", path ("pictures") + "/", "--force" };
    const auto pictures = dir.getChildFile ("pictures");

    /** Everything one run left, times taken out. */
    struct Run
    {
        int code = -1;
        std::string printed, said, json;
        std::map<std::string, juce::MemoryBlock> pictures;
    };
    const auto leftBy = [&] (Run r)
    {
        r.printed = withoutTimes (r.printed);
        r.json = withoutTimes (dir.getChildFile ("all.json").loadFileAsString().toStdString());
        for (const auto& f : pictures.findChildFiles (juce::File::findFiles, false, "*"))
            f.loadFileAsData (r.pictures[f.getFileName().toStdString()]);
        dir.getChildFile ("all.json").deleteFile();
        pictures.deleteRecursively();
        return r;
    };
    const auto builtTool = [&] (const char* jobs)
    {
        auto withJobs = args;
        withJobs.insert (withJobs.end(), { "--jobs", jobs });
        Run r;
        r.code = runBuiltTool (withJobs, dir.getChildFile ("printed.txt"), dir.getChildFile ("said.txt"));
        r.printed = dir.getChildFile ("printed.txt").loadFileAsString().toStdString();
        r.said = dir.getChildFile ("said.txt").loadFileAsString().toStdString();
        return leftBy (r);
    };

    const auto oneAtATime = builtTool ("1");
    EXPECT_EQ (oneAtATime.code, 1);
    const std::string shouldSay[] = { "2 broken.wav: not an audio file", "4 three.wav: has 3 channels", "5 cut.wav: its header claims", "missing.wav: no such file" };
    for (const auto& part : shouldSay)
        EXPECT_NE (oneAtATime.said.find (part), std::string::npos) << oneAtATime.said;
    EXPECT_NE (oneAtATime.printed.find ("7 files: 4 checked, 3 failed"), std::string::npos) << oneAtATime.printed;
    EXPECT_NE (oneAtATime.printed.find ("against the reference"), std::string::npos) << oneAtATime.printed;
    EXPECT_EQ (oneAtATime.pictures.size(), 5u) << "one per file checked, and the album sheet";

    // The built tool with three files at a time, and the same in this process,
    // watched file by file: each of the first two to start waits for the other,
    // so that a check that kept to one file at a time would be caught here.
    std::mutex lock;
    std::condition_variable started;
    size_t starts = 0, mostInFlight = 0;
    setFileStartHook ([&] (size_t, size_t inFlight)
                      {
                          std::unique_lock<std::mutex> held (lock);
                          mostInFlight = std::max (mostInFlight, inFlight);
                          if (++starts <= 2)
                          {
                              started.notify_all();
                              started.wait_for (held, std::chrono::seconds (60), [&]
                                                { return starts >= 2; });
                          } });
    auto inProcess = args;
    inProcess.insert (inProcess.end(), { "--jobs", "2" });
    Run watched;
    watched.code = run (inProcess, &watched.printed, &watched.said);
    setFileStartHook ({});
    watched = leftBy (watched);
    EXPECT_EQ (mostInFlight, 2u);

    for (const auto& [sideBySide, what] : { std::pair { builtTool ("3"), "--jobs 3" }, std::pair { watched, "--jobs 2, in this process" } })
    {
        SCOPED_TRACE (what);
        EXPECT_EQ (sideBySide.code, oneAtATime.code);
        EXPECT_EQ (sideBySide.printed, oneAtATime.printed);
        EXPECT_EQ (sideBySide.said, oneAtATime.said);
        EXPECT_EQ (sideBySide.json, oneAtATime.json);
        ASSERT_EQ (sideBySide.pictures.size(), oneAtATime.pictures.size());
        for (const auto& [name, bytes] : oneAtATime.pictures)
            EXPECT_TRUE (sideBySide.pictures.count (name) == 1 && samePictureButTheClock (sideBySide.pictures.at (name), bytes)) << name;
    }
}

// Stopped while files are checked side by side, the run keeps the files that
// are finished and all before them, in order: the lines the table shows, and
// the same files in the JSON. One file is held at its start until the signal
// has come, so that files after it finish first and are left out all the same.
// Each run is a child process (fork, so that it works in this test's folder).
TEST_F (ToolFixture, AStopWhileFilesAreCheckedSideBySideKeepsTheFinishedOnesInOrder)
{
    const ForkedDeathTests forked;
    const auto album = dir.getChildFile ("album");
    ASSERT_TRUE (album.createDirectory());
    for (int i = 0; i < 6; ++i)
        writeMix ("m.wav", 2, 22050.0, 0.5 + 0.1 * i).moveFileTo (album.getChildFile ("track " + juce::String (i) + ".wav"));

    struct Case
    {
        int signal;
        size_t heldUntilTheSignal, signalledAtTheStartOf;
        size_t finished; // the files kept: those before the held one
    };
    // Two at a time: when the file the signal is sent from starts, every file
    // before it but the held one is finished.
    for (const auto& c : { Case { SIGINT, 1, 4, 1 }, Case { SIGTERM, 3, 5, 3 } })
    {
        SCOPED_TRACE ("held " + std::to_string (c.heldUntilTheSignal));
        dir.getChildFile ("stopped.json").deleteFile();
        EXPECT_EXIT (
            {
                installInterruptHandlers();
                setFileStartHook ([&c] (size_t file, size_t)
                                  {
                                      if (file == c.signalledAtTheStartOf)
                                          stopSelf (c.signal);
                                      for (int i = 0; file == c.heldUntilTheSignal && i < 60000 && interruptSignal() == 0; ++i)
                                          std::this_thread::sleep_for (std::chrono::milliseconds (1)); });
                std::string printed;
                const int code = run ({ "check", path ("album"), "--jobs", "2", "--json", path ("stopped.json") }, &printed);
                dir.getChildFile ("printed.txt").replaceWithText (printed);
                std::_Exit (code);
            },
            ::testing::ExitedWithCode (128 + c.signal),
            "");

        const auto json = juce::JSON::parse (dir.getChildFile ("stopped.json").loadFileAsString());
        EXPECT_TRUE (static_cast<bool> (json["interrupted"]));
        EXPECT_EQ (json["signal"].toString(), c.signal == SIGINT ? "SIGINT" : "SIGTERM");
        const auto* files = json["files"].getArray();
        ASSERT_NE (files, nullptr) << dir.getChildFile ("stopped.json").loadFileAsString();
        ASSERT_EQ (static_cast<size_t> (files->size()), c.finished);
        const auto lines = juce::StringArray::fromLines (dir.getChildFile ("printed.txt").loadFileAsString().trimEnd());
        ASSERT_EQ (static_cast<size_t> (lines.size()), 1 + c.finished) << "the header and a line per file kept";
        for (size_t i = 0; i < c.finished; ++i)
        {
            const auto name = "track " + juce::String (i) + ".wav";
            EXPECT_TRUE ((*files)[static_cast<int> (i)]["input"].toString().endsWith (name));
            EXPECT_TRUE ((*files)[static_cast<int> (i)]["loudness"]["output"].isObject());
            EXPECT_TRUE (lines[static_cast<int> (i) + 1].startsWith (path ("album/" + name))) << lines[static_cast<int> (i) + 1];
        }
    }
}
