// The dump sections of the time range and of the geometry: joints, edges,
// loops, regions, periodic maps and mesh controls of the domain
// description, and the boundary-condition records with their tags.
#include "reader/rddump.h"

#include "baselib/TraceGuard.h"
#include "domain/domainspec.h"
#include "fem/bcs.h"
#include "fem/pdedat.h"
#include "trees/formulas.h"

#include <cstdlib>
#include <string>

namespace {

const char* kind_text(int kind)
{
    switch (kind) {
    case bckind::NAT: return "NAT";
    case bckind::VAL: return "VAL";
    case bckind::VPT: return "VPT";
    case bckind::LPT: return "LPT";
    case bckind::JMP: return "JMP";
    case bckind::FIX: return "FIX";
    case bckind::VEL: return "VEL";
    case bckind::VELPT: return "VELPT";
    default: return "?";
    }
}

const char* edge_kind(int kind)
{
    switch (kind) {
    case edgekind::line: return "line";
    case edgekind::arc: return "arc";
    case edgekind::erc: return "erc";
    case edgekind::cubic: return "cubic";
    default: return "other";
    }
}

std::string var_name(const pdedat* p, int v)
{
    if (v >= 1 && v <= p->variables.count()) return p->variables[v]->name.c_str();
    return "#" + std::to_string(v);
}

std::string num(double x)
{
    return rddump::number_text(x);
}

std::string list_text(const nvector& l)
{
    std::string s;
    for (int i = 1; i <= l.length(); ++i)
        s += (i > 1 ? "," : "") + std::to_string(l[i]);
    return s;
}

} // namespace

void rddump::timerange(FILE* out, const pdedat* p)
{
    TraceGuard tg("rddump::timerange");
    const parse_pde* pp = p->reader;
    (void)pp;
    if (p->ctl.endtime != 0 || p->ctl.starttime != 0 || p->ctl.deltat != 0)
        std::fprintf(out, "time range %s to %s by %s\n", num(p->ctl.starttime).c_str(),
                     num(p->ctl.endtime).c_str(), num(p->ctl.deltat).c_str());
    if (p->halt_step != -1) std::fprintf(out, "halt step %s\n", num(p->halt_step).c_str());
    if (p->halt_condition)
        std::fprintf(out, "halt condition %s\n", tree_text(p->halt_condition).c_str());
    if (p->step_limit != 0) std::fprintf(out, "step limit %s\n", num(p->step_limit).c_str());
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
    if (!s || s->edges.count() == 0) return; // no boundary read yet
    std::fprintf(out, "domain\n");
    for (int j = 1; j <= s->joints.count(); ++j) {
        const jointrec& J = s->joints.joint(j);
        std::string line = "  joint " + std::to_string(j) + " (" + num(J.x) + "," + num(J.y);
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
        if (!E.is_alive()) line += " dead";
        if (E.is_arc())
            line += " centre (" + num(E.arc.cx) + "," + num(E.arc.cy) + ") sweep " + num(E.arc.sweep);
        if (E.bctag) line += " tag " + std::to_string(E.bctag);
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
        std::string off;
        for (int v = 1; v <= R.variables.length(); ++v)
            if (!R.variables[v]) off += " " + var_name(p, v);
        if (!off.empty()) line += " inactive" + off;
        if (s->surface_region_bc.length() >= 1 && s->surface_region_bc[1].length() >= r &&
            s->surface_region_bc[1][r])
            line += " surface tag " + std::to_string(s->surface_region_bc[1][r]);
        std::fprintf(out, "%s\n", line.c_str());
    }
    if (s->global_spacing) std::fprintf(out, "  global spacing %d\n", s->global_spacing);
    const treevector& controls = p->formulation->mesh_controls;
    for (int c = 1; c <= controls.count(); ++c)
        std::fprintf(out, "  mesh control %d %s\n", c, tree_text(controls[c]).c_str());
    for (int m = 1; m <= s->periodics.count(); ++m) {
        const periodicrec& P = s->periodics.map(m);
        std::string line = "  periodic " + std::to_string(m) + (P.sign < 0 ? " anti" : "") +
                           " map " + tree_text(P.map);
        if (P.point_map) line += " point " + std::to_string(P.source_joint);
        if (P.to_edges.length() > 0) line += " edges " + list_text(P.to_edges);
        for (int v = 1; v <= P.variable_maps.count(); ++v)
            if (P.variable_maps[v])
                line += " " + var_name(p, v) + ":" + tree_text(P.variable_maps[v]);
        std::fprintf(out, "%s\n", line.c_str());
    }
    const bcs& b = p->formulation->bctable;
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
        for (int v = 1; v <= l.length(); ++v)
            if (l[v]) line += " " + var_name(p, v) + "=" + std::to_string(l[v]);
        std::fprintf(out, "%s\n", line.c_str());
    }
}
