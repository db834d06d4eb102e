// domainview: where the domain build shows the user its regions and its
// outline (domain review and the DOMAIN debug topic). The windows give the
// problem's domain description a view (domain::view) that draws into its
// status pane; silent runs, tools and tests use silent(), which draws
// nothing. The build pauses after each picture through the problem's
// pause-or-quit question either way. Views are borrowed; silent() lives as
// long as the program.
#pragma once

struct domain;

class domainview
{
public:
    virtual ~domainview() = default;
    // One region framed with its label ("Region %d %s" or "Region %d").
    virtual void show_region(const domain& d, int region, const char* label);
    // The frame of the bounds with the two axis labels, then every region boundary.
    virtual void show_domain(const domain& d, const char* xlabel, const char* ylabel);

    static domainview& silent(); // draws nothing
};
