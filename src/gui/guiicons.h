// guiicons: the small pictures of the actions and tabs, drawn at start.
#pragma once

#include <QIcon>

namespace guiicons {
// "new", "open", "save", "print", "run", "editor", "plots", "stop", "domain",
// "help", and for the tabs "script", "running", "plot", "text".
QIcon icon(const char* name);
QIcon window_icon();
} // namespace guiicons
