#include "Tool.h"

#include "AudioFiles.h"
#include "DemoMix.h"
#include "Interrupt.h"
#include "Options.h"
#include "Profile.h"
#include "Progress.h"
#include "ReportPicture.h"
#include "ReportText.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace kalvo::tool
{
namespace
{
    using Clock = std::chrono::steady_clock;

    std::mutex fileStartHookLock;
    std::function<void (size_t, size_t)> fileStartHook; // guarded by fileStartHookLock

    juce::File resolve (const std::string& path) { return juce::File::getCurrentWorkingDirectory().getChildFile (path); }

    kt07ui::ReadyInputs readyInputs (KT07AudioProcessor& p)
    {
        kt07ui::ReadyInputs in;
        in.report = kt07ui::snapshotOf (p.report);
        in.reportHeld = p.reportHeld.load();
        in.mastering = p.getState().getRawParameterValue ("bounceFor")->load() > 0.5f;
        in.hearMode = p.hearMode.load();
        return in;
    }

    /** One file rendered or checked. */
    struct FileRun
    {
        FileReport report;
        juce::int64 frames = 0;
        double audioSeconds = 0.0;
        double wallSeconds = 0.0; // from opening the file to the committed output
        bool interrupted = false;
        bool learnSkipped = false;
        juce::MemoryBlock state; // the processor's state after the run, for --save-state
    };

    /** A reference track, measured once before any mix. */
    struct Reference
    {
        std::string path;
        ProfileFigures figures;
    };

    /** Plays and bounces one file, to `outputFile` when one is given, and
        compares it with the reference when one is given. A failure leaves its
        line in report.error and no output behind. */
    FileRun runFile (const Options& o, const juce::File& inputFile, const juce::File* outputFile, const Reference* reference)
    {
        FileRun run;
        run.report.input = inputFile.getFullPathName().toStdString();
        const auto start = Clock::now();

        AudioInput input;
        if (auto e = input.open (inputFile); ! e.empty())
        {
            run.report.error = e;
            return run;
        }
        AudioOutput output;
        if (outputFile != nullptr)
            if (auto e = output.open (*outputFile, input.getSampleRate(), input.getNumChannels(), o.format); ! e.empty())
            {
                run.report.error = e;
                return run;
            }

        KT07AudioProcessor processor;
        Renderer renderer (processor);
        if (auto e = renderer.configure (o); ! e.empty())
        {
            run.report.error = e;
            return run;
        }

        auto outcome = renderer.run (input, outputFile != nullptr ? &output : nullptr, o);
        run.report.note = input.getShortfallNote();
        if (outcome.interrupted)
        {
            run.interrupted = true;
            return run; // the output's destructor removes the unfinished file
        }
        if (! outcome.error.empty())
        {
            run.report.error = outcome.error;
            return run;
        }
        if (outputFile != nullptr)
        {
            if (auto e = output.commit(); ! e.empty())
            {
                run.report.error = e;
                return run;
            }
            if (output.wasStopped())
            {
                run.interrupted = true;
                return run;
            }
        }

        run.frames = outcome.frames;
        run.audioSeconds = static_cast<double> (outcome.frames) / input.getSampleRate();
        run.wallSeconds = std::chrono::duration<double> (Clock::now() - start).count();
        run.report.in = readyInputs (processor);
        run.report.verdicts = kt07ui::judgeReady (run.report.in);
        run.report.learnedInBounce = processor.learnedInBounce.load();
        run.report.passes = outcome.passes;
        run.report.sampleRate = input.getSampleRate();
        run.report.channels = input.getNumChannels();
        run.report.seconds = run.audioSeconds;
        run.report.measured = std::move (outcome.measured); // the curves are not copied
        if (reference != nullptr && run.report.measured.mixProfile)
            run.report.reference = compare (*run.report.measured.mixProfile, reference->figures, reference->path, outputFile != nullptr);
        run.learnSkipped = outcome.learnSkipped;
        if (! o.saveStateFile.empty())
            processor.getStateInformation (run.state);
        return run;
    }

    /** Refuses unwritable extra files (JSON, state) before any work is done, and
        extra files that would replace an input, the reference, the output or
        each other. */
    std::string checkExtras (const Options& o, const std::vector<juce::File>& inputs, const juce::File& output, const std::vector<juce::File>& pictures = {})
    {
        const auto json = o.jsonFile.empty() ? juce::File() : resolve (o.jsonFile);
        const auto state = o.saveStateFile.empty() ? juce::File() : resolve (o.saveStateFile);
        const auto reference = o.referenceFile.empty() ? juce::File() : resolve (o.referenceFile);
        if (json != juce::File() && state != juce::File() && sameFile (json, state))
            return json.getFullPathName().toStdString() + ": named by both --json and --save-state; choose two files";
        if (json != juce::File() && ! o.stateFile.empty() && sameFile (json, resolve (o.stateFile)))
            return json.getFullPathName().toStdString() + ": is the --state file; choose another name for --json";
        for (const auto& [extra, option] : { std::pair { json, "--json" }, std::pair { state, "--save-state" } })
        {
            if (extra == juce::File())
                continue;
            if (reference != juce::File() && sameFile (extra, reference))
                return extra.getFullPathName().toStdString() + ": is the --reference file; choose another name for " + option;
            for (const auto& input : inputs)
                if (sameFile (extra, input))
                    return extra.getFullPathName().toStdString() + ": is an input file; choose another name for " + option;
            if (output != juce::File() && sameFile (extra, output))
                return extra.getFullPathName().toStdString() + ": is the output file; choose another name for " + option;
            if (auto e = checkWritable (extra, o.force); ! e.empty())
                return e;
        }
        for (const auto& picture : pictures)
        {
            if (reference != juce::File() && sameFile (picture, reference))
                return picture.getFullPathName().toStdString() + ": is the --reference file; choose another place for --report";
            for (const auto& input : inputs)
                if (sameFile (picture, input))
                    return picture.getFullPathName().toStdString() + ": is an input file; choose another place for --report";
            for (const auto& other : { output, json, state })
                if (other != juce::File() && sameFile (picture, other))
                    return picture.getFullPathName().toStdString() + ": is named twice; choose another place for --report";
            if (auto e = checkWritable (picture, o.force); ! e.empty())
                return e;
        }
        return {};
    }

    /** --report names a folder when it is one already or ends in '/'. */
    bool reportIsFolder (const std::string& place)
    {
        return ! place.empty() && (place.back() == '/' || resolve (place).isDirectory());
    }

    /** A folder this run made for its pictures: taken away again, while still
        empty, when the run is refused before its work starts. */
    struct MadeFolder
    {
        juce::File folder;
        bool keep = false;
        ~MadeFolder()
        {
            if (! keep && folder.isDirectory() && folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 0)
                folder.deleteFile();
        }
    };

    /** The pictures --report writes: one per input, named after it (a second
        file of the same name gets " (2)" and so on), then the album sheet when
        there are several inputs. Empty, with a reason, when it cannot. */
    std::vector<juce::File> planPictures (const Options& o, const std::vector<juce::File>& inputs, std::string& error, MadeFolder& made)
    {
        std::vector<juce::File> files;
        if (o.reportPlace.empty())
            return files;
        if (! reportIsFolder (o.reportPlace))
        {
            const auto file = resolve (o.reportPlace);
            if (isSpecialFile (file))
                error = file.getFullPathName().toStdString() + ": is a pipe or a device, not a file; kalvo writes files";
            else if (inputs.size() > 1)
                error = file.getFullPathName().toStdString() + ": --report needs a folder when several files are checked (end the name with /)";
            else if (! file.hasFileExtension ("png"))
                error = file.getFullPathName().toStdString() + ": --report writes PNG pictures; name it .png, or give a folder";
            else
                files.push_back (file);
            return files;
        }
        const auto folder = resolve (o.reportPlace);
        if (folder.existsAsFile() || isSpecialFile (folder))
        {
            error = folder.getFullPathName().toStdString() + ": is not a folder; --report needs a folder or a .png name";
            return files;
        }
        if (! folder.isDirectory())
        {
            if (! folder.createDirectory())
            {
                error = folder.getFullPathName().toStdString() + ": cannot create the folder for --report";
                return files;
            }
            made.folder = folder;
        }
        std::vector<juce::String> used;
        const auto take = [&used, &folder] (const juce::String& stem)
        {
            auto name = stem;
            for (int n = 2; std::find (used.begin(), used.end(), name.toLowerCase()) != used.end(); ++n)
                name = stem + " (" + juce::String (n) + ")";
            used.push_back (name.toLowerCase());
            return folder.getChildFile (name + ".png");
        };
        if (inputs.size() > 1)
            used.push_back ("album");
        for (const auto& input : inputs)
            files.push_back (take (input.getFileNameWithoutExtension()));
        if (inputs.size() > 1)
            files.push_back (folder.getChildFile ("album.png"));
        return files;
    }

    /** Measures the --reference file, as it is, before any work on a mix, so
        that one that cannot be read fails the run with nothing started. The
        error, if any, is said on `err`; `code` is then the exit code. A signal
        while it is read ends the run as one while a mix is: `code` is what
        `stopped` returns. */
    std::optional<Reference> measureReference (const Options& o, std::ostream& err, int& code, const std::function<int()>& stopped)
    {
        const auto file = resolve (o.referenceFile);
        auto measured = profileOfFile (file, o);
        if (! measured.note.empty())
            err << "kalvo: " << measured.note << "\n";
        if (measured.interrupted)
        {
            code = stopped();
            return std::nullopt;
        }
        if (! measured.error.empty())
        {
            err << "kalvo: " << measured.error << "\n";
            code = 1;
            return std::nullopt;
        }
        return Reference { file.getFullPathName().toStdString(), measured.figures };
    }

    std::string writeText (const std::string& path, const std::string& text, bool force)
    {
        return writeBytes (resolve (path), text.data(), text.size(), force);
    }

    /** Render, or check one file: the whole panel. */
    int finishOne (const Options& o, std::ostream& out, std::ostream& err)
    {
        const auto inputFile = resolve (o.inputs.front());
        const bool rendering = o.command == Command::render;
        const auto outputFile = rendering ? resolve (o.output) : juce::File();
        const auto referenceFile = o.referenceFile.empty() ? juce::File() : resolve (o.referenceFile);
        startRun (rendering && referenceFile == juce::File()); // measuring the reference writes nothing

        // Refuse an unwritable output before any work is done.
        if (rendering)
        {
            if (sameFile (outputFile, inputFile))
            {
                err << "kalvo: " << outputFile.getFullPathName() << ": is the input file; choose another output\n";
                return 1;
            }
            if (referenceFile != juce::File() && sameFile (outputFile, referenceFile))
            {
                err << "kalvo: " << outputFile.getFullPathName() << ": is the --reference file; choose another output\n";
                return 1;
            }
            if (auto e = checkWritable (outputFile, o.force); ! e.empty())
            {
                err << "kalvo: " << e << "\n";
                return 1;
            }
        }
        std::string pictureError;
        MadeFolder made;
        const auto pictures = planPictures (o, { inputFile }, pictureError, made);
        if (! pictureError.empty())
        {
            err << "kalvo: " << pictureError << "\n";
            return 1;
        }
        if (auto e = checkExtras (o, { inputFile }, outputFile, pictures); ! e.empty())
        {
            err << "kalvo: " << e << "\n";
            return 1;
        }
        std::optional<Reference> reference;
        if (referenceFile != juce::File())
        {
            // Stopped here, the run ends as a stopped mix does: one line, no report.
            const auto stopped = [&err]
            { return sayInterrupted (err); };
            int code = 0;
            if (! (reference = measureReference (o, err, code, stopped)))
                return code;
            startRun (rendering);
        }

        made.keep = true; // the work starts
        auto run = runFile (o, inputFile, rendering ? &outputFile : nullptr, reference ? &*reference : nullptr);
        if (! run.report.note.empty())
            err << "kalvo: " << run.report.note << "\n";
        if (run.interrupted)
            return sayInterrupted (err);
        if (! run.report.error.empty())
        {
            err << "kalvo: " << run.report.error << "\n";
            return 1;
        }

        out << panelText (run.report.in, run.report.verdicts, run.report.learnedInBounce) << "\n";
        out << loudnessText (run.report.measured, run.report.in.report.truePeakDb) << "\n";
        if (run.report.reference)
            out << comparisonText (*run.report.reference) << "\n";
        if (run.learnSkipped)
            out << "learn pass: skipped, the state holds a learned level\n";
        out << timingText (run.report.passes);
        out << timingLine ("total", run.audioSeconds, run.wallSeconds);
        if (rendering)
            out << "written: " << outputFile.getFullPathName() << "\n";

        if (! o.jsonFile.empty())
            if (auto e = writeText (o.jsonFile, panelJson (run.report) + "\n", o.force); ! e.empty())
            {
                err << "kalvo: " << e << "\n";
                return 1;
            }
        if (! o.saveStateFile.empty())
            if (auto e = writeBytes (resolve (o.saveStateFile), run.state.getData(), run.state.getSize(), o.force); ! e.empty())
            {
                err << "kalvo: " << e << "\n";
                return 1;
            }
        if (! pictures.empty())
        {
            if (auto e = writePicture (pictures.front(), drawReport (run.report, inputFile.getFileName().toStdString()), o.force); ! e.empty())
            {
                err << "kalvo: " << e << "\n";
                return 1;
            }
            out << "picture: " << pictures.front().getFullPathName() << "\n";
        }
        return 0;
    }

    /** A file to check and the name it is shown under. */
    struct Named
    {
        juce::File file;
        std::string name;
        std::string error; // a folder that cannot be listed
    };

    /** The command line's files, each folder replaced by its audio files in name
        order (hidden files left out; "SONG.WAV" counts as much as "song.wav"). */
    std::vector<Named> expand (const std::vector<std::string>& args)
    {
        std::vector<Named> files;
        const auto wildcards = juce::StringArray::fromTokens (audioFileWildcard(), ";", "");
        const auto isAudio = [&wildcards] (const juce::File& file)
        {
            for (const auto& w : wildcards)
                if (file.getFileName().matchesWildcard (w, true))
                    return true;
            return false;
        };
        for (const auto& arg : args)
        {
            const auto f = resolve (arg);
            if (! f.isDirectory())
            {
                files.push_back ({ f, arg, {} });
                continue;
            }
            auto children = f.findChildFiles (juce::File::findFiles, false, "*");
            children.removeIf ([&isAudio] (const juce::File& child)
                               { return ! isAudio (child); });
            std::sort (children.begin(), children.end(), [] (const juce::File& a, const juce::File& b)
                       { return a.getFileName().compareNatural (b.getFileName()) < 0; });
            const auto folder = arg.back() == '/' ? arg : arg + "/";
            size_t found = 0;
            for (const auto& child : children)
                if (! child.getFileName().startsWithChar ('.'))
                {
                    files.push_back ({ child, folder + child.getFileName().toStdString(), {} });
                    ++found;
                }
            if (found == 0)
                files.push_back ({ f, arg, f.getFullPathName().toStdString() + ": holds no audio files" });
        }
        return files;
    }

    /** Files checked side by side by worker threads, each file in a processor
        of its own and at most one file a worker: started in input order, and
        handed back in input order. Once a signal has come no file is started. */
    class SideBySide
    {
    public:
        SideBySide (size_t files, size_t workers, std::function<FileRun (size_t)> checkFile)
            : runs (files), check (std::move (checkFile)), working (workers)
        {
            for (size_t w = 0; w < workers; ++w)
                threads.emplace_back ([this]
                                      { work(); });
        }

        /** Starts no more files and waits for those under way (a signal stops
            them at their next block). */
        ~SideBySide()
        {
            {
                const std::lock_guard<std::mutex> held (lock);
                closing = true;
            }
            for (auto& t : threads)
                t.join();
        }

        /** Waits for file `i` and takes its run; false when it was never
            started (a signal came first). Meanwhile `finishedSoFar` is told how
            many files are finished, in any order, whenever that changes. */
        bool take (size_t i, FileRun& run, const std::function<void (size_t)>& finishedSoFar)
        {
            std::unique_lock<std::mutex> held (lock);
            size_t told = finished + 1;
            for (;;)
            {
                if (runs[i])
                {
                    run = std::move (*runs[i]);
                    runs[i].reset();
                    return true;
                }
                if (working == 0)
                    return false;
                if (told != finished)
                {
                    told = finished;
                    held.unlock();
                    finishedSoFar (told);
                    held.lock();
                    continue;
                }
                changed.wait (held);
            }
        }

        /** The files finished so far, in any order. */
        size_t finishedSoFar()
        {
            const std::lock_guard<std::mutex> held (lock);
            return finished;
        }

    private:
        void work()
        {
            for (;;)
            {
                size_t i = 0;
                {
                    const std::lock_guard<std::mutex> held (lock);
                    if (closing || next == runs.size() || interruptSignal() != 0)
                    {
                        --working;
                        changed.notify_all();
                        return;
                    }
                    i = next++;
                }
                auto run = check (i);
                {
                    const std::lock_guard<std::mutex> held (lock);
                    runs[i] = std::move (run);
                    ++finished;
                }
                changed.notify_all();
            }
        }

        std::mutex lock;
        std::condition_variable changed;
        std::vector<std::optional<FileRun>> runs; // guarded by lock: finished, not yet taken
        size_t next = 0; // guarded by lock: the first file not started
        size_t finished = 0; // guarded by lock
        bool closing = false; // guarded by lock
        std::function<FileRun (size_t)> check;
        size_t working; // guarded by lock: the workers still taking files
        std::vector<std::thread> threads;
    };

    /** Several files (or a folder): one line each and a closing count. */
    int checkMany (const Options& o, std::ostream& out, std::ostream& err)
    {
        if (! o.saveStateFile.empty())
        {
            err << "kalvo: --save-state needs a single input file\n";
            return 2;
        }
        const auto files = expand (o.inputs);
        std::vector<juce::File> inputs;
        for (const auto& f : files)
            inputs.push_back (f.file);
        std::string pictureError;
        MadeFolder made;
        const auto pictures = planPictures (o, inputs, pictureError, made);
        if (! pictureError.empty())
        {
            err << "kalvo: " << pictureError << "\n";
            return 1;
        }
        if (auto e = checkExtras (o, inputs, {}, pictures); ! e.empty())
        {
            err << "kalvo: " << e << "\n";
            return 1;
        }
        if (! o.stateFile.empty())
        {
            // A state that cannot be loaded fails the run once, not every file.
            KT07AudioProcessor processor;
            if (auto e = Renderer (processor).configure (o); ! e.empty())
            {
                err << "kalvo: " << e << "\n";
                return 1;
            }
        }
        // A stop keeps what was finished: the JSON holds the files checked so
        // far (none while the reference is measured) and says that the run was
        // stopped, and by what. Checked side by side, a file counts as finished
        // when it and every file before it are: the JSON holds the files whose
        // lines the table shows, in order, as one at a time would.
        std::vector<FileReport> reports;
        std::unique_ptr<SideBySide> sideBySide;
        const auto stopped = [&]
        {
            sideBySide.reset(); // the files under way stop at their next block
            if (! o.jsonFile.empty())
                if (auto e = writeText (o.jsonFile, interruptedJson (reports, interruptSignalName()), o.force); ! e.empty())
                    err << "kalvo: " << e << "\n";
            return sayInterrupted (err);
        };

        // The reference is measured once, for every file.
        std::optional<Reference> reference;
        if (! o.referenceFile.empty())
        {
            int code = 0;
            if (! (reference = measureReference (o, err, code, stopped)))
                return code;
        }
        made.keep = true; // the work starts
        size_t nameWidth = 4;
        for (const auto& f : files)
            nameWidth = std::max (nameWidth, textWidth (f.name));
        out << summaryHeader (nameWidth) << std::flush;

        // At a terminal the table stays one line per file: a pass's bar is wiped
        // when it ends. Files checked side by side share one line that counts
        // them instead, wiped while a file's line is printed.
        const auto workers = std::min (files.size(), static_cast<size_t> (std::max (1, o.jobs)));
        Options each = o;
        each.progressStays = false;
        each.quiet = o.quiet || workers > 1;
        std::atomic<size_t> inFlight { 0 };
        const auto checkFile = [&] (size_t i)
        {
            const auto& f = files[i];
            const auto now = ++inFlight;
            std::function<void (size_t, size_t)> hook;
            {
                const std::lock_guard<std::mutex> held (fileStartHookLock);
                hook = fileStartHook;
            }
            if (hook)
                hook (i, now);
            FileRun run;
            if (f.error.empty())
                run = runFile (each, f.file, nullptr, reference ? &*reference : nullptr);
            else
            {
                run.report.input = f.file.getFullPathName().toStdString();
                run.report.error = f.error;
            }
            --inFlight;
            return run;
        };
        // However the run ends, the workers are gone before what they use.
        struct JoinedFirst
        {
            std::unique_ptr<SideBySide>& workers;
            ~JoinedFirst() { workers.reset(); }
        } joinedFirst { sideBySide };
        FilesProgress counted (files.size(), ! o.quiet && workers > 1);
        const auto showCount = [&counted] (size_t finished)
        {
            const auto held = holdStandardError();
            counted.show (finished);
        };
        if (workers > 1)
        {
            showCount (0);
            sideBySide = std::make_unique<SideBySide> (files.size(), workers, checkFile);
        }

        int failed = 0;
        double audioSeconds = 0.0;
        const auto start = Clock::now();
        for (size_t i = 0; i < files.size(); ++i)
        {
            FileRun run;
            if (! sideBySide)
            {
                if (interruptSignal() != 0)
                    return stopped();
                run = checkFile (i);
            }
            else if (! sideBySide->take (i, run, showCount))
            {
                {
                    const auto held = holdStandardError();
                    counted.hide(); // the line that says so starts a line of its own
                }
                return stopped();
            }

            // While files are read on other threads, an MP3 decoder may point
            // standard error elsewhere for a moment: it is held for each line.
            auto held = holdStandardError();
            counted.hide();
            if (! run.report.note.empty())
                err << "kalvo: " << run.report.note << "\n";
            if (run.interrupted)
            {
                held.unlock();
                return stopped();
            }
            if (! run.report.error.empty())
            {
                // The count below says how many failed; the line says why.
                out << std::flush;
                err << "kalvo: " << run.report.error << "\n"
                    << std::flush;
                ++failed;
            }
            else
            {
                out << summaryLine (files[i].name, nameWidth, run.report.in, run.report.verdicts, run.report.measured.output.integratedLufs) << std::flush;
                audioSeconds += run.audioSeconds;
            }
            reports.push_back (std::move (run.report));
            if (sideBySide && i + 1 < files.size())
                counted.show (sideBySide->finishedSoFar());
        }
        sideBySide.reset();
        counted.hide();

        const auto total = files.size();
        out << "\n"
            << total << (total == 1 ? " file: " : " files: ") << (total - static_cast<size_t> (failed)) << " checked, " << failed << " failed\n";
        // The album: how far apart the tracks' loudness lies.
        std::vector<AlbumTrack> album;
        size_t measured = 0;
        for (size_t i = 0; i < reports.size(); ++i)
        {
            album.push_back ({ files[i].name, &reports[i] });
            measured += reports[i].error.empty() && reports[i].measured.output.integratedLufs > -70.0 ? 1 : 0;
        }
        if (measured >= 2)
            out << spreadSentence (loudnessSpread (album), measured) << "\n";
        if (reference)
        {
            out << "\nagainst the reference: " << reference->path << "\n";
            for (size_t i = 0; i < reports.size(); ++i)
                if (reports[i].reference)
                    out << referenceLine (files[i].name, nameWidth, *reports[i].reference);
            out << "\n";
        }
        out << timingLine ("total", audioSeconds, std::chrono::duration<double> (Clock::now() - start).count());

        if (! o.jsonFile.empty())
            if (auto e = writeText (o.jsonFile, reportsJson (reports), o.force); ! e.empty())
            {
                err << "kalvo: " << e << "\n";
                return 1;
            }
        if (! pictures.empty())
        {
            // A picture per file that was checked, then the album sheet.
            for (size_t i = 0; i < files.size(); ++i)
            {
                if (! reports[i].error.empty())
                    continue;
                if (auto e = writePicture (pictures[i], drawReport (reports[i], files[i].file.getFileName().toStdString()), o.force); ! e.empty())
                {
                    err << "kalvo: " << e << "\n";
                    return 1;
                }
            }
            if (pictures.size() > files.size())
                if (auto e = writePicture (pictures.back(), drawAlbumSheet (album), o.force); ! e.empty())
                {
                    err << "kalvo: " << e << "\n";
                    return 1;
                }
            out << (pictures.size() > 1 ? "pictures: " : "picture: ") << (pictures.size() > 1 ? pictures.back().getParentDirectory() : pictures.back()).getFullPathName() << "\n";
        }
        return failed > 0 ? 1 : 0;
    }

    int demo (const Options& o, std::ostream& out, std::ostream& err)
    {
        startRun (true);
        const auto dir = resolve (o.output);
        if (dir.existsAsFile())
        {
            err << "kalvo: " << dir.getFullPathName() << ": is a file, not a directory\n";
            return 1;
        }
        if (! dir.isDirectory() && ! dir.createDirectory())
        {
            err << "kalvo: " << dir.getFullPathName() << ": cannot create the directory\n";
            return 1;
        }

        const double fs = 48000.0;
        const auto mix = makeDemoMix (fs, 40.0);
        const auto mixFile = dir.getChildFile ("demo-mix.wav");
        {
            AudioOutput writer;
            auto e = writer.open (mixFile, fs, mix.getNumChannels(), OutputFormat::wav24);
            if (e.empty())
                e = writer.write (mix, 0, mix.getNumSamples()) ? writer.commit (false) : mixFile.getFullPathName().toStdString() + ": cannot be written (disk full?)";
            if (writer.wasStopped())
                return sayInterrupted (err);
            if (! e.empty())
            {
                err << "kalvo: " << e << "\n";
                return 1;
            }
        }
        out << "demo mix: " << mixFile.getFullPathName() << " (40 s, drums, bass and chords, mixed hot)\n\n";

        Options r = o;
        r.command = Command::render;
        r.inputs = { mixFile.getFullPathName().toStdString() };
        r.output = dir.getChildFile ("demo-finished.wav").getFullPathName().toStdString();
        r.jsonFile = dir.getChildFile ("demo-report.json").getFullPathName().toStdString();
        r.reportPlace = dir.getChildFile ("demo-report.png").getFullPathName().toStdString();
        r.force = true;
        return finishOne (r, out, err);
    }
} // namespace

void setFileStartHook (std::function<void (size_t file, size_t inFlight)> hook)
{
    const std::lock_guard<std::mutex> held (fileStartHookLock);
    fileStartHook = std::move (hook);
}

int runTool (const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    const auto parsed = parseArguments (args);
    if (! parsed.error.empty())
    {
        err << "kalvo: " << parsed.error << "\n"
            << usageText();
        return 2;
    }

    const auto& o = parsed.options;
    switch (o.command)
    {
        case Command::help:
            out << usageText();
            return 0;
        case Command::version:
            out << "kalvo " << JucePlugin_VersionString << "\n";
            return 0;
        case Command::demo:
            return demo (o, out, err);
        case Command::render:
            return finishOne (o, out, err);
        case Command::check:
            if (o.inputs.size() == 1 && ! resolve (o.inputs.front()).isDirectory())
                return finishOne (o, out, err);
            return checkMany (o, out, err);
    }
    return 2;
}

} // namespace kalvo::tool
