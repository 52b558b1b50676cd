#pragma once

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

} // namespace kalvo::tool
