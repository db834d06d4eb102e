// The domain record: construction and release, the short copy for derived
// domains, the domain listing and the container of domains.
#include "domain/domain.h"

#include "baselib/Progress.h"
#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "problem/domaininput.h"
#include "problem/runsettings.h"
#include "trees/trees.h"

domain::domain(pdedat* own, formulas* forms) : owner(own), formulation(forms)
{
    TraceGuard tg("domain::construct");
    // Counts only the base record, even when a derived class is being built; the destructor
    // subtracts the same size, so the two must stay in step.
    threadinfo::count_bytes(static_cast<std::int64_t>(sizeof(domain)));
    // The joints point back to this object, so its address must stay fixed while they are in use;
    // copying is deleted in the header.
    joints.owner = this;
    bnds.reset();
}

// Untraced: domains are released inside destructors, which never throw. The
// members go in reverse order: lists and names, then periodic maps, faces,
// regions, loops, edges and joints.
domain::~domain()
{
    // A raw owning pointer, so it needs an explicit release, unlike the containers, whose own
    // destructors run afterwards.
    trees::release_tree(definition);
    threadinfo::count_bytes(-static_cast<std::int64_t>(sizeof(domain)));
}

// Owner, formulation, view and evaluation stay as they are, as do the joints, edges and other
// geometry: the caller supplies those separately.
void domain::short_copy(const domain& source)
{
    TraceGuard tg("domain::short_copy");
    dimension = source.dimension;
    arc_angle = source.arc_angle;
    smallest_size = source.smallest_size;
    default_size = source.default_size;
    aspect = source.aspect;
    bnds = source.bnds;
    feature_induction = source.feature_induction;
}

void domain::print(FILE* f, const char* label) const
{
    TraceGuard tg("domain::print");
    if (label) std::fprintf(f, "%s\n", label);
    std::fprintf(f, "%dD DOMAIN @%p has %5d Regions, %5d Loops, %5d Faces, %5d Edges, %5d Joints\n",
                 dimension, static_cast<const void*>(this), regions.count(), loops.count(),
                 faces.count(), edges.count(), joints.count());
    std::fprintf(f, "Bounds (%g,%g,%g) (%g,%g,%g)\n", bnds.xmin, bnds.ymin, bnds.zmin, bnds.xmax,
                 bnds.ymax, bnds.zmax);
    // Records are numbered from 1 to count() inclusive, here and in the loops below.
    for (int r = 1; r <= regions.count(); ++r)
        regions.print_region(r, f);
    for (int l = 1; l <= loops.count(); ++l)
        loops.loop(l).print(f);
    for (int k = 1; k <= faces.count(); ++k)
        faces.face(k).print(f);
    for (int e = 1; e <= edges.count(); ++e)
        edges::print(edges.edge(e), f);
    for (int j = 1; j <= joints.count(); ++j)
        joints.print_joint(j, f);
}

domaininput* domain::input() const
{
    return domain_input(owner);
}

bool domain::ghost_boundaries() const
{
    // The owner test must come first: without an owner, input() gives nothing to dereference.
    return owner && input()->controls->ghost_boundaries;
}

void domain::warn(const char* text) const
{
    TraceGuard tg("domain::warn");
    // Without an owner the text goes to the thread's log, and if there is no log either it is
    // dropped silently.
    if (owner)
        input()->pause_quit(text, true);
    else if (FILE* log = threadinfo::current()->log)
        std::fprintf(log, "%s\n", text);
}

void domain::progress_start(const char* title, int total) const
{
    TraceGuard tg("domain::progress_start");
    // Without an owner or a progress box this does nothing, so builds may call it unconditionally.
    if (Progress* p = owner ? input()->progress() : nullptr) p->start(title, total, 0);
}

void domain::progress_update(int value) const
{
    if (Progress* p = owner ? input()->progress() : nullptr) p->update(value);
}

domain& domainvec::get(int d) const
{
    // Checked before indexing. With 3 domains, 1 to 3 pass, while 0 and 4 raise the error.
    if (d < 1 || d > count())
        rt_exception::raise_trap_fmt("Domain %d does not exist (there are %d)", d, count());
    return *(*this)[d];
}

int domainvec::new_domain(pdedat* owner, formulas* formulation)
{
    TraceGuard tg("domainvec::new_domain");
    // The container takes over the new record; callers must not delete it.
    return append(new domain(owner, formulation));
}

void domainvec::resize(int newcount, int newcapacity)
{
    TraceGuard tg("domainvec::resize");
    // This can only shrink the container: asking for more domains than exist is an error, not a
    // request for empty ones.
    if (newcount < 0 || newcount > count())
        rt_exception::raise_trap_fmt("Domain count %d outside 0..%d", newcount, count());
    // Dropping from the end keeps the numbers of the remaining domains unchanged. References to
    // the dropped ones become invalid.
    while (count() > newcount)
        drop_last();
    // A capacity below the count is raised to it: with 5 domains, resize(3, 1) drops two and
    // reserves 3.
    reserve(newcapacity > newcount ? newcapacity : newcount);
}

void domainvec::release()
{
    TraceGuard tg("domainvec::release");
    release_all();
}
