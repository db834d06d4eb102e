// shell_ui: what start-up needs of the windows. The program entry passes one
// when the program has windows; start-up creates them only when they are to
// be shown (a silent run has none and needs no display).
#pragma once

class PageJob;

class shell_ui
{
public:
    virtual ~shell_ui() = default;
    // Creates the toolkit application and the main window, shown unless the
    // run is silent, minimised when asked; false when no window can be made.
    virtual bool create_gui(int& argc, char** argv) = 0;
    // Lets the toolkit handle its events, waiting until at least one came.
    virtual void process_events() = 0;
    // Shows the about box filled with the identity texts, or hides it.
    virtual void show_about(bool show) = 0;
    // Opens a drawing named on the command line as the windows' Open does
    // (converted into a script, the merge distance asked unless /D); nullptr
    // when the windows leave it to start-up. `converted` is cleared when the
    // conversion reported a fault (the script then is not run).
    virtual PageJob* open_drawing(const char* path, bool& converted)
    {
        (void)path;
        (void)converted;
        return nullptr;
    }
};
