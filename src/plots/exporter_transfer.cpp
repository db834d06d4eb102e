// exporter: the TRANSFER file: a finished solution with the mesh it lives
// on and the domain it was meshed in, for a later run to read back (TRANSFER,
// TRANSFERMESH, TRANSFERMESHTIME). Also the restart dump, the same file of
// every field variable. The nodes are written material by material, a node
// that two materials share once in each group, so that a field keeps its jump
// across the interface.
#include "plots/exporter.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/bstring.h"
#include "domain/domain.h"
#include "evaluator/treeval.h"
#include "mesh/compmesh.h"
#include "plots/materialgroups.h"
#include "plots/plotcontext.h"
#include "problem/pdedat.h"
#include "problem/variablevector.h"
#include "trees/plotrec.h"
#include "trees/tree.h"
#include "trees/trees.h"
#include "trees/treevector.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A real as the transfer readers read it: 12 significant digits, trailing
// zeros dropped, a blank before a number that is not negative.
std::string real_text(double v)
{
    // Magnitudes below 1e-300, negative zero included, become plain zero, so -0.0 is written as "
    // 0" and not as " -0".
    if (v > -1e-300 && v < 1e-300) v = 0;
    char text[40];
    // The sign or blank always takes the first place: 0.1 gives " 0.1" and -2.5 gives "-2.5".
    // Callers can therefore write "TIME =%s" without a blank of their own.
    std::snprintf(text, sizeof text, v < 0 ? "%.12g" : " %.12g", v);
    return text;
}

// One exported expression: its label and its tree for each region class.
struct item
{
    std::string label;
    // The pointers are borrowed: an item never deletes its trees, so whoever fills it must keep
    // them alive until the file is written. A null entry is passed over by classify but is an
    // internal error in tree_for.
    std::vector<const tree*> trees; // by region, entry 0 unused
    bool constant = false;
    // Meaningful only when constant is true; classify may leave the value of an early region here
    // and still reject the item.
    double value = 0;
};

const tree* tree_for(const item& it, int region)
{
    // Entry 0 is unused, so a vector of size 4 serves regions 1 to 3; any other region, or a null
    // entry, stops the export.
    if (region < 1 || region >= static_cast<int>(it.trees.size()) || !it.trees[region])
        Thrower::internal_error("An exported function without its tree for the region");
    return it.trees[static_cast<std::size_t>(region)];
}

// An expression is written as one value when its tree is constant in every
// region and gives the same value in each.
void classify(item& it, treeval& ev)
{
    bool first = true;
    for (std::size_t r = 1; r < it.trees.size(); ++r) {
        const tree* t = it.trees[r];
        if (!t) continue;
        // Leaving here keeps constant false, so the expression gets a column in the node lines
        // instead.
        if (t->rhsclass != Constex || t->timeclass > Spacex) return;
        plotcontext::place(ev, dpoint3{});
        const double v = ev.eval(t);
        // The comparison is exact: regions giving 2, 2 and 3 end here at the third, and the item
        // is written node by node.
        if (!first && v != it.value) return;
        it.value = v;
        first = false;
    }
    // If every region's tree was null nothing was evaluated, and the item does not count as
    // constant.
    it.constant = !first;
}

void write_domain(FILE* f, const domain& d, const compmesh& m)
{
    TraceGuard tg("exporter::write_domain");
    std::fprintf(f, " %d JOINTS\n", d.joints.count());
    for (int i = 1; i <= d.joints.count(); ++i) {
        const jointrec& j = d.joints.joint(i);
        // A joint beyond the end of the mesh's joint list is written with node 0.
        const int node = i <= m.jointnode.length() ? m.jointnode[i] : 0;
        std::fprintf(f, " %d %d %d %d %d\n", i, j.pimage, node,
                     j.extra.length() > 0 ? int(j.extra[1]) : 0, j.live ? 1 : 0);
    }
    std::fprintf(f, " %d EDGES\n", d.edges.count());
    for (int i = 1; i <= d.edges.count(); ++i) {
        const edgerec& e = d.edges.edge(i);
        std::fprintf(f, " %d %d %d %d %d %d %d %d %d %d \"%s\"\n", i,
                     e.base.length() > 0 ? e.base[1] : 0, e.start, e.end, e.pimage, e.sheet,
                     e.layer, (e.flags & edgerec::alive) ? 1 : 0,
                     (e.flags & edgerec::feature) ? 1 : 0, (e.flags & edgerec::jump) ? 1 : 0,
                     e.name.c_str());
    }
    if (m.dim == 3) {
        std::fprintf(f, " %d FACES\n", d.faces.count());
        for (int i = 1; i <= d.faces.count(); ++i) {
            const facerec& fc = d.faces.face(i);
            std::fprintf(f, " %d %d %d %d %d %d %d %d %d \"%s\"\n", i, fc.base, fc.region1,
                         fc.region2, fc.pimage, fc.kind, fc.surface_or_layer, fc.alive ? 1 : 0,
                         fc.jump ? 1 : 0, fc.name.c_str());
        }
    }
    std::fprintf(f, " %d REGIONS\n", d.regions.count());
    for (int i = 1; i <= d.regions.count(); ++i) {
        const regionrec& r = d.regions.region(i);
        // The number written is the tag if positive, else the base, else the position in the list:
        // tag 0 and base 3 at position 7 give 3.
        const int number = r.tag > 0 ? r.tag : r.base > 0 ? r.base : i;
        const bool plain = r.kind == regionrec::includereg && r.void_flag == 0;
        std::fprintf(f, " %d %d %d %d %d \"%s\"\n", number, r.base, r.layer, r.material,
                     plain ? 1 : 0, r.name.c_str());
    }
}

