// The dump sections of the time range and of the geometry: joints, edges,
// loops, regions, periodic maps and mesh controls of the domain
// description, and the boundary-condition records with their tags.
#include "reader/rddump.h"

#include "baselib/TraceGuard.h"
#include "domain/domainspec.h"
#include "problem/pdedat.h"
#include "trees/bcs.h"
#include "trees/formulas.h"

#include <cstdlib>
#include <string>

namespace {

// The names are string literals, so the caller may keep the pointer. A kind added to bckind shows
// as "?" until it gets a case here.
const char* kind_text(int kind)
{
    switch (kind) {
    case bckind::NAT:
        return "NAT";
    case bckind::VAL:
        return "VAL";
    case bckind::VPT:
        return "VPT";
    case bckind::LPT:
        return "LPT";
    case bckind::JMP:
        return "JMP";
    case bckind::FIX:
        return "FIX";
    case bckind::VEL:
        return "VEL";
    case bckind::VELPT:
        return "VELPT";
    default:
        return "?";
    }
}

// Kinds without a case print as "other", so the edge line keeps its shape whatever the kind.
const char* edge_kind(int kind)
{
    switch (kind) {
    case edgekind::line:
        return "line";
    case edgekind::arc:
        return "arc";
    case edgekind::erc:
        return "erc";
    case edgekind::cubic:
        return "cubic";
    default:
        return "other";
    }
}

// A number outside the table is kept in the text: with 3 variables, 7 gives "#7", so the reader of
// the dump can still see which number was stored.
std::string var_name(const pdedat* p, int v)
{
    if (v >= 1 && v <= p->variables.count()) return p->variables[v]->name.c_str();
    return "#" + std::to_string(v);
}

std::string num(double x)
{
    return rddump::number_text(x);
}

// Commas without spaces keep a list together as one word in a line: 3 and 5 give "3,5", and an
// empty list gives an empty string. Callers add the label and test for emptiness.
std::string list_text(const nvector& l)
{
    std::string s;
    for (int i = 1; i <= l.length(); ++i)
        s += (i > 1 ? "," : "") + std::to_string(l[i]);
    return s;
}

std::string list_text(const lvector& l)
{
    std::string s;
    for (int i = 1; i <= l.length(); ++i)
        s += (i > 1 ? "," : "") + std::to_string(l[i]);
    return s;
}

// The set bits 1..n, or "none".
std::string bits_text(const bitvector2& sets, int r, int n)
{
    // A row past the end of the table reads as "none", the same as a row with no bit set.
    if (r > sets.length()) return "none";
    std::string s;
    // The scan stops at n, so bits beyond the caller's count are not shown. With n = 4 and bits 1
    // and 3 set the result is "1,3".
    for (int k = 1; k <= n; ++k)
        if (sets[r].test(k)) s += (s.empty() ? "" : ",") + std::to_string(k);
    return s.empty() ? "none" : s;
}

// Every name brings its own leading space, so the result can be put straight after a label: "
// inactive" becomes " inactive u v".
std::string var_list(const pdedat* p, const nvector& l)
{
    std::string s;
    for (int i = 1; i <= l.length(); ++i)
        s += " " + var_name(p, l[i]);
    return s;
}

// Entry i of a table, or null when it has none.
const nvector* row_of(const nvector2& t, int i)
{
    // The tables may be shorter than the number of surfaces, layers or regions, so a missing row
    // is an ordinary case. The pointer refers into the table and is good only while the table is
    // unchanged.
    return i >= 1 && i <= t.length() ? &t[i] : nullptr;
}

const nvector* row_of(const nvector3& t, int i, int j)
{
    // The first index is checked before t[i] is read; the two-index overload then checks j.
    return i >= 1 && i <= t.length() ? row_of(t[i], j) : nullptr;
}

int entry_of(const nvector2& t, int i, int j)
{
    // A missing row, a missing entry and a stored zero all give 0, which the callers below take as
    // nothing to show.
    const nvector* row = row_of(t, i);
    return row && j >= 1 && j <= row->length() ? (*row)[j] : 0;
}

// The extrusion: surfaces, layers, the per-layer and per-surface tables of
// regions and edges (only entries that hold something).
void extrusion(FILE* out, const pdedat* p, const domainspec* s)
{
    // Layers lie between neighbouring surfaces, so the loops over layers stop before n: three
    // surfaces have layers 1 and 2. The layer count in the heading is read from the problem and
    // not worked out from n.
    const int n = s->surface_defs.count();
    std::fprintf(out, "extrusion%s surfaces %d layers %d\n",
                 s->zperiodic > 0   ? " periodic"
                 : s->zperiodic < 0 ? " antiperiodic"
                                    : "",
                 n, p->layer_count);
    for (int i = 1; i <= n; ++i) {
        std::string line = "  surface " + std::to_string(i);
        // The name list can be shorter than the surface list, so its length is tested before the
        // entry is read. Layer names below are treated the same way.
        if (i <= s->sheet_names.length() && !s->sheet_names[i].empty())
            line += std::string(" '") + s->sheet_names[i].c_str() + "'";
        line += " " + rddump::tree_text(s->surface_defs[i]);
        const nvector* spacing = row_of(s->surface_spacing, i);
        if (spacing && spacing->length() > 0) line += " spacing " + list_text(*spacing);
        std::fprintf(out, "%s\n", line.c_str());
    }
    for (int L = 1; L < n; ++L) {
        std::string line = "  layer " + std::to_string(L);
        if (L <= s->layer_names.length() && !s->layer_names[L].empty())
            line += std::string(" '") + s->layer_names[L].c_str() + "'";
        const nvector* spacing = row_of(s->layer_spacing, L);
        if (spacing && spacing->length() > 0) line += " spacing " + list_text(*spacing);
        // The three tables have the same shape, so one loop serves them. The members are
        // references, so no table is copied, and the order here is the order in the line.
        const struct
        {
            const char* label;
            const lvector2& table;
        } lists[] = {
            {"void", s->void_regions}, {"merge", s->merge_regions}, {"align", s->align_regions}};
        for (const auto& l : lists)
            if (L <= l.table.length() && l.table[L].length() > 0)
                line += std::string(" ") + l.label + " " + list_text(l.table[L]);
        std::fprintf(out, "%s\n", line.c_str());
    }
    // Each region gets a line here, even when both sets read "none". Layers are scanned to n - 1
    // and surfaces to n.
    for (int r = 1; r <= s->regions.count(); ++r) {
        std::string line = "  region " + std::to_string(r) + " layers " +
                           bits_text(s->region_layers, r, n - 1) + " surfaces " +
                           bits_text(s->region_surfaces, r, n);
        const nvector* spacing = row_of(s->region_spacing, r);
        if (spacing && spacing->length() > 0) line += " spacing " + list_text(*spacing);
        const nvector* off = row_of(s->region_inactive_vars, r);
        if (off && off->length() > 0) line += " inactive" + var_list(p, *off);
        std::fprintf(out, "%s\n", line.c_str());
    }
    // From here on the tables cover pairs. The text after the heading is built first, and a pair
    // that leaves it empty gets no line, which keeps the dump short when few pairs carry settings.
    for (int L = 1; L < n; ++L)
        for (int r = 1; r <= s->regions.count(); ++r) {
            std::string line;
            const nvector* spacing = row_of(s->layer_region_spacing, L, r);
            if (spacing && spacing->length() > 0) line += " spacing " + list_text(*spacing);
            const nvector* off = row_of(s->layer_region_inactive_vars, L, r);
            if (off && off->length() > 0) line += " inactive" + var_list(p, *off);
            if (!line.empty()) std::fprintf(out, "  layer %d region %d%s\n", L, r, line.c_str());
        }
    for (int i = 1; i <= n; ++i)
        for (int r = 1; r <= s->regions.count(); ++r) {
            std::string line;
            const nvector* spacing = row_of(s->surface_region_spacing, i, r);
            if (spacing && spacing->length() > 0) line += " spacing " + list_text(*spacing);
            // The declaration inside the condition is also the test, so tag 0 adds nothing.
            if (const int tag = entry_of(s->surface_region_bc, i, r))
                line += " tag " + std::to_string(tag);
            if (!line.empty()) std::fprintf(out, "  surface %d region %d%s\n", i, r, line.c_str());
        }
    // Layers run to n - 1 again. The value in merged_edges serves only as a yes or no, while the
    // tag is printed as a number.
    for (int L = 1; L < n; ++L)
        for (int e = 1; e <= s->edges.count(); ++e) {
            std::string line;
            if (const int tag = entry_of(s->layer_edge_bc, L, e))
                line += " tag " + std::to_string(tag);
            const nvector* spacing = row_of(s->layer_edge_spacing, L, e);
            if (spacing && spacing->length() > 0) line += " spacing " + list_text(*spacing);
            if (entry_of(s->merged_edges, L, e)) line += " merged";
            if (!line.empty()) std::fprintf(out, "  layer %d edge %d%s\n", L, e, line.c_str());
        }
    // This is the same walk for edges on each surface, so it runs to n and includes the last
    // surface.
    for (int i = 1; i <= n; ++i)
        for (int e = 1; e <= s->edges.count(); ++e) {
            std::string line;
            if (const int tag = entry_of(s->surface_edge_bc, i, e))
                line += " tag " + std::to_string(tag);
            const nvector* spacing = row_of(s->surface_edge_spacing, i, e);
            if (spacing && spacing->length() > 0) line += " spacing " + list_text(*spacing);
            if (!line.empty()) std::fprintf(out, "  surface %d edge %d%s\n", i, e, line.c_str());
        }
}

} // namespace

