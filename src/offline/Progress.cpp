#include "Progress.h"

#include "Interrupt.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace kalvo::tool
{

namespace
{
    constexpr int barWidth = 30;
}

Progress::Progress (std::string labelText, bool wanted, bool staysOnScreen)
    : label (std::move (labelText)), enabled (wanted && isatty (fileno (stderr)) != 0), stays (staysOnScreen)
{
    update (0.0);
}

Progress::~Progress()
{
    // A bar that stays, stays where the work stopped (an interrupted pass does
    // not show 100%).
    if (enabled)
    {
        if (stays)
            std::fputc ('\n', stderr);
        else
        {
            // Spaces, not a terminal's erase sequence, so that any terminal shows it.
            const auto shown = std::max<size_t> (label.size(), 10) + static_cast<size_t> (barWidth) + 8;
            std::fprintf (stderr, "\r%s\r", std::string (shown, ' ').c_str());
        }
        std::fflush (stderr);
        setProgressBarOpen (false);
    }
}

void Progress::update (double fraction)
{
    if (! enabled)
        return;
    const int percent = static_cast<int> (std::clamp (fraction, 0.0, 1.0) * 100.0);
    if (percent == lastShown)
        return;
    lastShown = percent;
    const int filled = percent * barWidth / 100;
    std::fprintf (stderr, "\r%-10s [%s%s] %3d%%", label.c_str(), std::string (static_cast<size_t> (filled), '#').c_str(), std::string (static_cast<size_t> (barWidth - filled), ' ').c_str(), percent);
    std::fflush (stderr);
    setProgressBarOpen (true);
}

FilesProgress::FilesProgress (size_t totalFiles, bool wanted)
    : total (totalFiles), enabled (wanted && isatty (fileno (stderr)) != 0)
{
}

FilesProgress::~FilesProgress() { hide(); }

void FilesProgress::show (size_t finished)
{
    if (! enabled)
        return;
    const auto line = "Checking " + std::to_string (finished) + "/" + std::to_string (total);
    // Over a longer line shown before, spaces cover what is left of it.
    std::fprintf (stderr, "\r%-*s", static_cast<int> (std::max (line.size(), shownWidth)), line.c_str());
    std::fflush (stderr);
    shownWidth = std::max (line.size(), shownWidth);
    setProgressBarOpen (true);
}

void FilesProgress::hide()
{
    if (! enabled || shownWidth == 0)
        return;
    std::fprintf (stderr, "\r%s\r", std::string (shownWidth, ' ').c_str());
    std::fflush (stderr);
    shownWidth = 0;
    setProgressBarOpen (false);
}

} // namespace kalvo::tool
