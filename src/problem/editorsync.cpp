// The do-nothing editor of silent runs.
#include "problem/editorsync.h"

namespace {

class silentsync final : public editorsync
{
public:
    void save_modified(const char*) override {}
};

} // namespace

editorsync* editorsync::silent()
{
    static silentsync none;
    return &none;
}