void rddump::timerange(FILE* out, const pdedat* p)
{
    TraceGuard tg("rddump::timerange");
    const parse_pde* pp = p->reader;
    (void)pp;
    // One non-zero value is enough to print all three, so a range starting at 0 still shows its
    // start.
    if (p->ctl.endtime != 0 || p->ctl.starttime != 0 || p->ctl.deltat != 0)
        std::fprintf(out, "time range %s to %s by %s\n", num(p->ctl.starttime).c_str(),
                     num(p->ctl.endtime).c_str(), num(p->ctl.deltat).c_str());
    // Here -1 marks an unset halt step, so a step of 0 is printed. The step limit below uses 0 for
    // unset.
    if (p->halt_step != -1) std::fprintf(out, "halt step %s\n", num(p->halt_step).c_str());
    if (p->halt_condition)
        std::fprintf(out, "halt condition %s\n", tree_text(p->halt_condition).c_str());
    if (p->step_limit != 0) std::fprintf(out, "step limit %s\n", num(p->step_limit).c_str());
    // The length test comes first because the heading is written before the loop and would
    // otherwise stand alone.
    if (p->critical_times.length() > 0) {
        std::fprintf(out, "critical times");
        for (int i = 1; i <= p->critical_times.length(); ++i)
            std::fprintf(out, " %s", num(p->critical_times[i]).c_str());
        std::fprintf(out, "\n");
    }
}

