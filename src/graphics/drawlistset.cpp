/*
 * Takes the three lists of a canvas in index order and passes over null entries, so swap and merge
 * do nothing once free has run. GUIfree reaches free through guihandoff, which picks the thread.
 */
#include "graphics/drawlistset.h"

#include "baselib/TraceGuard.h"
#include "graphics/guihandoff.h"

drawlistset::drawlistset()
{
    TraceGuard tg("drawlistset::drawlistset");
    for (drawlist*& l : lists)
        l = new drawlist;
}

drawlistset::~drawlistset()
{
    for (drawlist*& l : lists) {
        delete l;
        l = nullptr;
    }
}

void drawlistset::swap()
{
    TraceGuard tg("drawlistset::swap");
    for (drawlist* l : lists) {
        if (l) l->swap();
    }
}

void drawlistset::merge()
{
    TraceGuard tg("drawlistset::merge");
    for (drawlist* l : lists) {
        if (l) l->merge();
    }
}

void drawlistset::free()
{
    TraceGuard tg("drawlistset::free");
    for (drawlist*& l : lists) {
        if (!l) continue;
        // Both halves are emptied before the delete; the null left behind gives the destructor
        // nothing to delete twice.
        l->erase_display();
        l->erase_load();
        delete l;
        l = nullptr;
    }
}

void drawlistset::GUIfree()
{
    TraceGuard tg("drawlistset::GUIfree");
    guihandoff::run(guihandoff::free_lists, this, nullptr, 0);
}