// Writes the whole file; false when a write failed.
void write_transfer(pdedat* p, FILE* f, std::vector<item>& items)
{
    TraceGuard tg("exporter::write_transfer");
    compmesh& m = *p->mesh;
    // The evaluator must be bound to this mesh before classify and the node loop use it.
    treeval& ev = plotcontext::bind(p, &m);
    std::fputs("Tolvane v600 Transfer File\n", f);
    std::string title = p->title_text.c_str();
    // The title has to stay on one line, because the lines after it are told apart by their order.
    std::replace(title.begin(), title.end(), '\n', ' ');
    std::fprintf(f, "%s\n", title.c_str());
    std::fprintf(f, " %d DIMENSIONS\n", m.dim);
    for (int a = 1; a <= m.dim; ++a) {
        const char* name = p->coord_names[a - 1].c_str();
        if ((!name || !*name) && a <= p->coord_list.length()) name = p->coord_list[a].c_str();
        std::fprintf(f, "%s\n", name && *name ? name : "x");
    }
    std::fprintf(f, " %d BASIS\n %d DOF\n", static_cast<int>(m.basis), m.npc);
    if (p->timedep)
        std::fprintf(f, "TIME =%s\nDELTAT =%s\n", real_text(p->time).c_str(),
                     real_text(p->dt).c_str());
    std::fprintf(f, " %d VARIABLES\n", static_cast<int>(items.size()));
    for (item& it : items) {
        // This must run before any node is written: it decides which items have their value on the
        // name line and which have a column in every node line.
        classify(it, ev);
        std::fputs(exporter::quote_name(it.label.c_str()).c_str(), f);
        if (it.constant) std::fprintf(f, " =%s ", real_text(it.value).c_str());
        std::fputc('\n', f);
    }
    if (m.dom) write_domain(f, *m.dom, m);
    const std::vector<materialgroups::group> groups =
        materialgroups::split(m, materialgroups::order::by_first_use);
    std::string line;
    for (const auto& g : groups) {
        // An empty group must not be written, since " 0 NODES" is the line that ends the file.
        if (g.nodes.empty()) continue;
        std::fprintf(f, " %d NODES\n", static_cast<int>(g.nodes.size()));
        for (std::size_t i = 0; i < g.nodes.size(); ++i) {
            const int n = g.nodes[i], cell = g.cells[i];
            const dpoint3& x = m.xyz[n];
            const double c[3] = {x.x, x.y, x.z};
            line.clear();
            for (int a = 0; a < m.dim; ++a)
                line += real_text(c[a]) + " ";
            // The node is evaluated from a cell of the group's own material. A node shared by two
            // materials thus appears in both groups, each time with the value and the region's
            // tree of that side, for example 1 in one and 2 in the other.
            plotcontext::locate(ev, m, cell, x);
            for (const item& it : items)
                if (!it.constant) line += real_text(ev.eval(tree_for(it, m.region[cell]))) + " ";
            const int image = m.has_images && n <= m.image.length() ? m.image[n] : 0;
            char tail[96];
            // After the colon come the node's number in the mesh, its kind, its entity and its
            // image, with 0 for no image.
            std::snprintf(tail, sizeof tail, " : %d %d %d %d\n", n, static_cast<int>(m.nodekind[n]),
                          m.nodeentity[n], image > 0 ? image : 0);
            line += tail;
            std::fputs(line.c_str(), f);
        }
        std::fprintf(f, " %d CELLS\n", g.cell_count);
        for (int c = 1; c <= m.ncells; ++c) {
            // The cells passing this test must be as many as the cell_count written above, so a
            // change to the test has to be matched in materialgroups::split.
            if (!m.cell_live(c) || m.material[c] != g.material) continue;
            // A cell whose own basis is 0 takes the basis of the mesh.
            std::fprintf(f, " %d", static_cast<int>(m.cellbasis[c] ? m.cellbasis[c] : m.basis));
            // Nodes are named by the group's numbering, not the mesh's, so that a cell refers to
            // its own material's copy of a shared node.
            for (int j = 1; j <= m.npc; ++j)
                std::fprintf(f, " %d", g.number[static_cast<std::size_t>(m.cellnodes(c, j))]);
            std::fprintf(f, " : %d %d %d", c, static_cast<int>(m.region[c]),
                         static_cast<int>(m.material[c]));
            // A simplex has dim + 1 faces: three for a triangle, four for a tetrahedron.
            for (int j = 1; j <= m.dim + 1; ++j)
                std::fprintf(f, " %d", static_cast<int>(m.faceids(c, j)));
            std::fputc('\n', f);
        }
        p->tick();
    }
    std::fputs(" 0 NODES\n", f);
}

} // namespace

