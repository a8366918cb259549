#include "apps/quorvane-qt/gui_init.h"

#include "apps/program_init.h"
#include "node/context.h"

namespace {

/// Holds the node context, so that it is made before the init object that points to it and destroyed after.
struct OwnedNodeContext {
    node::NodeContext context;
};

/// The graphical program owns its node context, where the daemon's `main` keeps it on its stack.
class QuorvaneQtInit final : private OwnedNodeContext, public ProgramInit
{
public:
    QuorvaneQtInit() : ProgramInit(context, "quorvane-qt") {}
};

} // namespace

std::unique_ptr<interfaces::Init> MakeGuiInit(int /*argc*/, char* /*argv*/[])
{
    return std::make_unique<QuorvaneQtInit>();
}