void rddump::geometry(FILE* out, const pdedat* p)
{
    TraceGuard tg("rddump::geometry");
    const domainspec* s = p->domain_def;
    // A single surface encloses no layer, so it takes two to count as extruded. The null test
    // comes first, as domain_def may be null.
    const bool extruded = s && s->surface_defs.count() > 1;
    if (!s || (s->edges.count() == 0 && !extruded)) return; // no boundary read yet
    std::fprintf(out, "domain\n");
    for (int j = 1; j <= s->joints.count(); ++j) {
        const jointrec& J = s->joints.joint(j);
        std::string line = "  joint " + std::to_string(j) + " (" + num(J.x) + "," + num(J.y);
        // The kind decides both the third coordinate and the word "node": fixpoint3 gives "(1,2,3)
        // node", fixpoint gives "(1,2) node", and other kinds only "(1,2)".
        if (J.kind == jointrec::fixpoint3) line += "," + num(J.z);
        line += ")";
        if (J.kind == jointrec::fixpoint || J.kind == jointrec::fixpoint3) line += " node";
        if (J.bctag) line += " tag " + std::to_string(J.bctag);
        if (J.periodic) line += " periodic " + std::to_string(J.periodic);
        std::fprintf(out, "%s\n", line.c_str());
    }
    for (int e = 1; e <= s->edges.count(); ++e) {
        const edgerec& E = s->edges.edge(e);
        std::string line = "  edge " + std::to_string(e) + " " + edge_kind(E.kind) + " " +
                           std::to_string(E.start) + "-" + std::to_string(E.end);
        // Dead edges are marked and not skipped, so the edge numbers in the dump remain the
        // indices into the table.
        if (!E.is_alive()) line += " dead";
        if (E.is_arc())
            line +=
                " centre (" + num(E.arc.cx) + "," + num(E.arc.cy) + ") sweep " + num(E.arc.sweep);
        if (E.bctag) line += " tag " + std::to_string(E.bctag);
        // These are separate bits of one word, so an edge can show more than one of them. Fillet
        // and bevel both take their size from arc.rx.
        if (E.flags & edgerec::feature) line += " feature";
        if (E.flags & edgerec::fillet) line += " fillet " + num(E.arc.rx);
        if (E.flags & edgerec::bevel) line += " bevel " + num(E.arc.rx);
        if (E.periodic) line += " periodic " + std::to_string(E.periodic);
        if (E.spaces.length() > 0) line += " spacing " + list_text(E.spaces);
        std::fprintf(out, "%s\n", line.c_str());
    }
    for (int l = 1; l <= s->loops.count(); ++l) {
        const bloop& L = s->loops.loop(l);
        std::string line = "  loop " + std::to_string(l);
        if (!L.name.empty()) line += std::string(" '") + L.name.c_str() + "'";
        // Edge numbers in a loop are signed. The plus is added by hand because std::to_string
        // writes only the minus: 3 and -5 give " +3 -5".
        for (int i = 1; i <= L.edges.length(); ++i)
            line += (L.edges[i] > 0 ? " +" : " ") + std::to_string(L.edges[i]);
        std::fprintf(out, "%s\n", line.c_str());
    }
    for (int r = 1; r <= s->regions.count(); ++r) {
        const regionrec& R = s->regions.region(r);
        std::string line = "  region " + std::to_string(r) + " " + regionvec::kind_name(R.kind);
        if (R.tag) line += " tag " + std::to_string(R.tag);
        if (!R.name.empty()) line += std::string(" '") + R.name.c_str() + "'";
        line += " loops";
        for (int i = 1; i <= R.loops.length(); ++i)
            line += " " + std::to_string(R.loops[i]);
        if (R.spaces.length() > 0) line += " spacing " + list_text(R.spaces);
        // The position in R.variables is the variable number, and a zero entry means inactive: 1,
        // 0, 1 names only the second variable. A region with all of them active adds nothing.
        std::string off;
        for (int v = 1; v <= R.variables.length(); ++v)
            if (!R.variables[v]) off += " " + var_name(p, v);
        if (!off.empty()) line += " inactive" + off;
        // In a flat domain the surface tag is looked up in row 1 and shown with its region.
        // Extruded domains have one row per surface, which extrusion() prints, so they are
        // excluded here to avoid showing it twice. The lengths are tested before the entry is
        // read.
        if (!extruded && s->surface_region_bc.length() >= 1 &&
            s->surface_region_bc[1].length() >= r && s->surface_region_bc[1][r])
            line += " surface tag " + std::to_string(s->surface_region_bc[1][r]);
        std::fprintf(out, "%s\n", line.c_str());
    }
    if (s->global_spacing) std::fprintf(out, "  global spacing %d\n", s->global_spacing);
    // Mesh controls come from the formulation and not from the domain description, but they are
    // listed with the geometry.
    const treevector& controls = p->formulation->mesh_controls;
    for (int c = 1; c <= controls.count(); ++c)
        std::fprintf(out, "  mesh control %d %s\n", c, tree_text(controls[c]).c_str());
    for (int m = 1; m <= s->periodics.count(); ++m) {
        const periodicrec& P = s->periodics.map(m);
        std::string line = "  periodic " + std::to_string(m) + (P.sign < 0 ? " anti" : "") +
                           " map " + tree_text(P.map);
        if (P.point_map) line += " point " + std::to_string(P.source_joint);
        if (P.to_edges.length() > 0) line += " edges " + list_text(P.to_edges);
        // The maps are indexed by variable number, and null entries are passed over, so a variable
        // without its own map is not named.
        for (int v = 1; v <= P.variable_maps.count(); ++v)
            if (P.variable_maps[v])
                line += " " + var_name(p, v) + ":" + tree_text(P.variable_maps[v]);
        std::fprintf(out, "%s\n", line.c_str());
    }
    // This comes after the edges and regions because its lines refer to them by number alone.
    if (extruded) extrusion(out, p, s);
    const bcs& b = p->formulation->bctable;
    // The heading for the conditions is written only past this point, so an empty table leaves no
    // trace, and its tags are not listed either.
    if (b.count() == 0) return;
    std::fprintf(out, "boundary conditions\n");
    for (int i = 1; i <= b.count(); ++i) {
        const bcrec& r = *b[i];
        std::fprintf(out, "  bc %d %s %s priority %d %s\n", i, kind_text(r.kind),
                     var_name(p, r.variable).c_str(), r.priority, tree_text(r.formula).c_str());
    }
    for (int t = 1; t <= b.tag_count(); ++t) {
        const nvector& l = b.taglist(t);
        std::string line = "  tag " + std::to_string(t) + ":";
        // The position in the list is the variable number, and 0 means no entry: a list of 0 and 4
        // prints only the second variable's name with "=4". A tag with nothing but zeros still
        // gets its line.
        for (int v = 1; v <= l.length(); ++v)
            if (l[v]) line += " " + var_name(p, v) + "=" + std::to_string(l[v]);
        std::fprintf(out, "%s\n", line.c_str());
    }
}
