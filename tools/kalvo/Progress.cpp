#include "Progress.h"

#include "Interrupt.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace kalvo::tool
{

Progress::Progress (std::string labelText, bool wanted)
    : label (std::move (labelText)), enabled (wanted && isatty (fileno (stderr)) != 0)
{
    update (0.0);
}

Progress::~Progress()
{
    // The bar stays where the work stopped (an interrupted pass does not show 100%).
    if (enabled)
    {
        std::fputc ('\n', stderr);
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
    constexpr int width = 30;
    const int filled = percent * width / 100;
    std::fprintf (stderr, "\r%-10s [%s%s] %3d%%", label.c_str(), std::string (static_cast<size_t> (filled), '#').c_str(), std::string (static_cast<size_t> (width - filled), ' ').c_str(), percent);
    std::fflush (stderr);
    setProgressBarOpen (true);
}

} // namespace kalvo::tool
