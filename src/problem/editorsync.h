// editorsync: what the engine asks of the script editor while it reads files:
// that a file held modified in an editor page is saved before it is read (a
// script's include files, table files, transfer files). The windows supply
// their own; silent runs, tools and tests use the one that does nothing.
#pragma once

class editorsync
{
public:
    virtual ~editorsync() = default;
    // Saves the file if an editor page holds it modified; otherwise nothing.
    virtual void save_modified(const char* path) = 0;

    // The do-nothing editor of silent runs (stateless, shared).
    static editorsync* silent();
};
