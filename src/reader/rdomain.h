// rdomain: the reader's actions of the geometry sections and of the script's
// end. rdomain.cpp: END and the end checks, COORDINATES and TIME.
// rdomain_bounds.cpp: BOUNDARIES, region heads, LAYER and SURFACE selectors,
// mesh controls, boundary conditions and periodic segments.
// rdomain_paths.cpp: paths (START, LINE, SPLINE, ARC, TO, CLOSE, FILLET,
// BEVEL), node points and the registration of each new edge. The records go
// into the problem's domain description and the formulation's BC table;
// the path state lives in the parser (rdomain_state.h).
#pragma once

#include "reader/rdactions.h"

#include <cstdint>
#include <vector>

class Thrower;
struct edgerec;

namespace rdomain {

// ---- the end of the script (rdomain.cpp)
void uncoded_end(parse_pde& pp, parsecell* cell, int count); // END
void coded_end(parse_pde& pp, parsecell* cell, int count);   // END n: refused
void eof_end(parse_pde& pp, parsecell* cell, int count);     // no END before the file ends
void end_key(parse_pde& pp, parsecell* cell, int count);     // paragraphs END: the end checks
void end_key1(parse_pde& pp, parsecell* cell, int count);    // ... and one more token

// ---- COORDINATES and TIME (rdomain.cpp)
void coordspec0(parse_pde& pp, parsecell* cell, int count);    // COORDINATES g
void coordspec(parse_pde& pp, parsecell* cell, int count);     // g ( n )
void coordspec1(parse_pde& pp, parsecell* cell, int count);    // g ( c1 )
void coordspec2(parse_pde& pp, parsecell* cell, int count);    // g ( c1 , c2 )
void coordspec3(parse_pde& pp, parsecell* cell, int count);    // g ( c1 , c2 , c3 )
void coordeq(parse_pde& pp, parsecell* cell, int count);       // name = value: refused
void coordtime(parse_pde& pp, parsecell* cell, int count);     // TIME ( t )
void tstart1(parse_pde& pp, parsecell* cell, int count);       // TIME v
void tstart2(parse_pde& pp, parsecell* cell, int count);       // FROM v
void tend2(parse_pde& pp, parsecell* cell, int count);         // TO v
void tby2(parse_pde& pp, parsecell* cell, int count);          // BY v
void haltdt(parse_pde& pp, parsecell* cell, int count);        // HALT v
void haltcondition(parse_pde& pp, parsecell* cell, int count); // HALT condition
void limitdt(parse_pde& pp, parsecell* cell, int count);       // LIMIT v
void criticaltimes(parse_pde& pp, parsecell* cell, int count); // CRITICAL v ...

// ---- BOUNDARIES, regions, selectors, mesh controls (rdomain_bounds.cpp)
void boundstart(parse_pde& pp, parsecell* cell, int count);
void globalize(parse_pde& pp, parsecell* cell, int count);
void startregion(parse_pde& pp, parsecell* cell, int count);  // REGION
void startfeature(parse_pde& pp, parsecell* cell, int count); // FEATURE
void startexclude(parse_pde& pp, parsecell* cell, int count); // EXCLUDE
void limitregion(parse_pde& pp, parsecell* cell, int count);  // LIMITED REGION
void limitfeature(parse_pde& pp, parsecell* cell, int count); // LIMITED FEATURE
void limitexclude(parse_pde& pp, parsecell* cell, int count); // LIMITED EXCLUDE
void tagregion(parse_pde& pp, parsecell* cell, int count);    // head k
void nameregion(parse_pde& pp, parsecell* cell, int count);   // head 'name'
void endregion(parse_pde& pp, parsecell* cell, int count);
void mergelayer(parse_pde& pp, parsecell* cell, int count); // layer block MERGE
void inactive(parse_pde& pp, parsecell* cell, int count);   // INACTIVE ( v, ... )
void meshspace(parse_pde& pp, parsecell* cell, int count);  // MESH_SPACING = v
void meshdens(parse_pde& pp, parsecell* cell, int count);   // MESH_DENSITY = v

// ---- boundary conditions (rdomain_bounds.cpp)
void natbc(parse_pde& pp, parsecell* cell, int count);      // NATURAL ( v ), LOAD ( v )
void valbc(parse_pde& pp, parsecell* cell, int count);      // VALUE ( v )
void contactbc(parse_pde& pp, parsecell* cell, int count);  // CONTACT ( v )
void velocitybc(parse_pde& pp, parsecell* cell, int count); // VELOCITY ( v )
void dtbc(parse_pde& pp, parsecell* cell, int count);       // function ( v )
void varindex(parse_pde& pp, parsecell* cell, int count);   // v [ index ]
void applybc(parse_pde& pp, parsecell* cell, int count);    // kind = value
void bcoff(parse_pde& pp, parsecell* cell, int count);      // NOBC ( v )
void bcfreeze(parse_pde& pp, parsecell* cell, int count);   // FREEZE ( v )
void pointvalue(parse_pde& pp, parsecell* cell, int count);
void pointvalue1(parse_pde& pp, parsecell* cell, int count);
void pointload(parse_pde& pp, parsecell* cell, int count);
void pointload1(parse_pde& pp, parsecell* cell, int count);
void pointvelocity(parse_pde& pp, parsecell* cell, int count);
void pointvelocity1(parse_pde& pp, parsecell* cell, int count);
void pointcontact(parse_pde& pp, parsecell* cell, int count);
void pointcontact1(parse_pde& pp, parsecell* cell, int count);
void pointbcs(parse_pde& pp, parsecell* cell, int count);       // NODE POINT p conditions
void apply_pointbcs(parse_pde& pp, parsecell* cell, int count); // LINE, SPLINE, ARC

// ---- periodic segments (rdomain_bounds.cpp)
void perflag(parse_pde& pp, parsecell* cell, int count);       // PERIODIC
void aperflag(parse_pde& pp, parsecell* cell, int count);      // ANTIPERIODIC
void periodic1(parse_pde& pp, parsecell* cell, int count);     // flag ( x )
void periodic2(parse_pde& pp, parsecell* cell, int count);     // flag ( x , y )
void periodic3(parse_pde& pp, parsecell* cell, int count);     // flag ( x , y , z )
void periodicmap(parse_pde& pp, parsecell* cell, int count);   // MAP ( v ) = value
void pointperiodic(parse_pde& pp, parsecell* cell, int count); // POINT flag ( x )

// ---- paths (rdomain_paths.cpp)
void startpoint(parse_pde& pp, parsecell* cell, int count);   // START p
void namestart(parse_pde& pp, parsecell* cell, int count);    // START 'name' p
void topoint(parse_pde& pp, parsecell* cell, int count);      // TO p
void tofinish(parse_pde& pp, parsecell* cell, int count);     // CLOSE
void tofinisherr(parse_pde& pp, parsecell* cell, int count);  // FINISH
void tofinisherr2(parse_pde& pp, parsecell* cell, int count); // TO FINISH
void startline(parse_pde& pp, parsecell* cell, int count);
void moreline(parse_pde& pp, parsecell* cell, int count);
void startspline(parse_pde& pp, parsecell* cell, int count);
void morespline(parse_pde& pp, parsecell* cell, int count);
void endspline(parse_pde& pp, parsecell* cell, int count);
void linearray(parse_pde& pp, parsecell* cell, int count);
void splinearray(parse_pde& pp, parsecell* cell, int count);
void linematrix(parse_pde& pp, parsecell* cell, int count);
void splinematrix(parse_pde& pp, parsecell* cell, int count);
void arccenter(parse_pde& pp, parsecell* cell, int count); // ARC ( CENTER = c )
void arcctilt1(parse_pde& pp, parsecell* cell, int count); // ARC ( CENTER = c ROTATE = a )
void arcr(parse_pde& pp, parsecell* cell, int count);      // ARC ( RADIUS = r )
void arcc(parse_pde& pp, parsecell* cell, int count);      // CENTER c
void arcc1(parse_pde& pp, parsecell* cell, int count);     // CENTER = c
void setradius(parse_pde& pp, parsecell* cell, int count); // RADIUS = v
void setdir(parse_pde& pp, parsecell* cell, int count);    // ROTATE = a
void arcctopoint(parse_pde& pp, parsecell* cell, int count);
void arcrtopoint(parse_pde& pp, parsecell* cell, int count);
void arccangle(parse_pde& pp, parsecell* cell, int count);
void arctoptop(parse_pde& pp, parsecell* cell, int count);
void arcstopoint(parse_pde& pp, parsecell* cell, int count);
void fillet(parse_pde& pp, parsecell* cell, int count);
void bevel(parse_pde& pp, parsecell* cell, int count);
void endsegment(parse_pde& pp, parsecell* cell, int count);
void oldname(parse_pde& pp, parsecell* cell, int count);    // USE 'name'
void moreloop(parse_pde& pp, parsecell* cell, int count);   // a complete path
void nodepoint(parse_pde& pp, parsecell* cell, int count);  // NODE POINT p
void fixedpoint(parse_pde& pp, parsecell* cell, int count); // FIXED POINT p: refused
void bmerge(parse_pde& pp, parsecell* cell, int count);     // MERGE in a path
void endbdry(parse_pde& pp, parsecell* cell, int count);    // the section is complete

// ---- services of the geometry actions
// Negative radius in a cylindrical system is refused at the position: of a
// point, and of an arc or spline piece between its joints.
void check_joint(parse_pde& pp, double x, double y, const Thrower& where);
void check_edge(parse_pde& pp, const edgerec& e, const Thrower& where);
// Registers a new (signed) edge of the current path at the position.
void log_seg(parse_pde& pp, int edge, const Thrower& where);
// Resets the path state of the conditions, spacings and merges.
void clear_bc(parse_pde& pp);
// Stores a condition record for the variable in the list the selections choose.
void setbc(parse_pde& pp, int variable, int record);
// Pending point conditions go to the joint.
void apply_pointbcs(parse_pde& pp, int joint);
// The tag of a merge of a list into an existing tag ("Boundary Condition
// Conflict!..." at the position when two value conditions meet).
int merged_tag(parse_pde& pp, int tag, const std::vector<std::uint16_t>& list,
               const Thrower& where);

std::span<const rdactions::binding> bindings();
std::span<const rdactions::binding> bound_bindings();
std::span<const rdactions::binding> path_bindings();

} // namespace rdomain

namespace rdomain3 {

// The selectors and layer statements of BOUNDARIES (rdomain_bounds.cpp).
void layertag(parse_pde& pp, parsecell* cell, int count);    // LAYER k
void layername(parse_pde& pp, parsecell* cell, int count);   // LAYER 'name'
void surfacetag(parse_pde& pp, parsecell* cell, int count);  // SURFACE k
void surfacename(parse_pde& pp, parsecell* cell, int count); // SURFACE 'name'
void voidlayer(parse_pde& pp, parsecell* cell, int count);   // layer block VOID
void alignmesh(parse_pde& pp, parsecell* cell, int count);   // ALIGN_MESH
void laydefine1(parse_pde& pp, parsecell* cell, int count);  // name = LAYERED ( ...
void laydefine2(parse_pde& pp, parsecell* cell, int count);  // ... , value

} // namespace rdomain3