// Collects the record's labels and region trees into items, which borrow the trees, then writes
// them through write_transfer. If the file does not open, it returns with nothing written.
void exporter::transfer_export(plotrec& rec)
{
    TraceGuard tg("exporter::transfer_export");
    pdedat* p = rec.owner;
    if (!p || !p->mesh) Thrower::internal_error("A TRANSFER export without a mesh");
    std::vector<item> items(static_cast<std::size_t>(rec.trees.count()));
    for (int k = 1; k <= rec.trees.count(); ++k) {
        item& it = items[static_cast<std::size_t>(k - 1)];
        it.label = k <= rec.function_labels.length() ? rec.function_labels[k].c_str() : "";
        const treevector& t = rec.trees[k];
        it.trees.assign(static_cast<std::size_t>(t.count()) + 1, nullptr);
        for (int r = 1; r <= t.count(); ++r)
            it.trees[static_cast<std::size_t>(r)] = t[r];
    }
    exportfile file;
    print_file_name(rec, ".dat", false, 2, rec.draw_count);
    if (!open_export(rec, "TRANSFER", false, file)) return;
    print_header(rec, file.stream(), false);
    write_transfer(p, file.stream(), items);
    close_print_file(rec, file);
}

// Builds one tree for each variable that is not global and writes them with write_transfer. A
// failed open or commit returns false with the system's text in error; a missing mesh is an
// internal error instead.
bool exporter::restart_dump(pdedat* p, const std::string& path, std::string& error)
{
    TraceGuard tg("exporter::restart_dump");
    if (!p || !p->mesh) Thrower::internal_error("A restart dump without a mesh");
    // At least one region, so that a mesh without a domain still has a tree at entry 1.
    const int regions = std::max(1, p->mesh->dom ? p->mesh->dom->regions.count() : 1);
    std::vector<item> items;
    std::vector<tree*> owned;
    // Frees the trees made below on every way out, exceptions included; the items only borrow
    // them.
    struct release
    {
        std::vector<tree*>& list;
        ~release()
        {
            for (tree*& t : list)
                trees::delete_tree(t);
        }
    } drop{owned};
    for (int v = 1; v <= p->variables.count(); ++v) {
        if (p->variables[v]->global) continue;
        tree* t = trees::new_node(new tree, ops::varble, v);
        // With this class classify rejects the item at once, so a field is written node by node
        // even where it is uniform.
        t->rhsclass = Varex;
        owned.push_back(t);
        item it;
        it.label = p->variables[v]->name.c_str();
        // One tree serves all regions, so the same pointer fills every entry; the owned list holds
        // it once, and it is deleted once.
        it.trees.assign(static_cast<std::size_t>(regions) + 1, t);
        items.push_back(std::move(it));
    }
    exportfile file;
    // Cleared so that an older error is not reported as this one; if the open fails without
    // setting errno, EIO stands in.
    errno = 0;
    if (!file.open(path, false)) {
        error = std::strerror(errno ? errno : EIO);
        return false;
    }
    file.note_to(p);
    write_transfer(p, file.stream(), items);
    errno = 0;
    // write_transfer returns no status, so success is reported only after the commit.
    if (!file.commit()) {
        error = std::strerror(errno ? errno : EIO);
        return false;
    }
    return true;
}
