// evalworkspace: the evaluation workspace of one thread (its expression
// evaluators, cell workspaces and local evaluators), hung on the thread's
// record. The thread that runs a job makes and frees its own; the problem it
// is bound to is borrowed. The evaluators, cell workspaces and local
// evaluators join it with their own modules.
#pragma once

class pdedat;

struct evalworkspace
{
    static constexpr int evaluators = 4;

    pdedat* problem = nullptr; // borrowed: the problem it is bound to
    int dimension = 0;         // the quadrature set-up of its evaluators
    int order = 0;
    int binds = 0;             // times bound to a problem

    static evalworkspace* create(); // charged to the calling thread
    static void destroy(evalworkspace* ws);
    // Binds it to the problem and sets its evaluators up for the problem's
    // dimension and ORDER.
    void bind(pdedat* p);
    void set_quadrature(int dim, int ord);
};
