#pragma once

#include <cstddef>
#include <string>

namespace kalvo::tool
{

/** A one-line progress bar on a terminal; silent when stderr is not a terminal.
    When it ends it stays on the screen as a line of its own, or, when it does
    not `stay`, is wiped so that the next text takes its place. */
class Progress
{
public:
    Progress (std::string label, bool enabled, bool stays = true);
    ~Progress();
    void update (double fraction);

private:
    std::string label;
    bool enabled;
    bool stays;
    int lastShown = -1;
};

/** Many files checked side by side: one line for the whole run, "Checking 3/8"
    (the files finished, of all), in place of each file's bars. hide() wipes it
    so that a file's line can take its place; show() draws it again. Silent when
    stderr is not a terminal; wiped when it ends. */
class FilesProgress
{
public:
    FilesProgress (size_t total, bool enabled);
    ~FilesProgress();
    void show (size_t finished);
    void hide();

private:
    size_t total;
    bool enabled;
    size_t shownWidth = 0; // 0 while nothing is on the line
};

} // namespace kalvo::tool
